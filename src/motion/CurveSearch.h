// The bisection search for a crossing of two path elements in the plane,
// for every pair that is not two lines or two planar circles or one of
// each.
#pragma once

#include "motion/CollisionElimination.h"

namespace KwKesto::collision {

// How the bisection search measures an element in the plane, scaled by
// scale (a power of two, exact): its in-plane length, by which it narrows
// intervals down, and a bound of its speed there (the length of the
// derivative of its projected point by its parameter), by which it drops
// them: the points of a parameter interval of width w lie within w/2 times
// the speed of the point at its midpoint. Lines and helices run at a
// constant speed, their length. A Bezier curve runs faster than its average
// where its control points crowd the other way; its derivative is a mean of
// its control polygon's legs times its degree, so its speed is at most its
// longest leg times its degree.
struct PlaneExtent {
    double length = 0.0;
    double speed = 0.0;
};

// The element's in-plane extent, measured scaled by scale.
PlaneExtent planeExtent(const Geo& geo, const Vec3& normal, double scale = 1.0);

// What a search passes over: crossings on the candidate before sFrom or,
// endExcluded, at its end; and, junction (the candidate begins where cur
// ends), their meeting there found at another turn of cur than its last
// (the start of a whole turn of a helix lies over its end in the plane).
struct SearchBounds {
    double sFrom = 0.0;
    bool endExcluded = false;
    bool junction = false;
};

// The search of curveCrossing, with the elements' extents given.
CurveCrossing searchCurves(const Geo& cur, const Geo& other, const Vec3& normal, PlaneExtent extentCur,
                           PlaneExtent extentOther, double tStart, const SearchBounds& bounds = {});

} // namespace KwKesto::collision
