// The bisection search for a crossing of two path elements in the plane:
// depth first over pairs of parameter intervals, a pair dropped only where
// its points can not meet, within a bound of examined pairs.
#include "motion/CurveSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace KwKesto {

namespace collision {

namespace {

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

} // namespace

PlaneExtent planeExtent(const Geo& geo, const Vec3& normal, double scale) {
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

namespace {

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

} // namespace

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
                           PlaneExtent extentOther, double tStart, const SearchBounds& bounds) {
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
    // Where the candidate begins at cur's end: that point in the plane.
    const Vec3 junction = vec3Reject(cur.to.xyz(), normal) * scale;
    auto passed = [&](double tm, double sm) {
        const double near = 16.0 * tolerance;
        if (bounds.endExcluded && (1.0 - sm) * extentOther.length <= near)
            return true;
        return bounds.junction && sm * extentOther.length <= near && (p - junction).length() <= near &&
               (1.0 - tm) * extentCur.length > near;
    };
    auto crossing = [&](double tm, double sm) {
        if (passed(tm, sm))
            return;
        if (crossed && !(tm < crossT && (p - crossPoint).length() > 16.0 * tolerance))
            return;
        crossed = true;
        crossT = tm;
        crossS = sm;
        crossPoint = p;
    };
    std::vector<Item> work{{tStart, 1.0, bounds.sFrom, 1.0}};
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

} // namespace collision

using namespace collision;

CurveCrossing curveCrossing(const Geo& cur, const Geo& candidate, const Vec3& normal, double tStart) {
    return searchCurves(cur, candidate, normal, planeExtent(cur, normal), planeExtent(candidate, normal), tStart);
}

} // namespace KwKesto
