// Least distances in a frame of the plane (x and y) between lines and
// planar arcs, as the clearance check of a compensated path measures its
// pieces against the programmed contour.
#pragma once

#include "motion/PlaneCrossings.h"

namespace KwKesto::collision {

// The least distance in x and y from p to the shape (a line or an arc; a
// curve is infinitely far).
double pointShapeDistance(const Vec3& p, const PlaneShape& shape);

// The least distance in x and y between two lines or arcs: 0 where they
// meet, else the least of the distances at their ends and where the line
// through the centres (of an arc and the perpendicular from it to a line)
// meets both; a curve is infinitely far.
double shapeDistance(const PlaneShape& a, const PlaneShape& b);

// The piece of a line or arc between the parameters t0 and t1.
PlaneShape shapePiece(const PlaneShape& shape, double t0, double t1);

} // namespace KwKesto::collision
