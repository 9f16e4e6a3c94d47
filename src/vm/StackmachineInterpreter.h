// The machine that runs the programs of the NC channels: it hands every
// executed G-code block, the program's start and end and every reset to its
// block sink (the channel's G-code processor, not owned).
#pragma once

#include "vm/BlockSink.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

class StackmachineInterpreter : public Stackmachine {
public:
    explicit StackmachineInterpreter(BlockSink* sink) : sink_(sink) {}

    BlockSink* sink() const { return sink_; }

    void restart() override;
    void gcodeExecute(int32_t level, const GBlock& words) override;
    void stepBegin() override;
    void stepEnd() override;

private:
    BlockSink* sink_;
};

} // namespace KwKesto
