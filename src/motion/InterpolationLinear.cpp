// Straight-line interpolation of the auxiliary axes and their moves.
#include "motion/InterpolationLinear.h"

#include <memory>

#include "nclink/NCmd.h"
#include "nclink/NCmdQueue.h"

namespace KwKesto {

// Keeps the current values of a set of axes and turns each move into one queued command.
// parameterOf and interpolate work only on the value sets passed in, while setPosition replaces
// the current values without queueing anything.
InterpolationLinear::InterpolationLinear(NCmdQueue& queue, std::vector<Space::Entry*> axes)
    : queue_(queue), axes_(std::move(axes)), values_(axes_.size(), 0.0) {}

double InterpolationLinear::parameterOf(const std::vector<double>& a, const std::vector<double>& b,
                                        const std::vector<double>& p) const {
    double num = 0.0, den = 0.0;
    for (size_t i = 0; i < axes_.size(); ++i) {
        double d = b[i] - a[i];
        num += (p[i] - a[i]) * d;
        den += d * d;
    }
    // For a = (0, 0), b = (10, 0) and p = (4, 3) this is 40 / 100 = 0.4. The test on den avoids
    // dividing by zero when a and b coincide.
    double t = den < 1e-6 ? 0.5 : num / den;
    return t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
}

std::vector<double> InterpolationLinear::interpolate(const std::vector<double>& a, const std::vector<double>& b,
                                                     double t) const {
    std::vector<double> values(axes_.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = a[i] * (1.0 - t) + b[i] * t;
    return values;
}

void InterpolationLinear::setPosition(const std::vector<double>& position) {
    // A vector must not be assigned from its own range. position needs at least one value per
    // axis; further ones are ignored.
    if (&position != &values_)
        values_.assign(position.begin(), position.begin() + static_cast<std::ptrdiff_t>(values_.size()));
}

void InterpolationLinear::moveTo(const std::vector<double>& target, const BlockContext& context,
                                 const StreamPosition& time, double speed) {
    // Comes before the assignment, as values_ is still the start of the move here.
    queue_.push(std::make_unique<NCmdInterpolate>(this, values_, target, speed, context, time));
    values_.assign(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(values_.size()));
}

} // namespace KwKesto
