// Loops of a stretch of path removed in a plane: wherever an element crosses
// a later one (in the projection onto the plane), the path leaves it at the
// crossing and continues on the later element; what lies between is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "motion/Geo.h"

namespace KwKesto {

// Crossings of two elements in the plane: the points with their parameters
// t on the first element and s on the second, valid ones first.
struct PlaneCrossings {
    int count = 0;
    Vec3 point[2];
    double t[2] = {0.0, 0.0};
    double s[2] = {0.0, 0.0};
};

// The crossings in x and y of the line from..to with the arc about center
// that starts at start and sweeps angle; only crossings with both parameters
// in [0, 1] count. A zero sweep or a line of length 0 has none.
PlaneCrossings intersectLineCircle(const Vec3& from, const Vec3& to, const Vec3& center, const Vec3& start,
                                   double angle);

// Appends the loop-free path of input to output (new elements, owned by the
// caller); input is read only. Each element is searched for crossings with
// the later ones until more than limit counted ones (programmed elements,
// minor 0, not along the normal) have been seen. Fails with an
// ExceptionRuntime when normal is zero or not finite.
void eliminateCollisions(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
                         std::vector<std::unique_ptr<Geo>>& output);

} // namespace KwKesto
