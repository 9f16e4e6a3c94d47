// Collision elimination: the crossing tests of lines and planar circles in a
// frame of the plane, a bisection search for every other pair, the walk that
// cuts the loops out, and the canvas's window of held elements.
#include "motion/CollisionElimination.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/Canvas6d.h"
#include "motion/Messages.h"

namespace KwKesto {

namespace {

// The last element is searched up to this fraction of its length, so that
// the end of a closed contour is not taken for a crossing with its start.
constexpr double lastFraction = 0.999;

// 2-D cross product of the x and y parts.
double cross2(const Vec3& a, const Vec3& b) { return a.x * b.y - a.y * b.x; }
// The x and y parts' length, as Vec3::length computes it (the same bits,
// and finite where only the squares overflow).
double length2(const Vec3& a) { return Vec3{a.x, a.y, 0.0}.length(); }
bool unitInterval(double v) { return v >= 0.0 && v <= 1.0; }

// A crossing's place along an element is computed from coordinates rounded
// to their magnitude: it is known to about this many units in the last
// place of the largest coordinate involved, times the crossing's condition
// (1 over the sine of the angle at which the two elements cross).
constexpr double placeRounding = 64.0 * std::numeric_limits<double>::epsilon();

// The largest x or y magnitude of the points.
double planeMagnitude(std::initializer_list<Vec3> points) {
    double m = 0.0;
    for (const Vec3& p : points)
        m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return m;
}

// A parameter within rounding of an end of [0, 1] lies on it: a crossing at
// the very end of an element (an offset line touching a corner arc where it
// ends) is not lost to the last bit of its parameter.
double ontoEnds(double v, double rounding) {
    if (v < 0.0 && v >= -rounding)
        return 0.0;
    if (v > 1.0 && v <= 1.0 + rounding)
        return 1.0;
    return v;
}

// The parameter of p on the arc about c from f sweeping a: its angular
// distance from f in the sense of the sweep over |a|. A point on a later
// turn gets the parameter of its first turn. rounding is the angle within
// which p is known: a point that far short of a full turn lies on the
// start, and a parameter that close to an end on it.
double circleParameter(const Vec3& p, const Vec3& c, const Vec3& f, double a, double rounding = 0.0) {
    double delta = std::atan2(p.y - c.y, p.x - c.x) - std::atan2(f.y - c.y, f.x - c.x);
    if (delta < 0.0)
        delta += twoPi;
    if (delta < 0.000001)
        return 0.0;
    if (a > 0.0)
        return delta > twoPi - rounding ? 0.0 : ontoEnds(delta / a, rounding / a);
    if (a < 0.0)
        return ontoEnds((delta - twoPi) / a, rounding / -a);
    return std::numeric_limits<double>::infinity();
}

// Counts the crossings whose parameters both lie in [0, 1]; a sole valid
// second crossing moves to the first place.
PlaneCrossings validFirst(PlaneCrossings x) {
    bool valid1 = unitInterval(x.t[0]) && unitInterval(x.s[0]);
    bool valid2 = unitInterval(x.t[1]) && unitInterval(x.s[1]);
    if (valid2 && !valid1) {
        x.point[0] = x.point[1];
        x.t[0] = x.t[1];
        x.s[0] = x.s[1];
        x.count = 1;
    } else {
        x.count = valid1 + valid2;
    }
    return x;
}

// The closed forms multiply up to four coordinates or their differences.
// Where the plane's coordinates exceed 2^200 (about 1.6e60) they are taken
// down by a power of two to about unit size first. That scaling is exact:
// the parameters, and the points scaled back, are those the forms give
// wherever their products stay within the range, and finite where they
// would not.
constexpr double closedFormMagnitude = 0x1p200;

// The power of two the closed forms divide the coordinates by: 1 up to
// closedFormMagnitude and for coordinates that are not finite.
double closedFormScale(std::initializer_list<Vec3> points) {
    const double m = planeMagnitude(points);
    if (!(m > closedFormMagnitude) || !std::isfinite(m))
        return 1.0;
    return std::ldexp(1.0, std::ilogb(m));
}

// Crossings found in coordinates divided by scale, taken back.
PlaneCrossings scaledBack(PlaneCrossings x, double scale) {
    x.point[0] = x.point[0] * scale;
    x.point[1] = x.point[1] * scale;
    return x;
}

// Lines whose determinant is at most parallel (0.00001 in the coordinates
// given) are parallel or nearly so: no crossing. The determinant is the
// product of the lines' lengths and the sine of their angle: for lines
// whose lengths multiply to less than 1 (below 1 mm) the bound shrinks
// with that product, so that short lines at a small angle cross as long
// ones do.
PlaneCrossings lineLineCrossing(const Vec3& a, const Vec3& b, const Vec3& p, const Vec3& q, double parallel) {
    PlaneCrossings x;
    double det = cross2(b - a, p - q);
    if (std::fabs(det) <= std::min(parallel, 0.00001 * (length2(b - a) * length2(q - p))))
        return x;
    // The place is known to the rounding of the coordinates over the
    // sine of the angle between the lines: |det| / (|b - a| |q - p|).
    const double rounding = placeRounding * planeMagnitude({a, b, p, q}) / std::fabs(det);
    x.tRounding[0] = rounding * length2(q - p);
    x.t[0] = ontoEnds(cross2(p - a, p - q) / det, x.tRounding[0]);
    x.s[0] = ontoEnds(cross2(b - a, p - a) / det, rounding * length2(b - a));
    x.point[0] = a + x.t[0] * (b - a);
    x.count = unitInterval(x.t[0]) && unitInterval(x.s[0]);
    return x;
}

PlaneCrossings intersectLineLine(const Vec3& a, const Vec3& b, const Vec3& p, const Vec3& q) {
    const double scale = closedFormScale({a, b, p, q});
    if (scale == 1.0) [[likely]]
        return lineLineCrossing(a, b, p, q, 0.00001);
    // The determinant is an area: the bound is taken down with it.
    return scaledBack(lineLineCrossing(a / scale, b / scale, p / scale, q / scale, 0.00001 / scale / scale), scale);
}

PlaneCrossings intersectCircleCircle(const Vec3& c1, const Vec3& f1, double a1, const Vec3& c2, const Vec3& f2,
                                     double a2) {
    const double scale = closedFormScale({c1, f1, c2, f2});
    if (scale != 1.0) [[unlikely]]
        return scaledBack(intersectCircleCircle(c1 / scale, f1 / scale, a1, c2 / scale, f2 / scale, a2), scale);
    PlaneCrossings x;
    double r1 = length2(f1 - c1), r2 = length2(f2 - c2), d = length2(c2 - c1);
    // Heron: the squared area of the triangle of the centres and a crossing;
    // touching and concentric circles have none.
    double s = (r1 + d + r2) / 2.0;
    double area = s * (s - r1) * (s - d) * (s - r2);
    if (!(area > 0.0))
        return x;
    double h = 2.0 * std::sqrt(area) / d;
    double g = std::sqrt(std::max(0.0, r1 * r1 - h * h));
    if (d * d + r1 * r1 < r2 * r2)
        g = -g;
    Vec3 u = (c2 - c1) / d;
    Vec3 foot = c1 + g * u;
    Vec3 across{-u.y * h, u.x * h, 0.0};
    x.point[0] = foot + across;
    x.point[1] = foot - across;
    // The circles cross at an angle whose sine is d h / (r1 r2).
    const double rounding =
        placeRounding * planeMagnitude({c1, f1, c2, f2}) * std::max(1.0, r1 / d * (r2 / h));
    for (int i = 0; i < 2; ++i) {
        x.tRounding[i] = rounding / r1;
        x.t[i] = circleParameter(x.point[i], c1, f1, a1, x.tRounding[i]);
        x.s[i] = circleParameter(x.point[i], c2, f2, a2, rounding / r2);
    }
    return validFirst(x);
}

// An element seen in a frame of the plane (x and y in the plane, z along
// the normal): what the crossing tests read of it.
struct PlaneShape {
    enum Kind { line, circle, curve } kind = curve;
    Vec3 from, to, center;
    double angle = 0.0;
};

// Whether an element counts against the limit: a programmed element (minor
// exactly 0) that does not start along the normal. The parallel path's
// normal is as long as its tool radius: for a tool below 1 mm the bound of
// 0.0001 on the product shrinks with the radius squared.
bool counts(const Geo& geo, const Vec3& normal) {
    return geo.time.minor == 0.0 &&
           geo.startDirection().cross(normal).length() > 0.0001 * std::min(1.0, normal.dot(normal));
}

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

double planeLength(const Geo& geo, const Vec3& normal, double scale) {
    if (auto* helix = dynamic_cast<const GeoHelix*>(&geo))
        return vec3Reject(helix->height * scale * helix->normal, normal).length() +
               std::fabs(helix->radius * scale * helix->angle);
    if (auto* curve = dynamic_cast<const GeoBezier*>(&geo)) {
        std::unique_ptr<GeoBezier> plane = curve->projected(normal);
        if (scale != 1.0) {
            plane->from = plane->from.withXyz(plane->from.xyz() * scale);
            plane->to = plane->to.withXyz(plane->to.xyz() * scale);
            for (Vec3& c : plane->controlPoints)
                c = c * scale;
        }
        return plane->length();
    }
    return (vec3Reject(geo.to.xyz(), normal) * scale - vec3Reject(geo.from.xyz(), normal) * scale).length();
}

PlaneExtent planeExtent(const Geo& geo, const Vec3& normal, double scale = 1.0) {
    PlaneExtent extent;
    extent.length = extent.speed = planeLength(geo, normal, scale);
    if (auto* curve = dynamic_cast<const GeoBezier*>(&geo)) {
        const std::vector<Vec3> polygon = curve->controlPolygon();
        double longest = 0.0;
        for (size_t i = 0; i + 1 < polygon.size(); ++i) {
            const Vec3 leg = vec3Reject(polygon[i + 1], normal) * scale - vec3Reject(polygon[i], normal) * scale;
            longest = std::max(longest, leg.length());
        }
        extent.speed = static_cast<double>(polygon.size() - 1) * longest;
    }
    return extent;
}

// The curve search examines at most this many interval pairs for one pair of
// elements. Ordinary contours need from tens to a few hundred thousand;
// curves whose projections run side by side over a long stretch keep about
// as many pairs alive per halving as the stretch is long over their
// distance, and end here instead of running for hours.
constexpr uint64_t curveSearchBound = uint64_t(1) << 24;

// How far the search narrows intervals down in the plane: 0.001, or that
// part of the longer element's in-plane length where it is below 1 (so that
// a contour below 1 mm is searched as finely, relative to its size, as one
// of 1 mm), or, where that lies below what the doubles resolve at the
// elements' coordinates, 2^-46 of their magnitude. Rounding moves a point
// by a few units in the last place of its coordinates; the box test must
// keep well above that, and the parameter intervals stay wide enough to be
// halved. Below a magnitude of about 7e10 and for elements of 1 and more
// the tolerance is 0.001.
double curveSearchTolerance(double magnitude, double length) {
    return std::max(0.001 * std::min(1.0, length), magnitude * 0x1p-46);
}

// A bound of the distance of an element's points from the origin, within a
// small factor: its ends' distances and its length (a point lies within the
// length of an end), the larger of them so that nothing overflows.
double pointMagnitude(const Geo& geo, const PlaneExtent& extent, double scale) {
    return std::max({(geo.from.xyz() * scale).length(), (geo.to.xyz() * scale).length(), extent.length});
}

// Depth first over pairs of parameter intervals, the lower half of a split
// first. A pair is dropped only when the boxes about its midpoints, of half
// its widths times the elements' speeds, lie apart, so no pair that holds a
// crossing is dropped. Intervals narrow down by the elements' lengths as
// ever; a pair narrowed down whose midpoints lie further apart than by
// lengths is split on until it narrows down by speeds, so every crossing
// found by lengths is found as it was. The first pair narrowed down need
// not hold the first crossing along cur (it may be where cur meets the next
// element): the search goes on through the pairs that begin before it on
// cur and takes a crossing found there, apart from it, instead.
CurveCrossing searchCurves(const Geo& cur, const Geo& other, const Vec3& normal, PlaneExtent extentCur,
                           PlaneExtent extentOther, double tStart) {
    struct Item {
        double t0, t1, s0, s1;
    };
    CurveCrossing x;
    // Elements whose in-plane lengths exceed the range (a half circle of
    // radius 9e307) are measured scaled down by a power of two, 8 at a time,
    // until their lengths and their sum fit: the scaling is exact, so the
    // search takes the decisions it would take in a range without bounds.
    double scale = 1.0;
    while (!std::isfinite(extentCur.speed + extentOther.speed) && scale > 0x1p-60) {
        scale /= 8.0;
        extentCur = planeExtent(cur, normal, scale);
        extentOther = planeExtent(other, normal, scale);
    }
    // Points that are not numbers never narrow down.
    if (!std::isfinite(extentCur.speed + extentOther.speed))
        return x;
    const double tolerance =
        curveSearchTolerance(std::max(pointMagnitude(cur, extentCur, scale), pointMagnitude(other, extentOther, scale)),
                             std::max(extentCur.length, extentOther.length) / scale);
    x.tolerance = tolerance / scale;
    auto found = [&x](double t, double s) {
        x.result = CurveCrossing::found;
        x.t = t;
        x.s = s;
        return x;
    };
    // A split of one interval keeps the other: its midpoint's point is
    // reused (the same parameter gives the same point).
    double tLast = std::numeric_limits<double>::quiet_NaN(), sLast = tLast;
    Vec3 p, q;
    // The crossing found first, then any found at a smaller t on cur and
    // apart from it: the first pair the search narrows down need not be
    // the first crossing along cur, which is the one that closes a loop.
    bool crossed = false;
    double crossT = 0.0, crossS = 0.0;
    Vec3 crossPoint;
    auto crossing = [&](double tm, double sm) {
        if (crossed && !(tm < crossT && (p - crossPoint).length() > 16.0 * tolerance))
            return;
        crossed = true;
        crossT = tm;
        crossS = sm;
        crossPoint = p;
    };
    std::vector<Item> work{{tStart, 1.0, 0.0, 1.0}};
    x.peakItems = 1;
    while (!work.empty()) {
        // At the bound a crossing found stands; without one the loop
        // can not be told.
        if (x.examined == curveSearchBound) [[unlikely]] {
            if (crossed)
                return found(crossT, crossS);
            x.result = CurveCrossing::undetermined;
            return x;
        }
        ++x.examined;
        Item item = work.back();
        work.pop_back();
        if (crossed && item.t0 >= crossT)
            continue;
        double tm = (item.t0 + item.t1) / 2.0, sm = (item.s0 + item.s1) / 2.0;
        if (tm != tLast) {
            p = vec3Reject(cur.pointAt(tm), normal) * scale;
            tLast = tm;
        }
        if (sm != sLast) {
            q = vec3Reject(other.pointAt(sm), normal) * scale;
            sLast = sm;
        }
        const double wt = item.t1 - item.t0, ws = item.s1 - item.s0;
        const double distance = (p - q).length();
        const double bt = wt * extentCur.speed, bs = ws * extentOther.speed;
        if (!(distance <= (bt + bs) / 2.0 + 0.000001))
            continue;
        const double lt = wt * extentCur.length, ls = ws * extentOther.length;
        const bool near = distance <= (lt + ls) / 2.0 + 0.000001;
        // An interval whose midpoint is one of its ends can not be halved
        // (split, the item would come back for ever): it is as narrow as
        // the parameter allows.
        if (lt > ls) {
            if ((near && lt < tolerance) || std::max(bt, bs) < tolerance || tm == item.t0 || tm == item.t1) {
                crossing(tm, sm);
                continue;
            }
            work.push_back({tm, item.t1, item.s0, item.s1});
            work.push_back({item.t0, tm, item.s0, item.s1});
        } else {
            if ((near && ls < tolerance) || std::max(bt, bs) < tolerance || sm == item.s0 || sm == item.s1) {
                crossing(tm, sm);
                continue;
            }
            work.push_back({item.t0, item.t1, sm, item.s1});
            work.push_back({item.t0, item.t1, item.s0, sm});
        }
        x.peakItems = std::max(x.peakItems, work.size());
    }
    return crossed ? found(crossT, crossS) : x;
}

// How far apart the end of one piece and the start of the next may lie and
// still meet: 0.00001, or where it is more (coordinates above 1e7) 1e-12 of
// their largest coordinate. The two ends of a crossing are computed on
// different elements, which agree up to a few units in the last place of
// the coordinates; at huge sizes that is more than any fixed distance.
double piecesMeet(const Vec3& end, const Vec3& from) {
    const double rounding = std::max(vec3LargestMagnitude(end), vec3LargestMagnitude(from)) * 1e-12;
    return std::isfinite(rounding) ? std::max(0.00001, rounding) : 0.00001;
}

// The same for the ends of a crossing the curve search narrowed down to
// tolerance: they lie up to about that apart, and meet within a hundredth
// of it (0.00001 for the search's 0.001), so that the search's crossings
// of a contour keep their joining lines at every size.
double searchedPiecesMeet(double tolerance) { return tolerance / 100.0; }

class Eliminator {
public:
    Eliminator(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
               const std::vector<const Geo*>& contour);

    void run(std::vector<std::unique_ptr<Geo>>& output);

private:
    struct Crossing {
        bool found = false;
        double t = 0.0;
        double s = 0.0;
        double searchTolerance = 0.0; // of a crossing the curve search found, else 0
    };

    // Element k as a candidate: the shortened copy stands for the last one.
    const Geo& candidate(size_t k) const { return k + 1 < input_.size() ? *input_[k] : *last_; }
    PlaneShape shapeOf(const Geo& geo) const;
    Crossing crossing(size_t i, size_t k, double tStart, bool skipFirst, double floor) const;
    Crossing curveSearch(size_t i, size_t k, double tStart, double floor) const;
    Vec3 planeDirection(size_t k, const Geo& geo, double t, const Vec3& point) const;
    bool closes(size_t i, size_t k, double tStart, double t, double s, const Vec3& point) const;
    bool inReach(const Vec3& p, double slack, bool touching = false) const;
    bool nearCurve(const Vec3& p) const;
    bool onToolSide(const Vec3& p) const;
    bool outOfReach(const Geo& geo, double from, double to) const;
    bool withinReach(size_t i, double from, double to) const;
    void outlineBuild();
    bool dropsOffset(size_t i, double t, size_t k, double s);
    double planeDistance(size_t c, const Vec3& p) const;

    Vec3 normal_;
    uint64_t limit_;
    const std::vector<const Geo*>& input_;
    std::unique_ptr<Geo> last_;
    TransMatrix frame_;
    const TransMatrix* toPlane_;
    // Per element, the last one by its shortened copy.
    std::vector<PlaneShape> shapes_;
    std::vector<PlaneExtent> extents_;
    std::vector<uint8_t> counted_;
    // The closing element of a closed contour's offset; none: past the end.
    size_t closing_;
    // Whether the input is the offset of a closed contour; then the
    // programmed contour with its shapes in the plane frame, and the
    // in-plane path length of the window up to each element and in all.
    // The length of the frame's in-plane axes: its unit in machine lengths.
    bool closed_;
    const std::vector<const Geo*>& contour_;
    std::vector<PlaneShape> contourShapes_;
    std::vector<long double> along_;
    double frameUnit_ = 1.0;
    // The walk is still on the stretch from the entry that lies within the
    // tool's reach of the contour; per element whether a point of it lies
    // out of that reach (-1: not yet known).
    bool stub_ = false;
    std::vector<int8_t> elementOut_;
    // The walk has not yet left the tool's reach of a closed contour since
    // its entry: only there does a cut of more than half of the path count
    // as where the contour closes.
    bool entry_ = false;
    // The programmed contour as a polygon in the plane frame (its circles
    // within a thousandth of the tool radius) and whether the tool's side of
    // it is its inside (where it runs counter-clockwise in the frame).
    std::vector<Vec3> outline_;
    bool toolInside_ = false;
    bool trace_;
};

Eliminator::Eliminator(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
                       const std::vector<const Geo*>& contour)
    : normal_(normal), limit_(limit), input_(input), last_(input.back()->segment(0.0, lastFraction)),
      closing_(input.size()), closed_(!contour.empty()), contour_(contour), trace_(Log::categoryTest(logDebugTrc)) {
    // The plane frame: u and v in the plane (equally long, not unit), m along the normal.
    Vec3 m = vec3Normalize(normal);
    Vec3 u = std::fabs(m.z) >= 0.7 ? Vec3{0.0, -m.z, m.y} : Vec3{-m.y, m.x, 0.0};
    frame_.axesSet(u, m.cross(u), m, Vec3{});
    toPlane_ = &frame_.inverseUpdate();
    frameUnit_ = u.length();
    size_t n = input.size();
    shapes_.reserve(n);
    extents_.reserve(n);
    counted_.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const Geo& geo = candidate(k);
        shapes_.push_back(shapeOf(geo));
        extents_.push_back(planeExtent(geo, normal));
        counted_.push_back(counts(geo, normal));
        if (closed_ && counted_.back())
            closing_ = k;
    }
    if (closed_) {
        // Wide enough that the sum of lengths near the top of the range stays finite.
        along_.reserve(n + 1);
        along_.push_back(0.0L);
        for (const PlaneExtent& extent : extents_)
            along_.push_back(along_.back() + extent.length);
        contourShapes_.reserve(contour.size());
        for (const Geo* geo : contour)
            contourShapes_.push_back(shapeOf(*geo));
    }
}

// The outline of the programmed contour, built when first asked for. An arc
// is cut into chords of at most 5 degrees that lie within a thousandth of
// the tool radius of it, at most 4096 of them, and all the arcs' chords
// together fewer than about 2^20 (beyond that the outline lies further off
// its arcs); a curve into 64 chords.
void Eliminator::outlineBuild() {
    if (!outline_.empty())
        return;
    const double radius = normal_.length() / frameUnit_;
    std::vector<int> chords(contour_.size(), 1);
    double total = 0.0;
    for (size_t c = 0; c < contour_.size(); ++c) {
        const PlaneShape& shape = contourShapes_[c];
        if (shape.kind != PlaneShape::circle)
            continue;
        // A chord of angle phi lies r phi^2 / 8 off its arc.
        const double r = length2(shape.from - shape.center);
        const double phi = std::min(0.0872664626, std::sqrt(8e-3 * radius / r));
        const double steps = std::ceil(std::fabs(shape.angle) / phi);
        chords[c] = std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 1.0, 4096.0)) : 1;
        total += chords[c];
    }
    const double share = std::min(1.0, 0x1p20 / total);
    for (size_t c = 0; c < contour_.size(); ++c) {
        const PlaneShape& shape = contourShapes_[c];
        if (shape.kind == PlaneShape::line) {
            outline_.push_back(Vec3{shape.from.x, shape.from.y, 0.0});
            continue;
        }
        if (shape.kind == PlaneShape::circle) {
            const Vec3 centre{shape.center.x, shape.center.y, 0.0};
            const Vec3 arm = Vec3{shape.from.x, shape.from.y, 0.0} - centre;
            const int count = std::max(1, static_cast<int>(chords[c] * share));
            for (int j = 0; j < count; ++j) {
                const double a = shape.angle * j / count;
                outline_.push_back(centre + Vec3{arm.x * std::cos(a) - arm.y * std::sin(a),
                                                 arm.x * std::sin(a) + arm.y * std::cos(a), 0.0});
            }
            continue;
        }
        for (int j = 0; j < 64; ++j) {
            const Vec3 q = toPlane_->transformPoint(contour_[c]->pointAt(j / 64.0));
            outline_.push_back(Vec3{q.x, q.y, 0.0});
        }
    }
    // The offset lies left of the path in the plane frame: inside a contour
    // that runs counter-clockwise there.
    double area = 0.0;
    for (size_t j = 0; j < outline_.size(); ++j)
        area += cross2(outline_[j], outline_[(j + 1) % outline_.size()]);
    toolInside_ = area > 0.0;
}

// Whether p lies on the tool's side of the closed contour, by the winding
// number of its outline about p: inside it, once, or outside it. Where the
// contour runs round a part of itself a second time (a loop out and back
// to one point) that part is neither: the tool reaches it only through
// the point where the contour touches itself.
bool Eliminator::onToolSide(const Vec3& p) const {
    const Vec3 q = toPlane_->transformPoint(p);
    int winding = 0;
    for (size_t j = 0; j < outline_.size(); ++j) {
        const Vec3& a = outline_[j];
        const Vec3& b = outline_[(j + 1) % outline_.size()];
        const double side = cross2(b - a, Vec3{q.x, q.y, 0.0} - a);
        if (a.y <= q.y && q.y < b.y && side > 0.0)
            ++winding;
        else if (b.y <= q.y && q.y < a.y && side < 0.0)
            --winding;
    }
    return winding == (toolInside_ ? 1 : 0);
}

PlaneShape Eliminator::shapeOf(const Geo& geo) const {
    std::unique_ptr<Geo> clone = geo.clone();
    clone->transform(*toPlane_);
    PlaneShape shape;
    shape.from = clone->from.xyz();
    shape.to = clone->to.xyz();
    if (dynamic_cast<const GeoLine*>(clone.get())) {
        shape.kind = PlaneShape::line;
    } else if (auto* helix = dynamic_cast<GeoHelix*>(clone.get())) {
        if (helix->normal.z < 0.0)
            helix->flip();
        if (std::fabs(helix->normal.z - 1.0) <= 0.0001) {
            shape.kind = PlaneShape::circle;
            shape.center = helix->center;
            shape.angle = helix->angle;
        }
    }
    return shape;
}

// The direction in the plane frame of element k (geo: the element or its
// candidate copy) at t, where it passes point (in the plane frame): of a
// line and a planar circle from their shapes, of any other element from
// its own direction there.
Vec3 Eliminator::planeDirection(size_t k, const Geo& geo, double t, const Vec3& point) const {
    const PlaneShape& shape = shapes_[k];
    if (shape.kind == PlaneShape::line)
        return shape.to - shape.from;
    if (shape.kind == PlaneShape::circle) {
        const Vec3 radial = point - shape.center;
        return Vec3{-radial.y, radial.x, 0.0} * (shape.angle < 0.0 ? -1.0 : 1.0);
    }
    const Vec3 d = t >= 1.0   ? geo.endDirection()
                   : t <= 0.0 ? geo.startDirection()
                              : geo.segment(t, 1.0)->startDirection();
    return toPlane_->transformVector(d);
}

// Whether the crossing of element i at t with candidate k at s is where a
// closed contour's offset closes rather than a loop. A contour entered within
// a tool radius of a corner starts and ends on stretches that lie within the
// tool's reach of the contour: the path from the entry meets the offset where
// the elements that close the contour leave it, and cutting there would drop
// the whole contour between. A crossing that would cut more than half of the
// window's path in the plane, reached from the entry without leaving the
// tool's reach (or within a thousandth of the radius of the entry), is cut
// only where it is plainly a loop: the path beyond it runs into the tool's
// side (the offset lies left of its direction in the plane frame, so the
// element turns left onto the candidate, by more than a sine of 1e-6). Where
// it turns right, the element comes out of that side and the candidate runs
// into it, and where the two only touch, the contour closes there. (While the
// walk is on the stretch from the entry, run() also passes any cut that would
// drop a piece of the offset.) Everything else is cut as a loop, as it is
// elsewhere: a passage narrower than the tool that the path reaches from the
// offset keeps cutting away what lies beyond it, and where a contour crosses
// itself far from its entry, the offsets of its two lobes cross in a loop.
bool Eliminator::closes(size_t i, size_t k, double tStart, double t, double s, const Vec3& point) const {
    if (!closed_)
        return false;
    const Geo& cur = *input_[i];
    const Geo& other = candidate(k);
    const long double cut = along_[k] - along_[i + 1] + (1.0 - t) * extents_[i].length + s * extents_[k].length;
    if (!(cut > along_.back() / 2) || !entry_)
        return false;
    if (!withinReach(i, tStart, t))
        return false;
    Vec3 a = planeDirection(i, cur, t, point), b = planeDirection(k, other, s, point);
    if (vec3LargestMagnitude(a) == 0.0 || vec3LargestMagnitude(b) == 0.0)
        return true;
    a = vec3ScaleDown(a);
    b = vec3ScaleDown(b);
    return !(cross2(a, b) > 1e-6 * length2(a) * length2(b));
}

// Whether p lies within the tool's reach of the programmed contour's lines
// and circles: nearer to one in the plane than the tool radius, by more
// than slack and the rounding of the coordinates, or, where touching, at
// the radius from two of them within as much (where their offsets meet or
// lie on each other, as in a slot as wide as the tool). On the offset of a
// line or a circle the distance is the radius; the offset of a Bezier
// curve, taken through its control polygon, comes nearer to the curve or
// lies further, so it tells nothing of where the path closes.
bool Eliminator::inReach(const Vec3& p, double slack, bool touching) const {
    const double radius = normal_.length();
    const double margin = std::max(slack, placeRounding * std::max(vec3LargestMagnitude(p), radius));
    int atRadius = 0;
    for (size_t c = 0; c < contour_.size(); ++c) {
        if (contourShapes_[c].kind == PlaneShape::curve)
            continue;
        const double d = planeDistance(c, p);
        if (d < radius - margin || (touching && d <= radius + margin && ++atRadius == 2))
            return true;
    }
    return false;
}

// Whether p lies within twice the tool radius of a Bezier curve of the
// contour in the plane, where the offset through the control polygon may
// lie nearer or further than the radius: whether a point there lies out of
// the tool's reach is not known.
bool Eliminator::nearCurve(const Vec3& p) const {
    const Vec3 flat = vec3Reject(p, normal_);
    const double band = 2.0 * normal_.length();
    for (size_t c = 0; c < contour_.size(); ++c) {
        auto* curve = dynamic_cast<const GeoBezier*>(contour_[c]);
        if (!curve)
            continue;
        const std::unique_ptr<GeoBezier> plane = curve->projected(normal_);
        if ((plane->pointAt(plane->closestParameter(flat)) - flat).length() < band)
            return true;
    }
    return false;
}

// Whether geo between the parameters from and to has a point of the
// offset: out of the tool's reach of the contour (by a millionth of the
// radius, below which the offset itself lies), away from its Bezier curves
// and on the tool's side of it: 16 points evenly inside.
bool Eliminator::outOfReach(const Geo& geo, double from, double to) const {
    const double radius = normal_.length();
    for (int j = 0; j < 16; ++j) {
        const Vec3 p = geo.pointAt(from + (to - from) * (j + 0.5) / 16.0);
        if (!inReach(p, radius * 1e-6) && !nearCurve(p) && onToolSide(p))
            return true;
    }
    return false;
}

// Whether element i between the parameters from and to stays within the
// tool's reach of the contour, touching included, or near a Bezier curve
// (16 points evenly inside), or is shorter than a thousandth of the tool
// radius (the entry on the offset of another element, where the two touch).
bool Eliminator::withinReach(size_t i, double from, double to) const {
    const Geo& geo = *input_[i];
    const double radius = normal_.length();
    if (!((to - from) * extents_[i].length > 1e-3 * radius))
        return true;
    for (int j = 0; j < 16; ++j) {
        const Vec3 p = geo.pointAt(from + (to - from) * (j + 0.5) / 16.0);
        if (!inReach(p, radius * 1e-6, true) && !nearCurve(p))
            return false;
    }
    return true;
}

// Whether cutting from element i at t to candidate k at s would drop a
// piece of the offset: a point of the path between that lies out of the
// tool's reach. A loop lies within the reach; the stretch from the entry
// of a closed contour meets the closing stretch, and the loops about it,
// before it meets the offset, and a cut there drops the offset between.
bool Eliminator::dropsOffset(size_t i, double t, size_t k, double s) {
    outlineBuild();
    if (t < 1.0 && outOfReach(*input_[i], t, 1.0))
        return true;
    for (size_t j = i + 1; j < k; ++j) {
        if (elementOut_[j] < 0)
            elementOut_[j] = outOfReach(*input_[j], 0.0, 1.0);
        if (elementOut_[j])
            return true;
    }
    return s > 0.0 && outOfReach(candidate(k), 0.0, s);
}

// The distance in the plane from p (machine coordinates) to the line or
// planar circle c of the programmed contour, from its shape in the plane
// frame, scaled to machine lengths.
double Eliminator::planeDistance(size_t c, const Vec3& p) const {
    const PlaneShape& shape = contourShapes_[c];
    const Vec3 q = toPlane_->transformPoint(p);
    const Vec3 flat{q.x, q.y, 0.0};
    if (shape.kind == PlaneShape::line) {
        const Vec3 a{shape.from.x, shape.from.y, 0.0}, e = Vec3{shape.to.x, shape.to.y, 0.0} - a;
        const double ee = e.dot(e);
        const double t = ee > 0.0 ? std::clamp((flat - a).dot(e) / ee, 0.0, 1.0) : 0.0;
        return (flat - (a + t * e)).length() * frameUnit_;
    }
    // Within the sweep the nearest point lies on the radius through p, else
    // at an end.
    const Vec3 centre{shape.center.x, shape.center.y, 0.0};
    if (unitInterval(circleParameter(flat, shape.center, shape.from, shape.angle)))
        return std::fabs((flat - centre).length() - length2(shape.from - shape.center)) * frameUnit_;
    return std::min(length2(flat - shape.from), length2(flat - shape.to)) * frameUnit_;
}

// The first crossing of element i from tStart on with candidate k, by the
// kinds of the two: closed forms for lines and planar circles, the bisection
// search for everything else. In a closed contour's offset, a crossing where
// the contour closes is passed.
Eliminator::Crossing Eliminator::crossing(size_t i, size_t k, double tStart, bool skipFirst, double floor) const {
    const PlaneShape& a = shapes_[i];
    const PlaneShape& b = shapes_[k];
    PlaneCrossings x;
    if (a.kind == PlaneShape::line && b.kind == PlaneShape::line) {
        x = intersectLineLine(a.from, a.to, b.from, b.to);
    } else if (a.kind == PlaneShape::line && b.kind == PlaneShape::circle) {
        x = intersectLineCircle(a.from, a.to, b.center, b.from, b.angle);
    } else if (a.kind == PlaneShape::circle && b.kind == PlaneShape::line) {
        x = intersectLineCircle(b.from, b.to, a.center, a.from, a.angle);
        std::swap(x.t, x.s);
    } else if (a.kind == PlaneShape::circle && b.kind == PlaneShape::circle) {
        x = intersectCircleCircle(a.center, a.from, a.angle, b.center, b.from, b.angle);
    } else {
        return skipFirst ? Crossing{} : curveSearch(i, k, tStart, floor);
    }
    if (x.count == 2 && x.t[0] > x.t[1]) {
        std::swap(x.t[0], x.t[1]);
        std::swap(x.s[0], x.s[1]);
    }
    for (int j = 0; j < x.count; ++j) {
        // A crossing within rounding of where the piece starts lies there.
        const double t = x.t[j] < tStart && x.t[j] >= tStart - x.tRounding[j] ? tStart : x.t[j];
        if (t >= tStart && t <= 1.0 && unitInterval(x.s[j])) {
            if (skipFirst) {
                skipFirst = false;
                continue;
            }
            if (t > floor && !closes(i, k, tStart, t, x.s[j], x.point[j]))
                return {true, t, x.s[j]};
        }
    }
    return {};
}

// The curve search's crossing beyond floor; in a closed contour's offset,
// one where the contour closes is passed and the search goes on beyond it
// along cur.
Eliminator::Crossing Eliminator::curveSearch(size_t i, size_t k, double tStart, double floor) const {
    const Geo& cur = *input_[i];
    double from = std::max(tStart, floor);
    for (int passed = 0;; ++passed) {
        CurveCrossing x = searchCurves(cur, candidate(k), normal_, extents_[i], extents_[k], from);
        // A crossing left open would leave its loop in the path.
        if (x.result == CurveCrossing::undetermined) [[unlikely]]
            throw ExceptionRuntime(msgCollisionUndetermined, cur.source);
        if (x.result != CurveCrossing::found || (x.t > floor && !closes(i, k, tStart, x.t, x.s, Vec3{})))
            return {x.result == CurveCrossing::found, x.t, x.s, x.tolerance};
        // Beyond the pieces the search narrowed down to around it.
        const double length = extents_[i].length;
        from = x.t + (length > 0.0 ? 4.0 * x.tolerance / length : 0.0);
        if (passed == 8 || !(from < 1.0))
            return {};
    }
}

void Eliminator::run(std::vector<std::unique_ptr<Geo>>& output) {
    size_t n = input_.size();
    size_t i = 0;
    double tStart = 0.0;
    // The search tolerance of the crossing the current piece starts at (0
    // when it was computed in closed form or is the element's start).
    double startTolerance = 0.0;
    // A closed contour entered within the tool's reach of it starts on a
    // stretch in that reach, until the walk reaches the offset.
    const double radius = normal_.length();
    stub_ = closed_ && inReach(input_[0]->from.xyz(), radius * 1e-6);
    if (stub_)
        elementOut_.assign(n, -1);
    entry_ = closed_;
    while (i < n) {
        const Geo& cur = *input_[i];
        if (stub_ && !inReach(cur.pointAt(tStart), radius * 1e-6))
            stub_ = false;
        size_t bestK = i + 1;
        double bestT = 1.0, bestS = 0.0, bestTolerance = 0.0;
        // Crossings at floor and before it have been passed.
        double floor = -1.0;
        for (bool found = true; found;) {
            found = false;
            uint64_t counted = 0;
            for (size_t k = i + 1; k < n; ++k) {
                if (counted_[k] && ++counted > limit_)
                    break;
                // Where a closed contour was entered at a corner, its first
                // element and its closing one cross at that corner: the two
                // ends of the path, not a loop around the whole contour.
                Crossing x = crossing(i, k, tStart, i == 0 && k == closing_, floor);
                // Ties go to the later candidate.
                if (!x.found || x.t > bestT)
                    continue;
                found = true;
                bestT = x.t;
                // A crossing on the shortened copy continues the full last
                // element at the matching parameter.
                bestS = k + 1 == n ? x.s * lastFraction : x.s;
                bestK = k;
                bestTolerance = x.searchTolerance;
                if (trace_)
                    Log::print(logDebugTrc, trcIntersect, toInt32(cur.n), static_cast<int>(i), bestT,
                               toInt32(input_[k]->n), static_cast<int>(k), bestS, cur.toString().c_str(),
                               candidate(k).toString().c_str());
            }
            // On the stretch from the entry of a closed contour, a cut
            // reached within the tool's reach that drops a piece of the
            // offset is where the contour closes, or lands on its closing
            // stretch: the walk goes on beyond it.
            if (!found || !stub_ || !withinReach(i, tStart, bestT) || !dropsOffset(i, bestT, bestK, bestS))
                break;
            floor = bestT;
            bestK = i + 1;
            bestT = 1.0;
            bestS = 0.0;
            bestTolerance = 0.0;
        }
        std::unique_ptr<Geo> piece = cur.segment(tStart, bestT);
        if (entry_ && !withinReach(i, tStart, bestT))
            entry_ = stub_ = false;
        // The crossing lies in the plane: pieces at different heights along
        // the normal are joined by a line. Pieces that meet up to the
        // rounding of their coordinates need none.
        if (!output.empty()) {
            const Point6& end = output.back()->to;
            const double meet = startTolerance > 0.0 ? searchedPiecesMeet(startTolerance)
                                                     : piecesMeet(end.xyz(), piece->from.xyz());
            if ((end.xyz() - piece->from.xyz()).length() > meet) {
                auto join = std::make_unique<GeoLine>(end, piece->from, piece->attributes, piece->context(),
                                                      streamShift(piece->time, -0.1));
                if (trace_)
                    Log::print(logDebugTrc, trcEmitOrth, toInt32(join->n), join->toString().c_str());
                output.push_back(std::move(join));
            }
        }
        if (trace_)
            Log::print(logDebugTrc, trcEmit, toInt32(piece->n), piece->toString().c_str());
        output.push_back(std::move(piece));
        i = bestK;
        tStart = bestS;
        startTolerance = bestTolerance;
    }
}

// A normal of any finite length but 0: the tool radius scales it.
bool collisionNormalValid(const Vec3& normal) {
    double length = normal.length();
    return length > 0.0 && std::isfinite(length);
}

} // namespace

PlaneCrossings intersectLineCircle(const Vec3& from, const Vec3& to, const Vec3& center, const Vec3& start,
                                   double angle) {
    const double scale = closedFormScale({from, to, center, start});
    if (scale != 1.0) [[unlikely]]
        return scaledBack(intersectLineCircle(from / scale, to / scale, center / scale, start / scale, angle), scale);
    PlaneCrossings x;
    Vec3 e{to.x - from.x, to.y - from.y, 0.0};
    double e2 = e.dot(e);
    if (angle == 0.0 || e2 == 0.0)
        return x;
    double r = length2(start - center);
    double w = e.x * (from.y - center.y) - e.y * (from.x - center.x);
    double disc = r * r * e2 - w * w;
    // A line tangent to the circle (the offset path's line into its corner
    // arc) leaves a discriminant of rounding only, of either sign, whose
    // root would move the touching point by about 1e-8 of the radius along
    // the line: within the rounding of its terms it is taken as 0. The
    // terms are rounded to the coordinates: to r where the circle lies
    // about the origin, to the largest coordinate where that is more.
    const double magnitude = std::max(r, planeMagnitude({from, to, center, start}));
    if (std::fabs(disc) <= 16.0 * std::numeric_limits<double>::epsilon() * (r * magnitude * e2))
        disc = 0.0;
    if (!(disc >= 0.0))
        return x;
    double q = std::sqrt(disc);
    // The foot of the perpendicular from the centre; the first point lies
    // further along the line.
    Vec3 foot = Vec3{center.x, center.y, 0.0} + (w / e2) * Vec3{-e.y, e.x, 0.0};
    x.point[0] = foot + (q / e2) * e;
    x.point[1] = foot - (q / e2) * e;
    Vec3 f{from.x, from.y, 0.0};
    // The line crosses the circle at an angle whose sine is q / (r |e|); a
    // touching point, computed as the foot, is known to the rounding of
    // the coordinates.
    const double length = std::sqrt(e2);
    const double rounding = placeRounding * magnitude * (q > 0.0 ? std::max(1.0, r / q * length) : 1.0);
    for (int i = 0; i < 2; ++i) {
        x.tRounding[i] = rounding / length;
        x.t[i] = ontoEnds((x.point[i] - f).dot(e) / e2, x.tRounding[i]);
        x.s[i] = circleParameter(x.point[i], center, start, angle, rounding / r);
    }
    return validFirst(x);
}

CurveCrossing curveCrossing(const Geo& cur, const Geo& candidate, const Vec3& normal, double tStart) {
    return searchCurves(cur, candidate, normal, planeExtent(cur, normal), planeExtent(candidate, normal), tStart);
}

void eliminateCollisions(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
                         std::vector<std::unique_ptr<Geo>>& output, const std::vector<const Geo*>& contour) {
    if (input.empty())
        return;
    // A zero normal gives no plane: the search would never narrow down.
    runtimeAssert(collisionNormalValid(normal), msgCollisionNormal);
    Eliminator(normal, limit, input, contour).run(output);
}

void Canvas6d::beginCollisionElimination(const Vec3& normal, uint64_t limit) {
    runtimeAssert(collisionNormalValid(normal), msgCollisionNormal);
    if (!collisionActive)
        holdAcquire();
    collisionNormal = normal;
    collisionActive = 1;
    collisionStart = static_cast<uint32_t>(held.size());
    collisionLimit = limit;
    collisionContour.clear();
}

void Canvas6d::endCollisionElimination() {
    // Without collecting there is no window of its own; what another holder
    // keeps stays untouched.
    if (!collisionActive)
        return;
    applyCollisionElimination();
    holdRelease();
    collisionActive = 0;
}

void Canvas6d::flushCollisionElimination() {
    if (!collisionActive)
        return;
    applyCollisionElimination();
    holdRelease();
    holdAcquire();
    // When the elements went on, the window starts again at the empty buffer.
    if (held.empty())
        collisionStart = 0;
}

void Canvas6d::applyCollisionElimination() {
    runtimeAssert(collisionStart <= held.size(), msgCollisionWindow, collisionStart, held.size());
    std::vector<const Geo*> input;
    input.reserve(held.size() - collisionStart);
    for (size_t k = collisionStart; k < held.size(); ++k)
        input.push_back(held[k].get());
    std::vector<std::unique_ptr<Geo>> output;
    eliminateCollisions(collisionNormal, collisionLimit, input, output, collisionContour);
    held.resize(collisionStart);
    for (auto& geo : output)
        held.push_back(std::move(geo));
}

} // namespace KwKesto
