// Crossings of lines and planar circles in a frame of the plane (x and y in
// the plane, z along its normal), as collision elimination's walk and its
// closing rules use them.
#pragma once

#include <initializer_list>
#include <limits>

#include "motion/CollisionElimination.h"

namespace KwKesto::collision {

// 2-D cross product of the x and y parts.
inline double cross2(const Vec3& a, const Vec3& b) { return a.x * b.y - a.y * b.x; }
// The x and y parts' length, as Vec3::length computes it (the same bits,
// and finite where only the squares overflow).
inline double length2(const Vec3& a) { return Vec3{a.x, a.y, 0.0}.length(); }
inline bool unitInterval(double v) { return v >= 0.0 && v <= 1.0; }
// v scaled to length 1 by its x and y parts' length; zero where that is
// zero or not finite.
inline Vec3 unit2(const Vec3& v) {
    const double l = length2(v);
    return l > 0.0 && std::isfinite(l) ? v / l : Vec3{};
}
// The point's x and y parts: its place in the plane.
inline Vec3 flat(const Vec3& p) { return Vec3{p.x, p.y, 0.0}; }

// A crossing's place along an element is computed from coordinates rounded
// to their magnitude: it is known to about this many units in the last
// place of the largest coordinate involved, times the crossing's condition
// (1 over the sine of the angle at which the two elements cross).
constexpr double placeRounding = 64.0 * std::numeric_limits<double>::epsilon();

// The largest x or y magnitude of the points.
double planeMagnitude(std::initializer_list<Vec3> points);

// The parameter of p on the arc about c from f sweeping a: its angular
// distance from f in the sense of the sweep over |a|. A point on a later
// turn gets the parameter of its first turn. rounding is the angle within
// which p is known: a point that far short of a full turn lies on the
// start, and a parameter that close to an end on it.
double circleParameter(const Vec3& p, const Vec3& c, const Vec3& f, double a, double rounding = 0.0);

// The crossing in x and y of the lines a..b and p..q.
PlaneCrossings intersectLineLine(const Vec3& a, const Vec3& b, const Vec3& p, const Vec3& q);

// The crossings in x and y of the arc about c1 from f1 sweeping a1 with the
// arc about c2 from f2 sweeping a2. Circles that touch, or lie on one
// circle, within the rounding of their construction have none.
PlaneCrossings intersectCircleCircle(const Vec3& c1, const Vec3& f1, double a1, const Vec3& c2, const Vec3& f2,
                                     double a2);

// Whether the circles about c1 through f1 and about c2 through f2 are one
// circle: centres and radii apart by no more than the rounding of their
// construction (the centre of an arc given by its radius over a half
// circle's chord is known to about 1e-8 of the radius).
bool sameCircle(const Vec3& c1, const Vec3& f1, const Vec3& c2, const Vec3& f2);

// An element seen in a frame of the plane (x and y in the plane, z along
// the normal): what the crossing tests read of it.
struct PlaneShape {
    enum Kind { line, circle, curve } kind = curve;
    Vec3 from, to, center;
    double angle = 0.0;
};

// The crossings of two elements seen as lines and planar circles, in the
// order of their parameters on the first; a pair with a curve has none.
PlaneCrossings crossingsOf(const PlaneShape& a, const PlaneShape& b);

// The direction of a line or planar circle in the plane at its start or
// end, or at its point p; zero for a curve.
Vec3 planeTangent(const PlaneShape& shape, bool atEnd);
Vec3 planeTangentAt(const PlaneShape& shape, const Vec3& p);

// The sine of the turn from direction a to direction b, positive to the
// left: the offset lies left of the path in the plane frame, so a turn to
// the left is an inner corner, one to the right an outer corner.
double turnSine(const Vec3& a, const Vec3& b);

// Where the elements a and b (a from tStart on) touch without crossing: a
// line tangent to a circle, circles that touch, arcs of one circle where
// they first meet along a (a's point at tStart where it lies on b, else the
// first end of b on a), or lines on one line that run the same way (a's
// point at tStart on b, else b's start on a), within the rounding of their
// construction; the point with its parameters, at most one.
PlaneCrossings touching(const PlaneShape& a, const PlaneShape& b, double tStart);

} // namespace KwKesto::collision
