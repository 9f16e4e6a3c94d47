// The G-code processor of a channel as its machine and its owner see it:
// the sink of the interpreter's blocks, the source of the channel's natives,
// and the owner of the command queue that delivers to the NC interface.
#pragma once

#include <cstdint>
#include <vector>

#include "functions/NativeSource.h"
#include "motion/StreamPosition.h"
#include "nclink/NCmdQueue.h"
#include "vm/BlockSink.h"

namespace KwKesto {

class NInterface;
class StackmachineInterpreter;

class GProcessor : public BlockSink, public NativeSource {
public:
    // The queue delivers to nInterface (not owned). The interface must
    // outlive the processor, whose queue resets it when it goes.
    explicit GProcessor(NInterface* nInterface);
    ~GProcessor() override;
    GProcessor(const GProcessor&) = delete;
    GProcessor& operator=(const GProcessor&) = delete;

    // Stream position (0, 0.0), queue cleared.
    void reset() override;

    void nInterfaceSet(NInterface* nInterface) { queue_.nInterfaceSet(nInterface); }
    NInterface* nInterface() const { return queue_.nInterface(); }
    // The machine that feeds this processor (not owned); null until set.
    void interpreterSet(StackmachineInterpreter* machine) { interpreter_ = machine; }
    StackmachineInterpreter* interpreter() const { return interpreter_; }
    // Bit n set: blocks with skip level n are dropped.
    void disableMaskSet(uint64_t mask) { disableMask_ = mask; }
    uint64_t disableMask() const { return disableMask_; }

    NCmdQueue& queue() { return queue_; }
    // The key of the next NC command: block serial and position in the block.
    const StreamPosition& streamPosition() const { return streamPosition_; }

protected:
    StreamPosition streamPosition_;
    NCmdQueue queue_;
    uint64_t disableMask_ = 0;
    StackmachineInterpreter* interpreter_ = nullptr;
};

} // namespace KwKesto
