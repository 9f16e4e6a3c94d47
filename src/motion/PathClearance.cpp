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
// the tool's reach of it.
std::pair<size_t, size_t> Eliminator::tangentArcs(size_t c) const {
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
    if (first > 0) {
        const auto [a, b, w] = run(first - 1);
        if (s[first - 1].kind == PlaneShape::circle && (w || tangentJunction(s[first - 1], s[first])))
            first = w && a > 0 ? a - 1 : a;
    }
    if (last + 1 < count) {
        const auto [a, b, w] = run(last + 1);
        if (s[last + 1].kind == PlaneShape::circle && (w || tangentJunction(s[last], s[last + 1])))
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
    auto turns = [&](const PlaneShape& before, const PlaneShape& after) {
        const Vec3 in = planeTangent(before, true), out = planeTangent(after, false);
        return !(std::fabs(turnSine(in, out)) <= 1e-9 && in.dot(out) > 0.0);
    };
    if (closed_ && turns(contourShapes_.back(), contourShapes_.front()))
        return true;
    // The corners at the ends of the side entered or left.
    auto near = [&](size_t v) {
        return v > 0 && v < count && turns(contourShapes_[v - 1], contourShapes_[v]) &&
               length2(flat(contourShapes_[v].from) - point) <= radius * (1.0 + 1e-6);
    };
    return near(atStart ? 1 : count - 1) || (closed_ && near(atStart ? count - 1 : 1));
}

void Eliminator::clearanceCheck() {
    const size_t count = pieces_.size();
    if (count == 0 || contourShapes_.empty())
        return;
    const double radius = normal_.length();
    // Offsets lie at the radius up to the rounding of their construction;
    // an arc as wide as the tool, up to a millionth of it, is a point.
    const double slack = 2e-6 * std::min(1.0, radius);
    auto tolerance = [&](const Geo& geo) {
        return std::max(slack, placeRounding * std::max({vec3LargestMagnitude(geo.from.xyz()),
                                                         vec3LargestMagnitude(geo.to.xyz()), radius}));
    };
    auto within = [&](const Vec3& p, double tol) { return reach_->inReach(p, tol); };
    // The stubs, where the path starts or ends within the tool's reach:
    // [0, entryPiece) whole and entryPiece up to entryAt; exitPiece from
    // exitAt and (exitPiece, count) whole.
    size_t entryPiece = 0, exitPiece = count;
    double entryAt = 0.0, exitAt = 1.0;
    constexpr int samples = 64;
    {
        size_t p = 0;
        // After a move along the normal the joins at the first corner stay
        // where they are (in the air after a retract).
        if (place_.afterMove)
            while (p < count && pieces_[p].element != ToolReach::none && pieceGeo(p).time.minor != 0.0)
                ++p;
        if (p > 0 || (within(pieceGeo(0).from.xyz(), tolerance(pieceGeo(0))) && nearCorner(true))) {
            for (; p < count; ++p) {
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
    }
    if (entryPiece < count && within(pieceGeo(count - 1).to.xyz(), tolerance(pieceGeo(count - 1))) &&
        nearCorner(false)) {
        size_t p = count;
        while (p-- > entryPiece) {
            const Geo& geo = pieceGeo(p);
            int k = samples;
            while (k >= 0 && within(geo.pointAt(double(k) / samples), tolerance(geo)))
                --k;
            if (k >= 0) {
                exitAt = double(k) / samples;
                break;
            }
        }
        exitPiece = p;
    }
    // All of it a stub (exitPiece before the first piece): nothing held.
    if (entryPiece >= count || exitPiece >= count + 1)
        return;
    // The programmed elements each element was compared with: those of the
    // elements of its window and of the windows that reach it.
    const size_t last = contourShapes_.size() - 1;
    for (size_t p = entryPiece; p < count && p <= exitPiece; ++p) {
        const Piece& piece = pieces_[p];
        size_t element = piece.element;
        // A joining line is compared as the piece it leads to.
        if (element == ToolReach::none) {
            if (p + 1 >= count || pieces_[p + 1].element == ToolReach::none)
                continue;
            element = pieces_[p + 1].element;
        }
        double t0 = 0.0, t1 = 1.0;
        if (p == entryPiece)
            t0 = entryAt;
        if (p == exitPiece)
            t1 = exitAt;
        if (!(t1 > t0))
            continue;
        PlaneShape shape = pieceShape(p);
        if (t0 > 0.0 || t1 < 1.0)
            shape = shapePiece(shape, t0, t1);
        const auto [from, to] = windowOf(element);
        const size_t lo = std::min(owner_[from], last);
        const size_t hi = std::min(owner_[to], last);
        const Geo& geo = pieceGeo(p);
        double tol = tolerance(geo);
        // A joining line stands for the crossing it joins, which lies on
        // both pieces: it may come as much nearer as it is long in the
        // plane (the narrowing of a searched crossing).
        if (piece.element == ToolReach::none)
            tol += length2(shape.to - shape.from) * frameUnit_;
        // Its own programmed element, and those it meets along a tangent
        // as arcs, apart from the rest of the range.
        const size_t own = std::min(owner_[element], last);
        const auto [tangentFirst, tangentLast] = tangentArcs(own);
        size_t near = ToolReach::none;
        const size_t low = std::min(lo, hi), high = std::max(lo, hi);
        if (tangentFirst > low)
            near = reach_->nearerThan(shape, radius - tol, low, std::min(high, tangentFirst - 1));
        if (near == ToolReach::none && own >= low && own <= high)
            near = reach_->nearerThan(shape, radius - tol, own, own);
        if (near == ToolReach::none && tangentLast < high)
            near = reach_->nearerThan(shape, radius - tol, std::max(low, tangentLast + 1), high);
        if (near == ToolReach::none)
            continue;
        // The least distance over the elements compared.
        double distance = INFINITY;
        for (size_t c = low; c <= high; ++c)
            if (c == own || c < tangentFirst || c > tangentLast)
                distance = std::min(distance, shapeDistance(shape, contourShapes_[c]) * frameUnit_);
        char message[200];
        std::snprintf(message, sizeof message, msgParallelClearance, radius, distance);
        throw ExceptionRuntime(message, geo.source);
    }
}

} // namespace KwKesto::collision
