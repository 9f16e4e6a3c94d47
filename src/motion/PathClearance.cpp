// The last check of a compensated path: every piece collision elimination
// left is held against the programmed elements it was compared with (the
// element's window, before and after it), by the tool's reach; a piece
// nearer to them than the tool radius stops the run at its block. Where a
// stretch is entered or left within that reach (a closed contour entered at
// a corner, a pass after a move along the normal), the stubs from the entry
// until the path reaches the offset, and from where it leaves it, are not
// held: the tool stands there as it was programmed to.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "base/ExceptionKesto.h"
#include "motion/CollisionWalk.h"
#include "motion/Messages.h"
#include "motion/PlaneDistance.h"

namespace KwKesto::collision {

// The elements element e was compared with, first..last (its window and
// the windows that reach it): from the first element whose window reaches
// e to the last of e's own (windowEnd), whether the walk came onto e or
// not. countedAt_, the counted elements in order, is completed first.
std::pair<size_t, size_t> Eliminator::windowOf(size_t e) {
    const size_t n = input_.size();
    if (limit_ >= n)
        return {0, n - 1};
    for (; countedNext_ < n; ++countedNext_)
        if (countsAgainstLimit(countedNext_))
            countedAt_.push_back(countedNext_);
    // Counted elements up to e; a window ends at the limit's count after
    // its element, and reaches e from the one the limit's count before.
    const size_t m =
        static_cast<size_t>(std::upper_bound(countedAt_.begin(), countedAt_.end(), e) - countedAt_.begin());
    const size_t first = m > limit_ ? countedAt_[m - limit_ - 1] : 0;
    const size_t last = m + limit_ < countedAt_.size() ? countedAt_[m + limit_] - 1 : n - 1;
    return {first, last};
}

// The plane shape of piece p of the walk's path.
PlaneShape Eliminator::pieceShape(size_t p) const {
    const Piece& piece = pieces_[p];
    if (piece.element == ToolReach::none) {
        PlaneShape line;
        line.kind = PlaneShape::line;
        line.from = toPlane_->transformPoint(piece.made->from.xyz());
        line.to = toPlane_->transformPoint(piece.made->to.xyz());
        return line;
    }
    const PlaneShape& whole = piece.element + 1 == input_.size() ? lastShape_ : shapes_[piece.element];
    return shapePiece(whole, piece.t0, piece.t1);
}

namespace {

// Whether the elements a and b meet along one tangent at a's end: their
// offsets meet there without a join.
bool tangentJunction(const PlaneShape& a, const PlaneShape& b) {
    const Vec3 out = planeTangent(a, true), in = planeTangent(b, false);
    return std::fabs(turnSine(out, in)) <= 1e-6 && out.dot(in) > 0.0;
}

} // namespace

// The programmed elements around element c that its offset is not held
// against, first..last: the arcs of one circle it belongs to; the arcs it
// runs into or out of along its tangent (with the arcs of one circle that
// go on from them); and, next to a whole turn (arcs of one circle that
// together sweep round it), that turn and the element on its other side;
// in a whole turn, its neighbours. A whole turn is gone round as it was
// programmed, though the elements that lead onto it and off it pass within
// the tool's reach of it. Where wholeTurnsOnly (a join's element), those
// of whole turns alone.
std::pair<size_t, size_t> Eliminator::tangentArcs(size_t c, bool wholeTurnsOnly) const {
    const std::vector<PlaneShape>& s = contourShapes_;
    const size_t count = s.size();
    auto oneCircle = [&](size_t a, size_t b) {
        return s[a].kind == PlaneShape::circle && s[b].kind == PlaneShape::circle &&
               sameCircle(s[a].center, s[a].from, s[b].center, s[b].from) && tangentJunction(s[a], s[b]);
    };
    // The run of arcs of one circle about j, and whether it turns whole.
    auto run = [&](size_t j) {
        size_t a = j, b = j;
        while (a > 0 && oneCircle(a - 1, a))
            --a;
        while (b + 1 < count && oneCircle(b, b + 1))
            ++b;
        double sweep = 0.0;
        for (size_t k = a; k <= b; ++k)
            sweep += s[k].kind == PlaneShape::circle ? std::fabs(s[k].angle) : 0.0;
        return std::tuple{a, b, s[j].kind == PlaneShape::circle && sweep >= twoPi * (1.0 - 1e-9)};
    };
    auto [first, last, whole] = run(c);
    if (whole) {
        return {first > 0 ? first - 1 : first, last + 1 < count ? last + 1 : last};
    }
    if (wholeTurnsOnly)
        first = last = c;
    if (first > 0) {
        const auto [a, b, w] = run(first - 1);
        if (s[first - 1].kind == PlaneShape::circle && (w || (!wholeTurnsOnly && tangentJunction(s[first - 1], s[first]))))
            first = w && a > 0 ? a - 1 : a;
    }
    if (last + 1 < count) {
        const auto [a, b, w] = run(last + 1);
        if (s[last + 1].kind == PlaneShape::circle && (w || (!wholeTurnsOnly && tangentJunction(s[last], s[last + 1]))))
            last = w && b + 1 < count ? b + 1 : b;
    }
    return {first, last};
}

// Whether the stretch's programmed start (atStart) or end lies at a corner
// (where a closed contour closes turning, or where the contour comes back to
// it: an open contour that runs past its start) or within the tool radius
// of one at an end of the side it lies on.
bool Eliminator::nearCorner(bool atStart) const {
    const size_t count = contourShapes_.size();
    const Vec3 point = flat(atStart ? contourShapes_.front().from : contourShapes_.back().to);
    const double radius = normal_.length() / frameUnit_;
    const double tolerance =
        std::max(1e-6 * std::min(1.0, normal_.length()) / frameUnit_, 1e-12 * vec3LargestMagnitude(point));
    // Where a closed contour closes, its last element ends at its start.
    for (size_t e : reach_->near(point, tolerance))
        if (e != (atStart ? 0 : count - 1) && !(closed_ && e == (atStart ? count - 1 : 0)))
            return true;
    auto turns = [&](size_t before, size_t after) {
        const Vec3 in = contourTangent(before, true), out = contourTangent(after, false);
        return !(std::fabs(turnSine(in, out)) <= 1e-9 && in.dot(out) > 0.0);
    };
    if (closed_ && turns(count - 1, 0))
        return true;
    // The corners at the ends of the side entered or left.
    auto near = [&](size_t v) {
        return v > 0 && v < count && turns(v - 1, v) &&
               length2(flat(contourShapes_[v].from) - point) <= radius * (1.0 + 1e-6);
    };
    return near(atStart ? 1 : count - 1) || (closed_ && near(atStart ? count - 1 : 1));
}

// The programmed elements the tool stands within reach of at the path's
// point at (nearer than the radius and tol: lines, arcs and curves), with the
// contour's first and last elements; where inside, those it stands in
// (nearer than the radius less tol) alone. In order.
std::vector<size_t> Eliminator::stubOwners(const Vec3& at, double tol, bool inside) const {
    const double radius = normal_.length();
    if (inside)
        tol = -tol;
    const Vec3 point = flat(toPlane_->transformPoint(at));
    std::vector<size_t> found = reach_->near(point, (radius + tol) / frameUnit_);
    PlaneShape shape;
    shape.kind = PlaneShape::line;
    shape.from = shape.to = point;
    const std::function<double(size_t)> limit = [&](size_t) { return radius + tol; };
    for (size_t c = 0; c < contourShapes_.size();) {
        const size_t curve = reach_->nearerThan(shape, radius + tol, c, contourShapes_.size() - 1, &limit);
        if (curve == ToolReach::none)
            break;
        found.push_back(curve);
        c = curve + 1;
    }
    if (!inside) {
        found.push_back(0);
        found.push_back(contourShapes_.size() - 1);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// The first element of low..high but the excluded ranges (in order) that
// comes nearer to shape than distance: of the lines and arcs, or of the
// curves.
size_t Eliminator::nearerOutside(const PlaneShape& shape, double distance, size_t low, size_t high,
                                 const std::vector<std::pair<size_t, size_t>>& excluded,
                                 const std::function<double(size_t)>* curveLimit) const {
    size_t from = low;
    for (const auto& [a, b] : excluded) {
        if (b < from)
            continue;
        if (a > high)
            break;
        if (a > from)
            if (const size_t c = reach_->nearerThan(shape, distance, from, std::min(a - 1, high), curveLimit);
                c != ToolReach::none)
                return c;
        from = b + 1;
        if (from > high || from == 0)
            return ToolReach::none;
    }
    return from <= high ? reach_->nearerThan(shape, distance, from, high, curveLimit) : ToolReach::none;
}

void Eliminator::clearanceCheck() {
    const size_t count = pieces_.size();
    if (count == 0 || contourShapes_.empty())
        return;
    const double radius = normal_.length();
    // Offsets lie at the radius up to the rounding of their construction;
    // an arc as wide as the tool, up to a millionth of it, is a point. The
    // slack is part of the radius, so that a program and its twin scaled
    // decide alike.
    const double slack = 2e-6 * radius;
    auto tolerance = [&](const Geo& geo) {
        return std::max(slack, placeRounding * std::max({vec3LargestMagnitude(geo.from.xyz()),
                                                         vec3LargestMagnitude(geo.to.xyz()), radius}));
    };
    const size_t last = contourShapes_.size() - 1;
    // Whether p lies within the tool's reach of the contour: of its lines
    // and arcs, or of its curves.
    const std::function<double(size_t)> anyCurve = [&](size_t) { return radius; };
    auto within = [&](const Vec3& p, double tol) {
        if (reach_->inReach(p, tol))
            return true;
        if (curvePolygons_.empty())
            return false;
        PlaneShape point;
        point.kind = PlaneShape::line;
        point.from = point.to = flat(toPlane_->transformPoint(p));
        return reach_->nearerThan(point, radius - tol, 0, last, &anyCurve) != ToolReach::none;
    };
    // The programmed element piece p belongs to: a joining line's is that
    // of the piece it leads to (none: at the path's end, or before another).
    auto ownerOf = [&](size_t p) -> size_t {
        size_t element = pieces_[p].element;
        if (element == ToolReach::none) {
            if (p + 1 >= count || pieces_[p + 1].element == ToolReach::none)
                return ToolReach::none;
            element = pieces_[p + 1].element;
        }
        return std::min(owner_[element], last);
    };
    // After a move along the normal the joins at the first corner stay
    // where they are (in the air after a retract): not held.
    size_t air = 0;
    if (place_.afterMove)
        while (air < count && pieces_[air].element != ToolReach::none && pieceGeo(air).time.minor != 0.0)
            ++air;
    if (air >= count)
        return;
    // The stubs, where the path starts or ends within the tool's reach:
    // [air, entryPiece) whole and entryPiece up to entryAt; exitPiece from
    // exitAt and (exitPiece, count) whole. They are not held. A stub runs
    // over the pieces of the elements the tool stands within reach of where
    // the path starts (ends), those about the corner it is entered at, and
    // no further: not over walls the path reaches further on.
    size_t entryPiece = air, exitPiece = count;
    double entryAt = 0.0, exitAt = 1.0;
    constexpr int samples = 64;
    auto among = [](const std::vector<size_t>& set, size_t c) {
        return c == ToolReach::none || std::binary_search(set.begin(), set.end(), c);
    };
    if (air > 0 || (within(pieceGeo(0).from.xyz(), tolerance(pieceGeo(0))) && nearCorner(true))) {
        const std::vector<size_t> owners = stubOwners(pieceGeo(air).from.xyz(), tolerance(pieceGeo(air)));
        size_t p = air;
        for (; p < count && among(owners, ownerOf(p)); ++p) {
            const Geo& geo = pieceGeo(p);
            int k = 0;
            while (k <= samples && within(geo.pointAt(double(k) / samples), tolerance(geo)))
                ++k;
            if (k <= samples) {
                entryAt = double(k) / samples;
                break;
            }
        }
        entryPiece = p;
    }
    if (entryPiece < count && within(pieceGeo(count - 1).to.xyz(), tolerance(pieceGeo(count - 1))) &&
        nearCorner(false)) {
        // All of it a stub where no piece leaves it: from the entry stub's
        // end on.
        const std::vector<size_t> owners = stubOwners(pieceGeo(count - 1).to.xyz(), tolerance(pieceGeo(count - 1)));
        exitPiece = entryPiece;
        exitAt = 0.0;
        for (size_t p = count; p-- > entryPiece;) {
            if (!among(owners, ownerOf(p))) {
                exitPiece = p;
                exitAt = 1.0;
                break;
            }
            const Geo& geo = pieceGeo(p);
            int k = samples;
            while (k >= 0 && within(geo.pointAt(double(k) / samples), tolerance(geo)))
                --k;
            if (k >= 0) {
                exitPiece = p;
                exitAt = double(k) / samples;
                break;
            }
        }
    }
    // A stub may stand in the walls about its corner, but it does not take
    // the tool's centre across any other: it keeps off every wall but those
    // the tool stands in at its end (the path's entry or exit).
    std::vector<size_t> entryIn, exitIn;
    if (entryPiece > air || entryAt > 0.0)
        entryIn = stubOwners(pieceGeo(air).from.xyz(), tolerance(pieceGeo(air)), true);
    if (exitPiece < count)
        exitIn = stubOwners(pieceGeo(count - 1).to.xyz(), tolerance(pieceGeo(count - 1)), true);
    for (size_t p = air; p < count; ++p) {
        const size_t own = ownerOf(p);
        if (own == ToolReach::none)
            continue;
        // The stubs' parts of the piece, and the part between them.
        const double entryEnd = p < entryPiece ? 1.0 : p == entryPiece ? entryAt : 0.0;
        const double exitStart = exitPiece < count && p > exitPiece ? 0.0 : p == exitPiece ? exitAt : 1.0;
        const double tol = tolerance(pieceGeo(p));
        if (entryEnd > 0.0)
            clearanceHold(p, own, 0.0, entryEnd, tol, &entryIn);
        if (exitStart > entryEnd)
            clearanceHold(p, own, entryEnd, exitStart, tol, nullptr);
        if (std::max(exitStart, entryEnd) < 1.0)
            clearanceHold(p, own, std::max(exitStart, entryEnd), 1.0, tol, &exitIn);
    }
}

// Holds the part t0..t1 of piece p (of programmed element own) against the
// elements it was compared with (its window, and the windows that reach
// it) but those own meets along a tangent as arcs; stops the run at its
// block where it comes nearer to them than the radius less tol. A part of
// a stub (stub not null: the elements the tool stands in at its end, which
// it is not held against) only where it crosses a line or an arc.
void Eliminator::clearanceHold(size_t p, size_t own, double t0, double t1, double tol,
                               const std::vector<size_t>* stub) {
    const Piece& piece = pieces_[p];
    const double radius = normal_.length();
    const size_t last = contourShapes_.size() - 1;
    const size_t element = piece.element != ToolReach::none ? piece.element : pieces_[p + 1].element;
    PlaneShape shape = pieceShape(p);
    if (t0 > 0.0 || t1 < 1.0)
        shape = shapePiece(shape, t0, t1);
    const auto [from, to] = windowOf(element);
    const size_t lo = std::min(owner_[from], last);
    const size_t hi = std::min(owner_[to], last);
    const size_t low = std::min(lo, hi), high = std::max(lo, hi);
    // A joining line stands for the crossing it joins, which lies on both
    // pieces: it may come as much nearer as it is long in the plane (the
    // narrowing of a searched crossing).
    if (piece.element == ToolReach::none)
        tol += length2(shape.to - shape.from) * frameUnit_;
    // Apart from the rest: its own element's neighbours that it meets along
    // a tangent as arcs (and a stub's walls). The list is kept between
    // pieces, so that the check allocates nothing for each.
    std::vector<std::pair<size_t, size_t>>& excluded = excludedScratch_;
    excluded.clear();
    // A join is held as any other piece: against the arcs its element
    // meets along a tangent too, but for whole turns.
    const bool join = piece.element != ToolReach::none && pieceGeo(p).time.minor != 0.0;
    const auto [tangentFirst, tangentLast] = tangentArcs(own, join);
    if (tangentFirst < own)
        excluded.emplace_back(tangentFirst, own - 1);
    if (own < tangentLast)
        excluded.emplace_back(own + 1, tangentLast);
    if (stub)
        for (size_t c : *stub)
            excluded.emplace_back(c, c);
    std::sort(excluded.begin(), excluded.end());
    // The distance below which the part stops the run.
    const double limit = stub ? tol : radius - tol;
    auto isExcluded = [&](size_t c) {
        for (const auto& [first, last] : excluded)
            if (c >= first && c <= last)
                return true;
        return false;
    };
    // The curves, each as near as its own offset comes to it, which is
    // taken through its control polygon and may lie nearer than the
    // radius; and a curve whose offset the piece meets along the path (at
    // a crossing the curve search narrowed down) as near as the meeting.
    const std::vector<std::pair<size_t, double>> meetings = curveMeetings(p, shape);
    std::function<double(size_t)> curveLimit;
    if (!curvePolygons_.empty())
        curveLimit = [&](size_t c) {
            if (stub)
                return isExcluded(c) ? -INFINITY : limit;
            double near = std::min(radius, curveClearance(c));
            for (const auto& [curve, distance] : meetings)
                if (curve == c)
                    near = std::min(near, distance);
            return near - tol;
        };
    size_t near = ToolReach::none;
    if (!stub) {
        near = nearerOutside(shape, limit, low, high, excluded, nullptr);
        if (near == ToolReach::none && !curvePolygons_.empty())
            near = nearerOutside(shape, limit, low, high, {}, &curveLimit);
    } else {
        // Of the lines and arcs that the part meets, one it crosses: where
        // the two cross inside both, not where an end of one lies on the
        // other (the tool standing on a wall).
        for (size_t from = low; from <= high && near == ToolReach::none;) {
            const size_t c = nearerOutside(shape, limit, from, high, excluded, nullptr);
            if (c == ToolReach::none)
                break;
            const PlaneCrossings x = crossingsOf(shape, contourShapes_[c]);
            for (int j = 0; j < x.count; ++j)
                if (x.t[j] > x.tRounding[j] && x.t[j] < 1.0 - x.tRounding[j] && x.s[j] > x.sRounding[j] &&
                    x.s[j] < 1.0 - x.sRounding[j])
                    near = c;
            from = c + 1;
        }
    }
    if (near == ToolReach::none)
        return;
    // The least distance over the elements held.
    double distance = INFINITY;
    for (size_t c = low; c <= high; ++c) {
        if (contourShapes_[c].kind != PlaneShape::curve) {
            if (!isExcluded(c))
                distance = std::min(distance, shapeDistance(shape, contourShapes_[c]) * frameUnit_);
            continue;
        }
        const double d = curveDistanceTo(shape, c, 0.0) * frameUnit_;
        if (d < curveLimit(c))
            distance = std::min(distance, d);
    }
    char message[200];
    clearanceMessage(message, sizeof message, radius, distance);
    throw ExceptionRuntime(message, pieceGeo(p).source);
}

// The programmed curves whose offset piece p meets along the path (the
// piece before or after it, or beyond a joining line, is a piece of the
// curve's offset), with the distance (machine lengths) of the meeting end
// of shape (p's part held) from the curve.
std::vector<std::pair<size_t, double>> Eliminator::curveMeetings(size_t p, const PlaneShape& shape) const {
    std::vector<std::pair<size_t, double>> meetings;
    if (curvePolygons_.empty())
        return meetings;
    const size_t count = pieces_.size();
    auto meet = [&](size_t q, bool forward, const Vec3& at) {
        if (pieces_[q].element == ToolReach::none) {
            if (forward ? q + 1 >= count : q == 0)
                return;
            q = forward ? q + 1 : q - 1;
        }
        // The element may have given its place to the piece cut of it,
        // which keeps its time.
        const size_t k = pieces_[q].element;
        if (k == ToolReach::none || shapes_[k].kind != PlaneShape::curve || pieceGeo(q).time.minor != 0.0)
            return;
        const size_t c = owner_[k];
        if (c >= contourShapes_.size() || contourShapes_[c].kind != PlaneShape::curve)
            return;
        PlaneShape point;
        point.kind = PlaneShape::line;
        point.from = point.to = at;
        meetings.emplace_back(c, curveDistanceTo(point, c, 0.0) * frameUnit_);
    };
    if (p > 0)
        meet(p - 1, false, flat(shape.from));
    if (p + 1 < count)
        meet(p + 1, true, flat(shape.to));
    return meetings;
}

// How near the offset of programmed curve c comes to it (machine lengths):
// taken through its control polygon, it may lie nearer than the radius.
double Eliminator::curveClearance(size_t c) const {
    if (const auto known = curveClearances_.find(c); known != curveClearances_.end())
        return known->second;
    const double radius = normal_.length() / frameUnit_;
    const std::span<const Vec3> offset = curveOffsets_.of(c);
    const double clearance =
        offset.empty() ? INFINITY : curvesDistance(offset, curvePolygons_.of(c), 1e-6 * radius) * frameUnit_;
    curveClearances_.emplace(c, clearance);
    return clearance;
}

// The least distance (plane frame) of shape from programmed curve c, to a
// millionth of the radius; where stopBelow (machine) is above 0, any
// distance below that once one is found.
double Eliminator::curveDistanceTo(const PlaneShape& shape, size_t c, double stopBelow) const {
    const double radius = normal_.length() / frameUnit_;
    return curveDistance(shape, curvePolygons_.of(c), 1e-6 * std::min(1.0, radius) * std::max(1.0, radius),
                         stopBelow / frameUnit_);
}

// The message of a path that comes within distance of the contour: the
// distance with as many digits as it takes to show it below the radius.
void clearanceMessage(char* message, size_t size, double radius, double distance) {
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(message, size, msgParallelClearance, radius, digits, distance);
        char shown[40];
        std::snprintf(shown, sizeof shown, "%.*g", digits, distance);
        if (std::strtod(shown, nullptr) < radius || !(distance < radius))
            return;
    }
}

} // namespace KwKesto::collision
