// Ordering, holds, numbering and block-wise delivery of NC commands.
#include "nclink/NCmdQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <tuple>

#include "base/Log.h"
#include "motion/Interpolation.h"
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
    // A block-search hit waits for the kernel's continue.
    if (suppressMode == 4) {
        if (trace)
            Log::print(logDebugNCmdQueue, trcSuppressSyncSkip);
        return;
    }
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
        const bool searching = suppressMode != 0;
        double fraction = 1.0;
        BlockContext hitContext;
        StreamPosition hitTime;
        if (searching)
            fraction = suppressEvaluate(first, last, hitContext, hitTime, trace);
        const bool hit = suppressMode == 4;
        // Taken out one by one: a command the interface refuses with an
        // exception leaves the rest of its group queued.
        size_t count = std::distance(first, last);
        for (size_t i = 0; i < count; ++i) {
            std::unique_ptr<NCmd> command = std::move(commands_.extract(commands_.begin()).mapped());
            historyRecord(*command);
            if (searching)
                command = suppressTreat(std::move(command), fraction, trace);
            if (!command)
                continue;
            if (hit)
                held_.push_back(std::move(command));
            else
                deliverTraced(std::move(command), trace);
        }
        if (hit) {
            suppressHitFinish(hitContext, hitTime, trace);
            return;
        }
    }
    nInterface_->blockKeySet(effectiveLimit_);
    if (trace)
        Log::print(logDebugNCmdQueue, trcDeliveryEnd);
}

void NCmdQueue::deliverTraced(std::unique_ptr<NCmd> command, bool trace) {
    if (trace)
        Log::print(logDebugNCmdQueue, trcDeliveryCommand, command->time.major, command->n,
                   static_cast<int32_t>(command->snr), command->source.toString().c_str(),
                   command->toString().c_str());
    nInterface_->deliver(std::move(command));
}

void NCmdQueue::clear() {
    holds_.clear();
    limit_ = effectiveLimit_ = streamStart;
    nextSnr_ = 0;
    commands_.clear();
    history_.clear();
    if (nInterface_)
        nInterface_->reset();
    frame_ = Point6{};
    values_.clear();
}

void NCmdQueue::axesValuesApply(const NCmdUpdateaxes& command) {
    for (const auto& [interpolation, values] : command.values)
        values_[interpolation] = values;
}

void NCmdQueue::interpolateValuesApply(const NCmdInterpolate& command, bool fromValues) {
    values_[command.interpolation] = fromValues ? command.from : command.to;
}

// Block search.

namespace {

// A fraction pulled into [0, 1]; NaN counts as 0 (resume at the start).
double fractionClamped(double fraction) { return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0); }

} // namespace

void NCmdQueue::suppressUntilSnr(int64_t snr, double fraction) {
    suppressMode = 1;
    suppressTarget_ = snr;
    suppressFraction_ = fractionClamped(fraction);
}

void NCmdQueue::suppressUntilN(int64_t n, double fraction) {
    suppressMode = 2;
    suppressTarget_ = n;
    suppressFraction_ = fractionClamped(fraction);
}

double NCmdQueue::suppressEvaluate(CommandIterator first, CommandIterator last, BlockContext& hitContext,
                                   StreamPosition& hitTime, bool trace) {
    double fraction = 1.0;
    for (auto it = first; it != last; ++it) {
        const NCmd& command = *it->second;
        double h;
        if (suppressMode == 1) {
            const int64_t snr = static_cast<int64_t>(command.snr);
            h = snr < suppressTarget_ ? 2.0 : snr == suppressTarget_ ? suppressFraction_ : 0.0;
        } else {
            h = command.n == static_cast<double>(suppressTarget_) ? suppressFraction_ : 2.0;
        }
        if (trace)
            Log::print(logDebugNCmdQueue, trcSuppressEvalCmd, static_cast<int32_t>(command.snr),
                       static_cast<int>(suppressMode), h);
        if (h != 2.0) {
            suppressMode = 4;
            hitContext = command.context();
            hitTime = command.time;
            fraction = std::min(h, 1.0);
            break;
        }
    }
    if (trace)
        Log::print(logDebugNCmdQueue, trcSuppressEvalDone, static_cast<int>(suppressMode), fraction);
    return fraction;
}

std::unique_ptr<NCmd> NCmdQueue::suppressTreat(std::unique_ptr<NCmd> command, double fraction, bool trace) {
    const int32_t snr = static_cast<int32_t>(command->snr);
    // A frame update always goes on: the kernel needs the frame it sets.
    if (auto* update = dynamic_cast<NCmdUpdateaxes*>(command.get())) {
        frame_ = update->frame;
        axesValuesApply(*update);
        if (trace)
            Log::print(logDebugNCmdQueue, trcSuppressDisable, snr);
        return command;
    }
    auto* geo = dynamic_cast<NCmdGeo*>(command.get());
    auto* move = dynamic_cast<NCmdInterpolate*>(command.get());
    const bool subject = geo || move || suppressAll || (suppressWait && dynamic_cast<NCmdWait*>(command.get()));
    if (!subject) {
        if (trace)
            Log::print(logDebugNCmdQueue, trcSuppressDisable, snr);
        return command;
    }
    // Outside the hit group everything subject goes; inside it, a motion
    // resumed at its very end leaves no piece (never a zero-length one).
    if (suppressMode != 4 || ((geo || move) && fraction >= 1.0)) {
        if (trace)
            Log::print(logDebugNCmdQueue, trcSuppressEntirely, snr);
        if (geo)
            frame_ = geo->geo->to;
        else if (move)
            interpolateValuesApply(*move, false);
        return nullptr;
    }
    if (fraction <= 0.0)
        return command;
    if (trace)
        Log::print(logDebugNCmdQueue, trcSuppressPartially, snr);
    if (geo) {
        std::unique_ptr<NCmdGeo> piece = geo->split(fraction, 1.0);
        frame_ = piece->geo->from;
        return piece;
    }
    if (move) {
        std::unique_ptr<NCmdInterpolate> piece = move->split(fraction, 1.0);
        interpolateValuesApply(*piece, true);
        return piece;
    }
    return command;
}

void NCmdQueue::suppressHitFinish(const BlockContext& hitContext, const StreamPosition& hitTime, bool trace) {
    if (trace)
        Log::print(logDebugNCmdQueue, trcSuppressDeliverSync);
    nInterface_->deliver(std::make_unique<NCmdSuppressCont>(frame_, values_, hitContext, hitTime, snrUnset));
    std::vector<std::unique_ptr<NCmd>> held = std::move(held_);
    held_.clear();
    for (std::unique_ptr<NCmd>& command : held)
        deliverTraced(std::move(command), trace);
    nInterface_->blockKeySet(commands_.empty() ? effectiveLimit_ : commands_.begin()->first);
}

void NCmdQueue::suppressContinue() {
    if (Log::categoryTest(logDebugNCmdQueue))
        Log::print(logDebugNCmdQueue, trcSuppressContinue);
    suppressMode = 0;
    std::vector<std::unique_ptr<NCmd>> held = std::move(held_);
    held_.clear();
    if (!nInterface_)
        return;
    for (std::unique_ptr<NCmd>& command : held)
        nInterface_->deliver(std::move(command));
}

// History and replay.

void NCmdQueue::historyLimitSet(int64_t v) {
    if (Log::categoryTest(logDebugNCmdQueue))
        Log::print(logDebugNCmdQueue, trcHistoryLimitSet, static_cast<long long>(v));
    historyLimit_ = v;
}

void NCmdQueue::historyRecord(const NCmd& command) {
    if (historyLimit_ == 0)
        return;
    history_.push_back(command.clone());
}

namespace {

std::string pointText(const Point6* point) { return point ? point6ToString(*point) : "<NULL>"; }

bool replaySkipped(const NCmd& command) {
    return dynamic_cast<const NCmdDelDtg*>(&command) || dynamic_cast<const NCmdSync*>(&command) ||
           dynamic_cast<const NCmdQueryaxes*>(&command) || dynamic_cast<const NCmdSuppressCont*>(&command);
}

// Where values lie along a move, or the default without usable values.
double moveParameter(const NCmdInterpolate& move, const std::vector<double>* values, double otherwise) {
    if (!values || !move.interpolation || values->size() < move.from.size() || move.to.size() != move.from.size())
        return otherwise;
    return move.interpolation->parameterOf(move.from, move.to, *values);
}

// Where a replay mark lies along a path element, end being 0 for the first
// mark and 1 for the last. The closest parameter goes by the angular
// position, which can not tell where a turn starts from where it ends: it
// gives a mark at a full circle's start its end, and one at the seam of a
// helix another turn. A mark at the element's start (or whose closest point
// lies there) is taken as the start, at its end as the end, within the
// rounding of the coordinates; every mark the closest parameter already
// places at that end, or anywhere else, keeps its parameter.
double markParameter(const Geo& geo, const Vec3& mark, double end) {
    const double t = geo.closestParameter(mark);
    const Vec3 at = (end == 0.0 ? geo.from : geo.to).xyz();
    // Lengths compare with 1e-6; beyond 1e6 the end is known to 1e-12 of its
    // coordinates.
    const double tolerance = std::max(1e-6, 1e-12 * vec3LargestMagnitude(at));
    const bool atEnd = (mark - at).length() <= tolerance || (geo.pointAt(t) - at).length() <= tolerance;
    return atEnd && std::fabs(t - end) * geo.length() > tolerance ? end : t;
}

} // namespace

void NCmdQueue::replay(int64_t first, const Point6* firstPoint, const std::vector<double>* firstValues, int64_t last,
                       const Point6* lastPoint, const std::vector<double>* lastValues, bool forward) {
    if (!nInterface_)
        return;
    const bool trace = Log::categoryTest(logDebugNCmdQueue);
    if (trace)
        Log::print(logDebugNCmdQueue, trcReplayStart, forward ? 1 : 0, static_cast<int32_t>(first),
                   pointText(firstPoint).c_str(), doublesText(firstValues).c_str(), static_cast<int32_t>(last),
                   pointText(lastPoint).c_str(), doublesText(lastValues).c_str());
    nInterface_->blockKeyReset();

    const int64_t n = static_cast<int64_t>(history_.size());
    auto snrAt = [&](int64_t i) { return static_cast<int64_t>(history_[i]->snr); };
    auto timeAt = [&](int64_t i) { return history_[i]->time; };
    // The run of entries around i that share its time.
    auto runOf = [&](int64_t i) {
        int64_t lo = i, hi = i;
        while (lo > 0 && timeAt(lo - 1) == timeAt(i))
            --lo;
        while (hi + 1 < n && timeAt(hi + 1) == timeAt(i))
            ++hi;
        return std::pair{lo, hi};
    };
    int64_t firstLo = 0, firstHi = 0, lastLo = n - 1, lastHi = n - 1;
    bool firstMatch = false, lastMatch = false;
    for (int64_t i = 0; i < n; ++i)
        if (snrAt(i) >= first) {
            firstMatch = snrAt(i) == first;
            std::tie(firstLo, firstHi) = runOf(i);
            break;
        }
    for (int64_t j = n - 1; j >= 0; --j)
        if (snrAt(j) <= last) {
            lastMatch = snrAt(j) == last;
            std::tie(lastLo, lastHi) = runOf(j);
            break;
        }
    if (trace)
        Log::print(logDebugNCmdQueue, trcReplayRegion, static_cast<int32_t>(n), static_cast<int32_t>(firstLo),
                   static_cast<int32_t>(firstHi), firstMatch ? " match" : "", static_cast<int32_t>(lastLo),
                   static_cast<int32_t>(lastHi), lastMatch ? " match" : "");

    auto deliver = [&](std::unique_ptr<NCmd> command) {
        if (trace)
            Log::print(logDebugNCmdQueue, trcReplayDeliver, command->n, static_cast<int32_t>(command->snr),
                       command->source.toString().c_str(), command->toString().c_str());
        nInterface_->deliver(std::move(command));
    };
    // The entry at i, cut at the marks that apply to it, or null when none does.
    auto trimmed = [&](int64_t i, const NCmd& entry) -> std::unique_ptr<NCmd> {
        const bool trimFirst = firstMatch && i <= firstHi;
        const bool trimLast = lastMatch && i >= lastLo;
        if (!trimFirst && !trimLast)
            return nullptr;
        if (trace)
            Log::print(logDebugNCmdQueue, trcReplayTrim);
        return commandTrim(entry, trimFirst ? firstPoint : nullptr, trimFirst ? firstValues : nullptr,
                           trimLast ? lastPoint : nullptr, trimLast ? lastValues : nullptr);
    };
    auto examine = [&](int64_t i, const NCmd& entry) {
        if (trace)
            Log::print(logDebugNCmdQueue, trcReplayExamine, static_cast<int32_t>(i), entry.n,
                       static_cast<int32_t>(entry.snr), entry.source.toString().c_str(), entry.toString().c_str());
    };

    if (forward) {
        for (int64_t i = firstLo; i <= lastHi; ++i) {
            const NCmd& entry = *history_[i];
            examine(i, entry);
            if (replaySkipped(entry))
                continue;
            std::unique_ptr<NCmd> command = trimmed(i, entry);
            deliver(command ? std::move(command) : entry.clone());
        }
    } else {
        for (int64_t i = lastHi; i >= firstLo; --i) {
            const NCmd& entry = *history_[i];
            examine(i, entry);
            std::unique_ptr<NCmd> piece = trimmed(i, entry);
            if (trace)
                Log::print(logDebugNCmdQueue, trcReplayInvert);
            std::unique_ptr<NCmd> command = piece ? piece->cloneReversed() : entry.cloneReversed();
            if (command)
                deliver(std::move(command));
        }
    }
    if (trace)
        Log::print(logDebugNCmdQueue, trcReplayEnd);
    nInterface_->blockKeySet(streamStart);
}

std::unique_ptr<NCmd> NCmdQueue::commandTrim(const NCmd& command, const Point6* firstPoint,
                                             const std::vector<double>* firstValues, const Point6* lastPoint,
                                             const std::vector<double>* lastValues) const {
    // The pieces' parameters are pulled into [0, 1] and ordered by split and
    // segment, so no mark makes a reversed or NaN piece.
    if (auto* geo = dynamic_cast<const NCmdGeo*>(&command)) {
        const double t0 = firstPoint ? markParameter(*geo->geo, firstPoint->xyz(), 0.0) : 0.0;
        const double t1 = lastPoint ? markParameter(*geo->geo, lastPoint->xyz(), 1.0) : 1.0;
        return std::make_unique<NCmdGeo>(geo->geo->segment(t0, t1));
    }
    if (auto* move = dynamic_cast<const NCmdInterpolate*>(&command)) {
        if (!move->interpolation)
            return nullptr;
        return move->split(moveParameter(*move, firstValues, 0.0), moveParameter(*move, lastValues, 1.0));
    }
    return nullptr;
}

std::string doublesText(const std::vector<double>* values) {
    if (!values)
        return "<NULL>";
    std::string text;
    char number[512];
    for (size_t i = 0; i < values->size(); ++i) {
        std::snprintf(number, sizeof number, "%f", (*values)[i]);
        if (i)
            text += ',';
        text += number;
    }
    return text;
}

} // namespace KwKesto
