// The calling convention of calls through a parameter frame, shared by user
// functions, methods and natives: how the actual arguments bind to the
// frame's parameters, what the caller pushes before the transfer and what
// it removes and stores back after it.
#pragma once

#include <cstddef>
#include <vector>

#include "model/CallFrame.h"

namespace KwKesto {

class AParamList;
class Variable;

// Binds the call to the frame variables 1 .. count - 1 (variable 0 is the
// result, whose slot of resultWords the caller pushes between head and
// pre): positional arguments by index, named ones by name. Inputs are
// converted to the parameter's type, outputs back to the target's type,
// in-outs pass by value and result with equal types; the target of an
// in-out is located once, in head, and both read and written there.
// Missing inputs and in-outs take their type's initial or default value (a
// private copy, so stamping the call leaves the type's own code alone);
// missing outputs are reserved and dropped. Items carry no range; the
// caller stamps the call. The slot is left to the caller.
FrameCall bindFrameCall(const std::vector<Variable*>& variables, size_t count, AParamList& call, uint64_t resultWords);

// After post: the result of resultWords moved down over the words words
// below it, which are dropped.
Code dropBelowResult(uint64_t resultWords, uint64_t words);

} // namespace KwKesto
