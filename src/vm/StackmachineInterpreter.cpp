// Forwarding of blocks, program start and end and resets to the block sink.
#include "vm/StackmachineInterpreter.h"

namespace KwKesto {

void StackmachineInterpreter::restart() {
    Stackmachine::restart();
    if (sink_)
        sink_->reset();
}

void StackmachineInterpreter::gcodeExecute(int32_t level, const GBlock& words) {
    gcodeTrace(level, words);
    if (sink_)
        sink_->processBlock(level, words, currentLocation());
}

void StackmachineInterpreter::stepBegin() {
    if (sink_)
        sink_->programStart();
}

void StackmachineInterpreter::stepEnd() {
    if (sink_)
        sink_->programEnd();
}

} // namespace KwKesto
