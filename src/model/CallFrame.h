// The parts of a call through a parameter frame, as the argument binding
// hands them to whoever emits the transfer: user functions, natives and
// the method calls of classes and interfaces.
#pragma once

#include <cstdint>

#include "model/Code.h"

namespace KwKesto {

// The stack of a call, bottom up: headWords addresses of the in-out
// targets (each located once, before anything else of the call runs), the
// result slot of resultWords, then the parameters of paramWords. The
// caller pushes head, slot and pre, transfers, runs post (which removes
// the parameters and stores outputs and in-outs back) and finally moves
// the result down over the head.
struct FrameCall {
    Code head;
    Code slot;
    Code pre;
    Code post;
    uint64_t headWords = 0;
    uint64_t resultWords = 0;
    uint64_t paramWords = 0;
};

} // namespace KwKesto
