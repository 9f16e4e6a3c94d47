// What the NC commands need of an interpolation of auxiliary axes: where a
// value set lies between two others, and the values at a fraction between
// them. Arrays hold one value per axis of the interpolation.
#pragma once

#include <vector>

namespace KwKesto {

class Interpolation {
public:
    virtual ~Interpolation() = default;
    // Where p lies along a -> b, in [0, 1].
    virtual double parameterOf(const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<double>& p) const = 0;
    // The values at fraction t from a to b.
    virtual std::vector<double> interpolate(const std::vector<double>& a, const std::vector<double>& b,
                                            double t) const = 0;
};

} // namespace KwKesto
