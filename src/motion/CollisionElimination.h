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
// t on the first element and s on the second, valid ones first. A parameter
// within the rounding of its computation of 0 or 1 is taken as 0 or 1;
// tRounding and sRounding are those roundings of t and s.
struct PlaneCrossings {
    int count = 0;
    Vec3 point[2];
    double t[2] = {0.0, 0.0};
    double s[2] = {0.0, 0.0};
    double tRounding[2] = {0.0, 0.0};
    double sRounding[2] = {0.0, 0.0};
};

// The crossings in x and y of the line from..to with the arc about center
// that starts at start and sweeps angle; only crossings with both parameters
// in [0, 1] count. A zero sweep or a line of length 0 has none, and neither
// has a line that only touches the circle (within the rounding of the
// discriminant's terms).
PlaneCrossings intersectLineCircle(const Vec3& from, const Vec3& to, const Vec3& center, const Vec3& start,
                                   double angle);

// The bisection search for a crossing of two elements in the plane through
// the origin normal to normal (for pairs other than lines and planar
// circles): the first pair of parameter intervals, depth first and lower
// halves first, that narrows down below 0.001 in the plane (at coordinates
// too large for the doubles to resolve that, below a step that grows with
// them). Found: t on cur from tStart on, s on candidate; none:
// no crossing; undetermined: more interval pairs than the search examines
// for one pair of elements (curves whose projections run side by side over
// a long stretch).
struct CurveCrossing {
    enum Result { none, found, undetermined };
    Result result = none;
    double t = 0.0;
    double s = 0.0;
    double tolerance = 0.0; // the step the search narrows down to
    uint64_t examined = 0; // interval pairs taken from the work list
    size_t peakItems = 0;  // the most the work list held
};
CurveCrossing curveCrossing(const Geo& cur, const Geo& candidate, const Vec3& normal, double tStart);

// What the parallel path lends collision elimination of the contour whose
// offset the window holds.
struct OffsetContour {
    // The programmed contour, without the move onto it, in order.
    std::vector<const Geo*> programmed;
    // The offset arcs turned inside out (arcs tighter than the tool, the
    // tool on their inside) with the programmed arc's radius: none of them
    // may stay on the path.
    struct InsideOut {
        const Geo* offset = nullptr;
        double radius = 0.0;
    };
    std::vector<InsideOut> insideOut;
    // Whether its outer corners are joined with a corner offset.
    bool cornerOffset = false;
    // Where not null, the owners of programmed in its order: collision
    // elimination frees the elements it no longer reads once it has set up
    // the walk of their stretch (all but the curves and the last).
    std::unique_ptr<Geo>* owners = nullptr;

    void clear() {
        programmed.clear();
        insideOut.clear();
        cornerOffset = false;
        owners = nullptr;
    }
};

// Appends the loop-free path of input to output (new elements, owned by the
// caller); input is read only. A line along the normal (a retract, a plunge,
// a step down) ends the stretch that is compared: each stretch between such
// lines is walked on its own. Each element is searched for crossings with
// the later ones of its stretch until more than limit counted ones
// (programmed elements, minor 0, not along the normal) have been seen; where
// the next element begins at an element's end, their meeting there is its
// end (whole turns included). contour: where input is the offset, by the
// length of normal, of a programmed contour, that contour. Then an element
// whose offset lies within the tool's reach of the contour everywhere (a
// piece shorter than the tool at an inner corner, an arc tighter than it) is
// no feature the tool follows and does not count; an inside-out arc left on
// the path is an error at its block; and where a stretch of the contour
// returns to where it started, the first crossing of its first element with
// its closing one (the last counted element) is the corner where it closes,
// not a loop; so, while the path from the entry has not left the tool's
// reach of the contour, is a crossing that would cut more than half of the
// path where the path beyond it does not turn into the tool's side (left of
// its direction seen against normal), and, entered within that reach, one
// whose cut would drop a point of the offset: a contour entered near a
// corner meets there the offset of the elements that close it. Fails with an
// ExceptionRuntime when normal is zero or not finite, and with one located
// at the element's block when the curve search leaves a crossing of it
// undetermined. owned: where not null, the owners of input in its order:
// an element the path keeps whole (where a copy would be the same) moves
// from there into output once the path is complete.
void eliminateCollisions(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
                         std::vector<std::unique_ptr<Geo>>& output, const OffsetContour* contour = nullptr,
                         std::unique_ptr<Geo>* owned = nullptr);

} // namespace KwKesto
