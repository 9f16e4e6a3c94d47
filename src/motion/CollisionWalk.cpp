// The walk that cuts the loops out of a window of path elements: each
// element against the later ones up to the limit of counted candidates, the
// first crossing along it taken, the pieces joined where they lie apart
// along the normal.
#include "motion/CollisionWalk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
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

Eliminator::Eliminator(const Vec3& normal, uint64_t limit, std::span<const Geo* const> input,
                       std::span<const Geo* const> contour, const std::vector<OffsetContour::InsideOut>& insideOut,
                       const Place& place, std::unique_ptr<Geo>* owned, std::unique_ptr<Geo>* contourOwners,
                       size_t contourFreed)
    : normal_(normal), limit_(limit), input_(input), last_(input.back()->segment(0.0, lastFraction)), frame_(normal),
      closing_(input.size()), contour_(contour), closed_(place.closed && !contour.empty()), owned_(owned),
      place_(place), trace_(Log::categoryTest(logDebugTrc)) {
    toPlane_ = &frame_.toPlane();
    frameUnit_ = frame_.unit();
    // What the walk reads of the programmed contour; its owner may then
    // free the elements but the curves, before the walk's own structures
    // take their room.
    contourShapes_.reserve(contour.size());
    contourTimes_.reserve(contour.size());
    for (const Geo* geo : contour) {
        contourShapes_.push_back(shapeOf(*geo));
        contourTimes_.push_back(geo->time);
        if (auto* curve = dynamic_cast<const GeoBezier*>(geo)) {
            curves_.push_back(curve->projected(normal));
            curvePolygons_.add(contourShapes_.size() - 1, frame_.polygonOf(*curve));
        }
    }
    if (contourOwners)
        for (size_t c = 0; c < contourFreed; ++c)
            if (!dynamic_cast<const GeoBezier*>(contour[c]))
                contourOwners[c].reset();
    size_t n = input.size();
    shapes_.reserve(n);
    extents_.reserve(n);
    counted_.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const Geo& geo = candidate(k);
        shapes_.push_back(shapeOf(geo));
        extents_.push_back(planeExtent(geo, normal));
        // The offset of a programmed element counts where the tool can
        // follow it, which is known once it is asked for.
        const bool programmed = counts(geo, normal);
        counted_.push_back(programmed ? (contour.empty() ? 1 : -1) : 0);
        if (closed_ && programmed)
            closing_ = k;
    }
    candidates_ = std::make_unique<CrossingCandidates>(shapes_);
    lastShape_ = shapeOf(*input.back());
    lastExtent_ = planeExtent(*input.back(), normal);
    insideOut_.assign(n, 0.0);
    if (!insideOut.empty()) {
        std::unordered_map<const Geo*, double> radii;
        for (const OffsetContour::InsideOut& arc : insideOut)
            radii.emplace(arc.offset, arc.radius);
        for (size_t k = 0; k < n; ++k)
            if (auto found = radii.find(input[k]); found != radii.end())
                insideOut_[k] = found->second;
    }
    if (!contour.empty()) {
        reach_ = std::make_unique<ToolReach>(contourShapes_, *toPlane_, normal.length(), frameUnit_, &curvePolygons_);
        ownersFind();
        // The offsets of the curves, whose clearance from their own curve
        // the clearance check allows the path near them.
        if (!curvePolygons_.empty())
            for (size_t k = 0; k < n; ++k)
                if (auto* curve = dynamic_cast<const GeoBezier*>(input_[k]); curve && programmedIndex(k) != ToolReach::none)
                    curveOffsets_.add(programmedIndex(k), frame_.polygonOf(*curve));
        unfollowableFind();
        pinchesFind();
        contactsFind();
        std::sort(pinches_.begin(), pinches_.end());
        pinches_.erase(std::unique(pinches_.begin(), pinches_.end()), pinches_.end());
    } else {
        unfollowable_.assign(n, {});
    }
    if (closed_) {
        // Wide enough that the sum of lengths near the top of the range stays finite.
        along_.reserve(n + 1);
        along_.push_back(0.0L);
        for (const PlaneExtent& extent : extents_)
            along_.push_back(along_.back() + extent.length);
    }
}

// Whether element k counts against the limit. The offset of a programmed
// element that lies within the tool's reach of the contour everywhere (16
// points evenly inside), such as a piece shorter than the tool at an inner
// corner or an arc tighter than it, is no feature the tool can follow: it
// does not use up the window, as the joins do not.
bool Eliminator::countsAgainstLimit(size_t k) {
    if (counted_[k] < 0) {
        // From the middle out: a followable element's middle is out of
        // reach, so one point tells.
        counted_[k] = 0;
        const size_t near = programmedIndex(k);
        for (int j = 0; j < 16 && !counted_[k]; ++j) {
            const int at = j % 2 ? 7 - j / 2 : 8 + j / 2;
            counted_[k] = !reach_->inReach(input_[k]->pointAt((at + 0.5) / 16.0), 0.0, false, near);
        }
    }
    return counted_[k] != 0;
}

// The end of element i's window: the first element after it beyond the
// limit's count of counted ones, else the end of the input. The walk's
// elements only move on, and so does the search for counted ones.
size_t Eliminator::windowEnd(size_t i) {
    const size_t n = input_.size();
    if (limit_ >= n)
        return n;
    // The counted ones up to i, which the walk may have passed, keep the
    // list whole for the clearance check (windowOf).
    for (; countedNext_ <= i && countedNext_ < n; ++countedNext_)
        if (countsAgainstLimit(countedNext_))
            countedAt_.push_back(countedNext_);
    while (countedFirst_ < countedAt_.size() && countedAt_[countedFirst_] <= i)
        ++countedFirst_;
    for (; countedAt_.size() - countedFirst_ <= limit_ && countedNext_ < n; ++countedNext_)
        if (countsAgainstLimit(countedNext_))
            countedAt_.push_back(countedNext_);
    return countedAt_.size() - countedFirst_ > limit_ ? countedAt_[countedFirst_ + limit_] : n;
}

// The programmed element whose offset element k is (the same block and
// place in it), or none.
size_t Eliminator::programmedIndex(size_t k) const {
    const size_t c = owner_[k];
    return c < contourTimes_.size() && contourTimes_[c] == input_[k]->time ? c : ToolReach::none;
}

PlaneShape Eliminator::shapeOf(const Geo& geo) const { return frame_.shapeOf(geo); }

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

namespace {

bool curvePair(const PlaneShape& a, const PlaneShape& b) {
    return a.kind == PlaneShape::curve || b.kind == PlaneShape::curve;
}

} // namespace

// Whether a crossing of element i at t with candidate k at s is cut: the
// first of the closing element's with the first one is passed (skipFirst),
// as are those at floor and before it and where a closed contour closes.
bool Eliminator::taken(size_t i, size_t k, double tStart, double t, double s, const Vec3& point, bool& skipFirst,
                       double floor) {
    if (skipFirst) {
        skipFirst = false;
        return false;
    }
    return t > floor && !closes(i, k, tStart, t, s, point) && !intoReach(k, s);
}

// Whether candidate k is a piece of a corner offset that runs from s on into
// the tool's reach of the contour it is compared with (its window, as the
// clearance check holds it): one that a crossing reaches from its far side
// (the arc of an outer corner that turns by little runs back along the
// wall before it), which would take the tool nearer the contour than its
// radius rather than out of a loop. Measured a thousandth of the radius on
// along it (half of what is left, where that is less), nearer than the
// clearance check lets a piece come. Not on the stretch from a closed
// contour's entry, which lies in that reach.
bool Eliminator::intoReach(size_t k, double s) {
    if (!reach_ || !place_.cornerOffset || stub_ || input_[k]->time.minor == 0.0)
        return false;
    const double radius = normal_.length(), length = extents_[k].length;
    const double step = std::min(1e-3 * radius, (1.0 - s) * length / 2.0);
    if (!(step > 0.0) || !(length > 0.0))
        return false;
    PlaneShape at;
    at.kind = PlaneShape::line;
    at.from = at.to = toPlane_->transformPoint(candidate(k).pointAt(s + step / length));
    const auto [from, to] = windowOf(k);
    const size_t last = contourShapes_.size() - 1;
    const size_t lo = std::min(owner_[from], last), hi = std::min(owner_[to], last);
    return reach_->nearerThan(at, radius - 2e-6 * std::min(1.0, radius), std::min(lo, hi), std::max(lo, hi)) !=
           ToolReach::none;
}

// The first crossing of element i from tStart on with candidate k, by the
// kinds of the two: closed forms for lines and planar circles, the bisection
// search for everything else. Where k begins at i's end, their meeting there
// is i's end, also where i is a whole turn whose start lies there too. The
// last element is searched by its shortened copy, and, where that has no
// crossing, beyond it up to its end (for the first element not at its end,
// which a closed contour's start touches): a closed contour entered just
// beyond or at a tool radius from a corner closes on that stretch. In a
// closed contour's offset, a crossing where the contour closes is passed.
Eliminator::Crossing Eliminator::crossing(size_t i, size_t k, double tStart, bool& skipFirst, double floor) {
    const PlaneShape& a = shapes_[i];
    const bool last = k + 1 == input_.size();
    if (curvePair(a, shapes_[k]))
        return skipFirst ? Crossing{} : curveSearch(i, k, tStart, skipFirst, floor);
    Crossing first;
    // Where i ends at the start of a later element with a path between, the
    // two only touch: the path comes back to a point it passed (round a
    // whole turn, say) without crossing itself there.
    PlaneCrossings ends;
    const double behind = behindTolerance(i);
    for (int whole = 0; whole < (last ? 2 : 1) && !first.found; ++whole) {
        const PlaneShape& b = whole ? lastShape_ : shapes_[k];
        PlaneCrossings x = crossingsOf(a, b);
        if (x.count == 0 && behind > 0.0 && b.kind == PlaneShape::line)
            x = lineNear(a, b, tStart - behind, whole ? behindTolerance(k) : 0.0);
        for (int j = 0; j < x.count; ++j) {
            // A crossing within rounding of where the piece starts lies
            // there; so does one that a line of an offset contour passes
            // by less than the width that makes a line between inner
            // corners as wide as the tool. That width is part of the
            // contour's size, the rounding of its coordinates (a few units
            // in their last place, a sixteenth of the crossing's bound)
            // grows with where it lies: the width decides wherever the
            // coordinates resolve it, so that a slot decides alike where it
            // lies.
            const double rounding = behind > 0.0 ? x.tRounding[j] / 16.0 : x.tRounding[j];
            if (x.t[j] < tStart && x.t[j] >= tStart - std::max(rounding, behind))
                x.t[j] = tStart;
            if (k == i + 1 && x.s[j] <= x.sRounding[j])
                x.t[j] = 1.0;
            if (k > i + 1 && x.t[j] >= 1.0 - x.tRounding[j] && x.s[j] <= x.sRounding[j] && pathBetween(i, k)) {
                ends.count = 1;
                ends.point[0] = x.point[j];
                ends.t[0] = 1.0;
                ends.s[0] = x.s[j];
                x.t[j] = INFINITY;
            }
        }
        if (x.count == 2 && x.t[0] > x.t[1]) {
            std::swap(x.t[0], x.t[1]);
            std::swap(x.s[0], x.s[1]);
            std::swap(x.point[0], x.point[1]);
            std::swap(x.sRounding[0], x.sRounding[1]);
        }
        for (int j = 0; j < x.count; ++j) {
            if (!(x.t[j] >= tStart && x.t[j] <= 1.0 && unitInterval(x.s[j])))
                continue;
            if (whole && !(x.s[j] > lastFraction && (i > 0 || x.s[j] < 1.0 - x.sRounding[j])))
                continue;
            if (taken(i, k, tStart, x.t[j], x.s[j], x.point[j], skipFirst, floor)) {
                first = {true, x.t[j], x.s[j], 0.0, whole != 0};
                break;
            }
        }
    }
    // Offsets that only touch do not cross: the path runs on. Where what
    // lies between the touching points is within the tool's reach of the
    // contour everywhere, it is an excursion the tool can not mill (into a
    // notch narrower than the tool, out to a point the contour returns to),
    // and where they touch at a point where the contour touches itself, the
    // tool can not pass that point: the touch closes it as a crossing would.
    if (!reach_)
        return first;
    PlaneCrossings touch = touching(a, shapes_[k], tStart);
    if (touch.count == 0)
        touch = ends;
    if (touch.count == 0 || (k == i + 1 && touch.s[0] <= touch.sRounding[0]) || !(touch.t[0] > floor) ||
        (first.found && !(touch.t[0] < first.t)) ||
        !(pinched(i, k) || cornerLines(i, k) || spanWithinReach(i, touch.t[0], k, touch.s[0])))
        return first;
    return {true, touch.t[0], touch.s[0]};
}

// Whether elements i and k are lines of the corner offsets of two corners
// (the joins that run out along the walls): where they touch, what lies
// between (a notch narrower than the tool) lies behind the joins, which
// keep the tool off the corners.
bool Eliminator::cornerLines(size_t i, size_t k) const {
    return place_.cornerOffset && input_[i]->time.minor != 0.0 && input_[k]->time.minor != 0.0 &&
           shapes_[i].kind == PlaneShape::line && shapes_[k].kind == PlaneShape::line && owner_[i] != owner_[k];
}

// How far, as a parameter of element i, the walk takes a later line's
// crossing just behind where it came onto i for one where it came on: where
// i is a line of an offset contour, the width by which unfollowableFind
// takes a line between inner corners for as wide as the tool (1e-9 of the
// line's length and the radius). A slot that much narrower than the tool is
// run along its middle as one as wide, a wider one stops at its end wall.
double Eliminator::behindTolerance(size_t i) const {
    const PlaneShape& a = shapes_[i];
    if (!reach_ || a.kind != PlaneShape::line)
        return 0.0;
    const double length = length2(a.to - a.from);
    return length > 0.0 ? 1e-9 * (length + normal_.length() / frameUnit_) / length : 0.0;
}

// The crossing of the lines a and b where it lies just off their ends: on
// a before its start, from the parameter from on (below 0), counted as a
// crossing at a's start; on b beyond its end, up to 1 + beyond, counted as
// one at b's end (where b ends the path: the end of a slot entered in its
// end wall, which meets the other wall's offset by less than that).
PlaneCrossings Eliminator::lineNear(const PlaneShape& a, const PlaneShape& b, double from, double beyond) {
    PlaneCrossings x;
    const Vec3 e = flat(a.to - a.from), p = flat(b.from - a.from), f = flat(b.from - b.to);
    const double det = cross2(e, f);
    if (!(std::fabs(det) > 0.00001 * length2(e) * length2(f)))
        return x;
    const double t = cross2(p, f) / det, s = cross2(e, p) / det;
    const bool before = t < 0.0 && t >= from && unitInterval(s);
    const bool after = s > 1.0 && s <= 1.0 + beyond && t >= 0.0 && t <= 1.0;
    if (before || after) {
        x.count = 1;
        x.t[0] = before ? 0.0 : t;
        x.s[0] = before ? s : 1.0;
        x.point[0] = flat(a.from) + e * x.t[0];
    }
    return x;
}

// Whether a path lies between the end of element i and the start of
// element k: longer in the plane than pieces that meet lie apart.
bool Eliminator::pathBetween(size_t i, size_t k) const {
    const double meet = piecesMeet(input_[i]->to.xyz(), input_[k]->from.xyz());
    double length = 0.0;
    for (size_t j = i + 1; j < k && !(length > meet); ++j)
        length += extents_[j].length;
    return length > meet;
}

// Whether the path from element i at t to candidate k at s lies within the
// tool's reach of the contour everywhere: 16 points evenly inside each of
// its pieces. The joins at the corners are passed: they take the tool round
// a corner, at the radius from it or, with a corner offset, beyond it,
// whatever lies beside them. So are the offsets the tool can not follow (of
// a line between inner corners narrower than the tool, an arc tighter than
// it), which are no feature of their own.
bool Eliminator::spanWithinReach(size_t i, double t, size_t k, double s) const {
    auto within = [this](size_t j, const Geo& geo, double from, double to) {
        if (geo.time.minor != 0.0 || unfollowable_[j].is || insideOut_[j] > 0.0)
            return true;
        for (int m = 0; m < 16 && to > from; ++m)
            if (!inReach(geo.pointAt(from + (to - from) * (m + 0.5) / 16.0), 0.0))
                return false;
        return true;
    };
    if (!within(i, *input_[i], t, 1.0))
        return false;
    for (size_t j = i + 1; j < k; ++j)
        if (!within(j, *input_[j], 0.0, 1.0))
            return false;
    return within(k, candidate(k), 0.0, s);
}

// The curve search's crossing beyond floor; in a closed contour's offset,
// one where the contour closes is passed and the search goes on beyond it
// along cur. The last element as above.
Eliminator::Crossing Eliminator::curveSearch(size_t i, size_t k, double tStart, bool& skipFirst, double floor) {
    const Geo& cur = *input_[i];
    const bool last = k + 1 == input_.size();
    for (int whole = 0; whole < (last ? 2 : 1); ++whole) {
        const Geo& other = whole ? *input_[k] : candidate(k);
        SearchBounds bounds;
        bounds.junction = k == i + 1;
        if (whole) {
            bounds.sFrom = lastFraction;
            bounds.endExcluded = i == 0;
        }
        double from = std::max(tStart, floor);
        for (int passed = 0;; ++passed) {
            CurveCrossing x =
                searchCurves(cur, other, normal_, extents_[i], whole ? lastExtent_ : extents_[k], from, bounds);
            // A crossing left open would leave its loop in the path.
            if (x.result == CurveCrossing::undetermined) [[unlikely]]
                throw ExceptionRuntime(msgCollisionUndetermined, cur.source);
            if (x.result != CurveCrossing::found)
                break;
            if (taken(i, k, tStart, x.t, x.s, Vec3{}, skipFirst, floor))
                return {true, x.t, x.s, x.tolerance, whole != 0};
            // Beyond the pieces the search narrowed down to around it.
            const double length = extents_[i].length;
            from = x.t + (length > 0.0 ? 4.0 * x.tolerance / length : 0.0);
            if (passed == 8 || !(from < 1.0))
                return {};
        }
    }
    return {};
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
    pieces_.reserve(n + n / 8 + 4);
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
            auto examine = [&](size_t k) {
                // Where a closed contour was entered at a corner, its first
                // element and its closing one cross at that corner: the two
                // ends of the path, not a loop around the whole contour.
                bool skipFirst = i == 0 && k == closing_;
                Crossing x = crossing(i, k, tStart, skipFirst, floor);
                // Ties go to the later candidate.
                if (!x.found || x.t > bestT)
                    return;
                found = true;
                bestT = x.t;
                // A crossing on the shortened copy continues the full last
                // element at the matching parameter.
                bestS = k + 1 == n && !x.onWholeLast ? x.s * lastFraction : x.s;
                bestK = k;
                bestTolerance = x.searchTolerance;
                if (trace_)
                    Log::print(logDebugTrc, trcIntersect, toInt32(cur.n), static_cast<int>(i), bestT,
                               toInt32(input_[k]->n), static_cast<int>(k), bestS, cur.toString().c_str(),
                               candidate(k).toString().c_str());
            };
            const size_t end = windowEnd(i);
            for (size_t k : candidates_->of(i, end))
                examine(k);
            // Where the contour touches itself, the tool can not pass the
            // point: the elements that leave it again are searched beyond
            // the window too.
            if (!pinches_.empty())
                for (size_t beyond : pinchCandidates(i, end - 1))
                    examine(beyond);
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
        // Where the walk leaves an element where it came onto it, nothing
        // of it is left; nor of an offset the tool can not follow.
        if (bestT > tStart) {
            // An element kept whole goes on itself where its owner gives it
            // up (and a copy would be the same): a line whose ends are its
            // points at 0 and 1 to the bit, a curve. A piece cut of it takes
            // its place there: the walk does not read it again.
            std::unique_ptr<Geo> piece;
            if (!(tStart == 0.0 && bestT == 1.0 && owned_ && movable(cur)))
                piece = cur.segment(tStart, bestT);
            const Geo& kept = piece ? *piece : cur;
            if (entry_ && !withinReach(i, tStart, bestT))
                entry_ = stub_ = false;
            if (!(insideOut_[i] > 0.0 || unfollowable_[i].is) || !unfollowableRefuse(i, kept)) {
                if (piece && owned_)
                    owned_[i] = std::move(piece);
                emit(output, std::move(piece), startTolerance, i, tStart, bestT);
            }
        }
        i = bestK;
        tStart = bestS;
        startTolerance = bestTolerance;
    }
    if (reach_)
        clearanceCheck();
    for (Piece& p : pieces_)
        output.push_back(p.made ? std::move(p.made) : std::move(owned_[p.element]));
    pieces_.clear();
}

// Whether a copy of geo from 0 to 1 is geo itself: a line's points at 0 and
// 1 are its ends to the bit (but for a zero's sign), a curve's piece is its
// clone; an arc's ends are computed anew.
bool Eliminator::movable(const Geo& geo) {
    if (dynamic_cast<const GeoBezier*>(&geo))
        return true;
    if (!dynamic_cast<const GeoLine*>(&geo))
        return false;
    const Vec3 a = geo.pointAt(0.0), b = geo.pointAt(1.0), from = geo.from.xyz(), to = geo.to.xyz();
    return std::memcmp(&a, &from, sizeof a) == 0 && std::memcmp(&b, &to, sizeof b) == 0;
}

// Element i, or the piece of it that took its place with its owner.
const Geo& Eliminator::held(size_t i) const { return owned_ ? *owned_[i] : *input_[i]; }

// The piece p of the walk's path.
const Geo& Eliminator::pieceGeo(size_t p) const {
    const Piece& piece = pieces_[p];
    return piece.made ? *piece.made : held(piece.element);
}

// Appends a piece of the path (none: element i whole, or the piece that
// took its place with its owner). The crossing it
// starts at lies in the plane: pieces at different heights along the normal
// are joined by a line. Pieces that meet up to the rounding of their
// coordinates need none.
void Eliminator::emit(const std::vector<std::unique_ptr<Geo>>& output, std::unique_ptr<Geo> piece,
                      double startTolerance, size_t i, double t0, double t1) {
    const Geo& geo = piece ? *piece : held(i);
    const Geo* before = !pieces_.empty()  ? &pieceGeo(pieces_.size() - 1)
                        : !output.empty() ? output.back().get()
                                          : nullptr;
    if (before) {
        const Point6& end = before->to;
        const double meet =
            startTolerance > 0.0 ? searchedPiecesMeet(startTolerance) : piecesMeet(end.xyz(), geo.from.xyz());
        if ((end.xyz() - geo.from.xyz()).length() > meet) {
            auto join =
                std::make_unique<GeoLine>(end, geo.from, geo.attributes, geo.context(), streamShift(geo.time, -0.1));
            if (trace_)
                Log::print(logDebugTrc, trcEmitOrth, toInt32(join->n), join->toString().c_str());
            pieces_.push_back({ToolReach::none, 0.0, 1.0, std::move(join)});
        }
    }
    if (trace_)
        Log::print(logDebugTrc, trcEmit, toInt32(geo.n), geo.toString().c_str());
    pieces_.push_back({i, t0, t1, std::move(piece)});
}

// The block of programmed element c: that of the elements of its offset
// (the offset, or a join before it), which the programmed element may
// outlive no longer than the walk's set-up.
const SourceRange& Eliminator::sourceOf(size_t c) const {
    // An element the walk has passed may have given its place to a piece
    // of it, of the same block.
    const size_t k = std::min(firstOf_[c], input_.size() - 1);
    return held(k).source;
}

// A piece of an offset the tool can not follow: of an arc turned inside
// out, the tool would swing round the far side of the arc's centre; of a
// line whose offset runs against it, the tool would move backwards along
// the wall, or stand inside one of its inner corners on a join there. A
// piece of such an arc stops the run at the arc's block, unless it meets
// its neighbours within their rounding: then it is left out (true). A
// piece of such a line or join stops the run at the line's block where it
// comes within the tool's reach of the contour (16 points evenly inside);
// one that does not (beside pieces that end or curve away from it) stays
// on the path (false).
bool Eliminator::unfollowableRefuse(size_t i, const Geo& piece) const {
    char message[200];
    if (insideOut_[i] > 0.0) {
        if (!(planeExtent(piece, normal_).length > piecesMeet(piece.from.xyz(), piece.to.xyz())))
            return true;
        std::snprintf(message, sizeof message, msgParallelInsideOut, normal_.length(), insideOut_[i]);
        throw ExceptionRuntime(message, input_[i]->source);
    }
    const double radius = normal_.length();
    bool within = false;
    for (int j = 0; j < 16 && !within; ++j)
        within = inReach(piece.pointAt((j + 0.5) / 16.0), radius * 1e-6);
    if (!within)
        return false;
    const size_t line = unfollowable_[i].line;
    std::snprintf(message, sizeof message, msgParallelBackwards, radius, unfollowable_[i].length);
    throw ExceptionRuntime(message, sourceOf(line));
}

} // namespace KwKesto::collision
