// The walk that cuts the loops out of a window of path elements: each
// element against the later ones up to the limit of counted candidates, the
// first crossing along it taken, the pieces joined where they lie apart
// along the normal.
#include "motion/CollisionWalk.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/Messages.h"

namespace KwKesto::collision {

namespace {

// The last element is searched up to this fraction of its length, so that
// the end of a closed contour is not taken for a crossing with its start.
constexpr double lastFraction = 0.999;

// Whether an element counts against the limit: a programmed element (minor
// exactly 0) that does not start along the normal. The parallel path's
// normal is as long as its tool radius: for a tool below 1 mm the bound of
// 0.0001 on the product shrinks with the radius squared.
bool counts(const Geo& geo, const Vec3& normal) {
    return geo.time.minor == 0.0 &&
           geo.startDirection().cross(normal).length() > 0.0001 * std::min(1.0, normal.dot(normal));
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

} // namespace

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

} // namespace KwKesto::collision
