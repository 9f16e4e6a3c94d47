// Lines and arcs in the plane frame, for the tests of the tool's reach and
// of the distances between shapes.
#pragma once

#include <cmath>

#include "motion/PlaneCrossings.h"

namespace KwKestoTest {

inline KwKesto::collision::PlaneShape line(double x0, double y0, double x1, double y1) {
    KwKesto::collision::PlaneShape s;
    s.kind = KwKesto::collision::PlaneShape::line;
    s.from = {x0, y0, 0};
    s.to = {x1, y1, 0};
    return s;
}

// The arc of radius r round (cx, cy) from angle start through sweep
// (counter-clockwise where positive).
inline KwKesto::collision::PlaneShape arc(double cx, double cy, double r, double start, double sweep) {
    KwKesto::collision::PlaneShape s;
    s.kind = KwKesto::collision::PlaneShape::circle;
    s.center = {cx, cy, 0};
    s.angle = sweep;
    s.from = {cx + r * std::cos(start), cy + r * std::sin(start), 0};
    s.to = {cx + r * std::cos(start + sweep), cy + r * std::sin(start + sweep), 0};
    return s;
}

} // namespace KwKestoTest
