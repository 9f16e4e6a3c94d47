// The command queue of one channel: commands ordered by stream position,
// delivered block by block to the NC interface once the processor has ended
// the block and no path stage still holds an element of it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "motion/StreamPosition.h"
#include "nclink/NCmd.h"

namespace KwKesto {

class NInterface;

class NCmdQueue {
public:
    NCmdQueue() = default;
    ~NCmdQueue();
    NCmdQueue(const NCmdQueue&) = delete;
    NCmdQueue& operator=(const NCmdQueue&) = delete;

    // Queues behind every command with an equal or smaller time; delivers nothing.
    void push(std::unique_ptr<NCmd> command);
    // Registers a path element a stage keeps: nothing at or after the
    // position's block is delivered until it is released. Returns position.
    StreamPosition holdAdd(const StreamPosition& position);
    // Removes one hold equal to position (an unknown position removes
    // nothing) and delivers what is now complete.
    void holdRelease(const StreamPosition& position);
    // End of a block: everything in blocks below position's major may go.
    void deliverUpTo(const StreamPosition& position);
    // Drops holds, limits, numbering and pending commands; resets the interface.
    void clear();

    void nInterfaceSet(NInterface* nInterface) { nInterface_ = nInterface; }
    NInterface* nInterface() const { return nInterface_; }

    const StreamPosition& effectiveLimit() const { return effectiveLimit_; }
    size_t holdCount() const { return holds_.size(); }
    size_t pendingCount() const { return commands_.size(); }

private:
    void effectiveLimitUpdate();
    void delivery();

    std::multiset<StreamPosition> holds_;
    StreamPosition limit_ = streamStart;
    StreamPosition effectiveLimit_ = streamStart;
    std::multimap<StreamPosition, std::unique_ptr<NCmd>> commands_;
    NInterface* nInterface_ = nullptr;
    uint64_t nextSnr_ = 0;
};

} // namespace KwKesto
