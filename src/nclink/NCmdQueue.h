// The command queue of one channel: commands ordered by stream position,
// delivered block by block to the NC interface once the processor has ended
// the block and no path stage still holds an element of it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

    // Block search: until the command numbered snr, or until a command
    // with block number n; the fraction (pulled into [0, 1]) is where the
    // program resumes inside the target command.
    void suppressUntilSnr(int64_t snr, double fraction);
    void suppressUntilN(int64_t n, double fraction);
    // After a hit: hands the held commands to the interface; they go out
    // with the next delivery run.
    void suppressContinue();
    // History is recorded while the limit is not 0; no other value matters,
    // and only clear empties the history.
    void historyLimitSet(int64_t v);
    // Delivers the recorded stretch from the group of first to the group of
    // last again, forward or reversed, cut at the marks when given.
    void replay(int64_t first, const Point6* firstPoint, const std::vector<double>* firstValues, int64_t last,
                const Point6* lastPoint, const std::vector<double>* lastValues, bool forward);
    // The piece of a recorded path element or auxiliary-axis move between
    // the marks, or null for every other kind.
    std::unique_ptr<NCmd> commandTrim(const NCmd& command, const Point6* firstPoint,
                                      const std::vector<double>* firstValues, const Point6* lastPoint,
                                      const std::vector<double>* lastValues) const;
    void axesValuesApply(const NCmdUpdateaxes& command);
    void interpolateValuesApply(const NCmdInterpolate& command, bool fromValues);

    const std::deque<std::unique_ptr<NCmd>>& history() const { return history_; }
    int64_t historyLimit() const { return historyLimit_; }
    int64_t suppressTarget() const { return suppressTarget_; }
    double suppressFraction() const { return suppressFraction_; }
    const Point6& frame() const { return frame_; }

    // Block-search state the callers set directly: 0 off, 1 until a
    // sequence number, 2 until a block number, 4 hit (waiting to continue).
    uint32_t suppressMode = 0;
    // Every kind of command suppressed; else only path, auxiliary-axis and
    // (with suppressWait) dwell commands.
    uint8_t suppressAll = 1;
    uint8_t suppressWait = 0;

    void nInterfaceSet(NInterface* nInterface) { nInterface_ = nInterface; }
    NInterface* nInterface() const { return nInterface_; }

    const StreamPosition& effectiveLimit() const { return effectiveLimit_; }
    size_t holdCount() const { return holds_.size(); }
    size_t pendingCount() const { return commands_.size(); }

private:
    void effectiveLimitUpdate();
    void delivery();
    void deliverTraced(std::unique_ptr<NCmd> command, bool trace);
    void historyRecord(const NCmd& command);
    // The block search over a numbered group [first, last): the fraction the
    // group is treated with; a hit switches to mode 4 and keeps its context.
    using CommandIterator = std::multimap<StreamPosition, std::unique_ptr<NCmd>>::iterator;
    double suppressEvaluate(CommandIterator first, CommandIterator last, BlockContext& hitContext,
                            StreamPosition& hitTime, bool trace);
    // What goes on of one command under the block search: itself, a piece of
    // it, or null when it is suppressed.
    std::unique_ptr<NCmd> suppressTreat(std::unique_ptr<NCmd> command, double fraction, bool trace);
    // The continue record and the held commands of the hit group.
    void suppressHitFinish(const BlockContext& hitContext, const StreamPosition& hitTime, bool trace);

    std::multiset<StreamPosition> holds_;
    StreamPosition limit_ = streamStart;
    StreamPosition effectiveLimit_ = streamStart;
    std::multimap<StreamPosition, std::unique_ptr<NCmd>> commands_;
    NInterface* nInterface_ = nullptr;
    uint64_t nextSnr_ = 0;
    int64_t historyLimit_ = 0;
    std::deque<std::unique_ptr<NCmd>> history_;
    int64_t suppressTarget_ = 0;
    double suppressFraction_ = 0.0;
    Point6 frame_{};
    std::vector<std::unique_ptr<NCmd>> held_;
    AxesValues values_;
};

// The replay trace's text of a value list: "<NULL>" or "%f" values joined by ",".
std::string doublesText(const std::vector<double>* values);

} // namespace KwKesto
