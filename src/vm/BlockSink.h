// What an interpreter hands its executed G-code blocks to: the channel's
// G-code processor implements it. The machine calls the operations in the
// situations named below and never owns the sink.
#pragma once

#include <cstdint>

#include "base/SourceRange.h"
#include "vm/GWord.h"

namespace KwKesto {

class BlockSink {
public:
    virtual ~BlockSink() = default;
    // Every executed block; level < 0 means the block has no skip marker.
    virtual void processBlock(int32_t level, const GBlock& words, const SourceRange& range) = 0;
    // Before the first instruction after each restart.
    virtual void programStart() = 0;
    // After the step that stopped the machine.
    virtual void programEnd() = 0;
    // On every restart and unload of the machine.
    virtual void reset() = 0;
};

} // namespace KwKesto
