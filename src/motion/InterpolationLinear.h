// The auxiliary axes q1..q5 of a channel: their current values, moved by
// one NC command per programmed move, and straight-line interpolation
// between value sets for the queue's splits. Values carry no unit factor.
#pragma once

#include <vector>

#include "model/Namespace.h"
#include "motion/BlockContext.h"
#include "motion/Interpolation.h"
#include "motion/StreamPosition.h"

namespace KwKesto {

class NCmdQueue;

class InterpolationLinear final : public Interpolation {
public:
    // The moves go to queue; one value per axis, all 0.
    InterpolationLinear(NCmdQueue& queue, std::vector<Space::Entry*> axes);

    // t = sum (p - a)(b - a) / sum (b - a)^2 in [0, 1]; 0.5 when a and b lie
    // closer than 1e-6 (squared distance).
    double parameterOf(const std::vector<double>& a, const std::vector<double>& b,
                       const std::vector<double>& p) const override;
    std::vector<double> interpolate(const std::vector<double>& a, const std::vector<double>& b,
                                    double t) const override;

    const std::vector<Space::Entry*>& axes() const { return axes_; }
    const std::vector<double>& values() const { return values_; }
    // The current values become position (one value per axis).
    void setPosition(const std::vector<double>& position);
    // Queues one NCmdInterpolate from the current values to target, then
    // takes target as the current values.
    void moveTo(const std::vector<double>& target, const BlockContext& context, const StreamPosition& time,
                double speed);

private:
    NCmdQueue& queue_;
    std::vector<Space::Entry*> axes_;
    std::vector<double> values_;
};

} // namespace KwKesto
