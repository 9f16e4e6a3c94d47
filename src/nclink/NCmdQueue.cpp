// Ordering, holds, numbering and block-wise delivery of NC commands.
#include "nclink/NCmdQueue.h"

#include <iterator>

#include "base/Log.h"
#include "nclink/Messages.h"
#include "nclink/NInterface.h"

namespace KwKesto {

NCmdQueue::~NCmdQueue() { clear(); }

void NCmdQueue::push(std::unique_ptr<NCmd> command) {
    StreamPosition time = command->time;
    commands_.emplace(time, std::move(command));
}

StreamPosition NCmdQueue::holdAdd(const StreamPosition& position) {
    holds_.insert(position);
    return position;
}

void NCmdQueue::holdRelease(const StreamPosition& position) {
    auto held = holds_.find(position);
    if (held != holds_.end())
        holds_.erase(held);
    effectiveLimitUpdate();
    delivery();
}

void NCmdQueue::deliverUpTo(const StreamPosition& position) {
    limit_ = position;
    effectiveLimitUpdate();
    delivery();
}

// The limit, or the first hold when it lies before it; never moves back.
void NCmdQueue::effectiveLimitUpdate() {
    StreamPosition candidate = limit_;
    if (!holds_.empty() && *holds_.begin() < candidate)
        candidate = *holds_.begin();
    if (candidate > effectiveLimit_)
        effectiveLimit_ = candidate;
}

void NCmdQueue::delivery() {
    bool trace = Log::categoryTest(logDebugNCmdQueue);
    if (trace)
        Log::print(logDebugNCmdQueue, trcDeliveryStart);
    // Without an interface the commands wait for one.
    if (!nInterface_)
        return;
    while (!commands_.empty() && commands_.begin()->first.major < effectiveLimit_.major) {
        // A group: the commands of one time, numbered in their order first.
        auto [first, last] = commands_.equal_range(commands_.begin()->first);
        for (auto it = first; it != last; ++it) {
            it->second->snr = nextSnr_;
            // A frame update shares its number with the next counted command.
            if (!dynamic_cast<NCmdUpdateaxes*>(it->second.get()))
                ++nextSnr_;
        }
        // Taken out one by one: a command the interface refuses with an
        // exception leaves the rest of its group queued.
        size_t count = std::distance(first, last);
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<NCmd> command = std::move(commands_.extract(commands_.begin()).mapped());
            if (trace)
                Log::print(logDebugNCmdQueue, trcDeliveryCommand,
                           command->time.major, command->n, static_cast<int32_t>(command->snr),
                           command->source.toString().c_str(), command->toString().c_str());
            nInterface_->deliver(std::move(command));
        }
    }
    nInterface_->blockKeySet(effectiveLimit_);
    if (trace)
        Log::print(logDebugNCmdQueue, trcDeliveryEnd);
}

void NCmdQueue::clear() {
    holds_.clear();
    limit_ = effectiveLimit_ = streamStart;
    nextSnr_ = 0;
    commands_.clear();
    if (nInterface_)
        nInterface_->reset();
}

// Block search, history and replay: placeholders until built.
void NCmdQueue::suppressUntilSnr(int64_t snr, double fraction) {
    suppressMode = 1;
    suppressTarget_ = snr;
    suppressFraction_ = fraction;
}

void NCmdQueue::suppressUntilN(int64_t n, double fraction) {
    suppressMode = 2;
    suppressTarget_ = n;
    suppressFraction_ = fraction;
}

void NCmdQueue::suppressContinue() { suppressMode = 0; }

void NCmdQueue::historyLimitSet(int64_t v) { historyLimit_ = v; }

void NCmdQueue::replay(int64_t, const Point6*, const std::vector<double>*, int64_t, const Point6*,
                       const std::vector<double>*, bool) {
    if (!nInterface_)
        return;
    nInterface_->blockKeyReset();
    nInterface_->blockKeySet(streamStart);
}

std::unique_ptr<NCmd> NCmdQueue::commandTrim(const NCmd&, const Point6*, const std::vector<double>*,
                                             const Point6*, const std::vector<double>*) const {
    return nullptr;
}

void NCmdQueue::axesValuesApply(const NCmdUpdateaxes&) {}

void NCmdQueue::interpolateValuesApply(const NCmdInterpolate&, bool) {}

std::string doublesText(const std::vector<double>*) { return "<NULL>"; }

} // namespace KwKesto
