// The tool's reach of a programmed contour: distances in the plane from a
// point to the contour's lines and planar circles, the elements near a
// point found through a hierarchy of chords over the contour in its order.
#include "motion/ToolReach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "motion/PlaneDistance.h"

namespace KwKesto::collision {

namespace {

// What rounding may move a distance computed from coordinates of magnitude
// m, m times this: thousands of units in the last place, well above what
// the few operations of a distance and a bound summed over the levels of
// the hierarchy lose, and far below any reach.
constexpr double boundRounding = 0x1p-40;

double magnitude2(const Vec3& p) { return std::max(std::fabs(p.x), std::fabs(p.y)); }

// The larger of a bound and v; a v that is not a number bounds nothing.
double atLeast(double bound, double v) { return std::isnan(v) ? INFINITY : std::max(bound, v); }

} // namespace

ToolReach::ToolReach(const std::vector<PlaneShape>& shapes, const TransMatrix& toPlane, double radius, double unit,
                     const CurvePolygons* curves)
    : shapes_(shapes), toPlane_(toPlane), radius_(radius), unit_(unit), curves_(curves) {
    if (shapes_.empty())
        return;
    // Each bound from its two below: a point of theirs lies within a
    // child's spread of the child's chord, which lies as near the parent's
    // chord as the farther of its ends. An element's own bound is made
    // again where it is asked for.
    auto merged = [](const Bound* below, size_t count) {
        const Segment& first = below[0].chord;
        const Segment& last = below[count - 1].chord;
        Bound bound{segment(first.ax, first.ay, last.ax + last.ex, last.ay + last.ey), -1.0, -1.0, 0.0};
        for (size_t c = 0; c < count; ++c) {
            const Bound& child = below[c];
            bound.magnitude = atLeast(bound.magnitude, child.magnitude);
            if (child.spreadAll < 0.0)
                continue;
            const Segment& s = child.chord;
            const double ends =
                std::sqrt(std::max(distance2(bound.chord, s.ax, s.ay), distance2(bound.chord, s.ax + s.ex, s.ay + s.ey)));
            bound.spreadAll = atLeast(bound.spreadAll, child.spreadAll + ends);
            if (child.spread >= 0.0)
                bound.spread = atLeast(bound.spread, child.spread + ends);
        }
        return bound;
    };
    levels_.emplace_back();
    if (shapes_.size() < 2)
        return;
    levels_.emplace_back();
    levels_[1].reserve((shapes_.size() + 1) / 2);
    for (size_t j = 0; j < shapes_.size(); j += 2) {
        const Bound pair[2] = {leaf(j), j + 1 < shapes_.size() ? leaf(j + 1) : Bound{}};
        levels_[1].push_back(merged(pair, j + 1 < shapes_.size() ? 2 : 1));
    }
    while (levels_.back().size() > 1) {
        std::vector<Bound> level;
        const std::vector<Bound>& below = levels_.back();
        level.reserve((below.size() + 1) / 2);
        for (size_t j = 0; j < below.size(); j += 2)
            level.push_back(merged(&below[j], std::min<size_t>(2, below.size() - j)));
        levels_.push_back(std::move(level));
    }
}

ToolReach::Bound ToolReach::bound(size_t level, size_t index) const {
    return level > 0 ? levels_[level][index] : leaf(index);
}

size_t ToolReach::levelSize(size_t level) const { return level > 0 ? levels_[level].size() : shapes_.size(); }

ToolReach::Segment ToolReach::segment(double ax, double ay, double bx, double by) {
    const double ex = bx - ax, ey = by - ay, ee = ex * ex + ey * ey;
    return {ax, ay, ex, ey, ee > 0.0 ? 1.0 / ee : 0.0};
}

double ToolReach::distance2(const Segment& s, double x, double y) {
    const double px = x - s.ax, py = y - s.ay;
    const double t = std::clamp((px * s.ex + py * s.ey) * s.inverse, 0.0, 1.0);
    const double dx = px - t * s.ex, dy = py - t * s.ey;
    return dx * dx + dy * dy;
}

double ToolReach::segmentDistance(const Segment& a, const Segment& b) {
    const double bx = b.ax + b.ex, by = b.ay + b.ey;
    // Segments that cross meet.
    const double d1 = a.ex * (b.ay - a.ay) - a.ey * (b.ax - a.ax), d2 = a.ex * (by - a.ay) - a.ey * (bx - a.ax);
    const double d3 = b.ex * (a.ay - b.ay) - b.ey * (a.ax - b.ax),
                 d4 = b.ex * (a.ay + a.ey - b.ay) - b.ey * (a.ax + a.ex - b.ax);
    if (((d1 < 0.0 && d2 > 0.0) || (d1 > 0.0 && d2 < 0.0)) && ((d3 < 0.0 && d4 > 0.0) || (d3 > 0.0 && d4 < 0.0)))
        return 0.0;
    return std::sqrt(std::min({distance2(a, b.ax, b.ay), distance2(a, bx, by), distance2(b, a.ax, a.ay),
                               distance2(b, a.ax + a.ex, a.ay + a.ey)}));
}

// An element's bound. A line lies on its chord. An arc of less than a half
// turn lies within its sagitta of the chord to where its circle ends it,
// and that chord within the distance of that end from the element's end;
// a wider one within its diameter of its start. A point's distance takes
// the circle up to 1e-6 radians before the start for the arc (see
// circleParameter): within as many radii of the start.
ToolReach::Bound ToolReach::shapeBound(const PlaneShape& shape) {
    Bound bound{segment(shape.from.x, shape.from.y, shape.to.x, shape.to.y), -1.0, -1.0, 0.0};
    if (shape.kind == PlaneShape::curve)
        return bound;
    bound.magnitude = atLeast(magnitude2(shape.from), magnitude2(shape.to));
    bound.spread = 0.0;
    if (shape.kind == PlaneShape::circle) {
        const double r = length2(shape.from - shape.center), sweep = std::fabs(shape.angle);
        double spread = 2.0 * r;
        if (sweep < std::numbers::pi) {
            const Vec3 centre = flat(shape.center), arm = flat(shape.from) - centre;
            const double c = std::cos(shape.angle), s = std::sin(shape.angle);
            const Vec3 end = centre + Vec3{arm.x * c - arm.y * s, arm.x * s + arm.y * c, 0.0};
            const double sine = std::sin(sweep / 4.0);
            spread = 2.0 * r * sine * sine + length2(end - shape.to);
        }
        bound.spread = atLeast(0.0, spread + 1e-6 * r);
        bound.magnitude = atLeast(bound.magnitude, magnitude2(shape.center) + r);
    }
    bound.spreadAll = bound.spread;
    return bound;
}

// The bound of element index; a curve's from its control polygon, which
// holds it, its chord from the polygon's first point to its last.
ToolReach::Bound ToolReach::leaf(size_t index) const {
    const PlaneShape& shape = shapes_[index];
    if (shape.kind != PlaneShape::curve || !curves_)
        return shapeBound(shape);
    const std::span<const Vec3> polygon = curves_->of(index);
    Bound bound = shapeBound(shape);
    if (polygon.size() < 2)
        return bound;
    bound.chord = segment(polygon.front().x, polygon.front().y, polygon.back().x, polygon.back().y);
    for (const Vec3& q : polygon)
        bound.magnitude = atLeast(bound.magnitude, magnitude2(q));
    bound.spreadAll = atLeast(0.0, curveSpread(polygon));
    return bound;
}

// Depth first from the whole contour, the nearer of two runs first; each
// level leaves at most one run waiting. The elements of a run not passed
// are taken by leaf without a gap of their own.
template <class Gap, class Leaf>
bool ToolReach::nearestFirst(const Gap& gap, const Leaf& leaf) const {
    const size_t n = shapes_.size();
    if (n < 2)
        return n == 1 && leaf(size_t(0));
    struct Visit {
        size_t level, index;
    };
    std::array<Visit, 130> stack;
    size_t top = 0;
    if (!(gap(levels_.size() - 1, size_t(0)) > 0.0))
        stack[top++] = {levels_.size() - 1, 0};
    while (top > 0) {
        const Visit v = stack[--top];
        const size_t a = 2 * v.index, b = std::min(a + 1, levelSize(v.level - 1) - 1);
        if (v.level == 1) {
            if (leaf(a) || (b != a && leaf(b)))
                return true;
            continue;
        }
        double ga = gap(v.level - 1, a), gb = b != a ? gap(v.level - 1, b) : INFINITY;
        Visit first{v.level - 1, a}, second{v.level - 1, b};
        if (gb < ga) {
            std::swap(first, second);
            std::swap(ga, gb);
        }
        if (!(gb > 0.0))
            stack[top++] = second;
        if (!(ga > 0.0))
            stack[top++] = first;
    }
    return false;
}

// Depth first from the whole contour, in order; each level leaves at most
// one run waiting. An element is taken where its own gap is not above 0.
template <class Gap, class Leaf>
void ToolReach::eachWithin(const Gap& gap, const Leaf& leaf) const {
    if (shapes_.empty())
        return;
    struct Visit {
        size_t level, index;
    };
    std::array<Visit, 130> stack;
    size_t top = 0;
    stack[top++] = {levels_.size() - 1, 0};
    while (top > 0) {
        const Visit v = stack[--top];
        if (gap(v.level, v.index) > 0.0)
            continue;
        if (v.level == 0) {
            leaf(v.index);
            continue;
        }
        const size_t a = 2 * v.index;
        if (a + 1 < levelSize(v.level - 1))
            stack[top++] = {v.level - 1, a + 1};
        stack[top++] = {v.level - 1, a};
    }
}

bool ToolReach::inReach(const Vec3& p, double slack, bool touching, size_t near) const {
    const double margin = std::max(slack, placeRounding * std::max(vec3LargestMagnitude(p), radius_));
    const Vec3 q = toPlane_.transformPoint(p);
    int atRadius = 0;
    // The reach in the frame, a little more than the radius and margin.
    const double reach = (radius_ + margin) / unit_ * (1.0 + 1e-9);
    // Squared distances in the frame well inside or well beyond the reach
    // decide as the distances do; between them the distance decides.
    const double inside = (radius_ - margin) / unit_, beyond = reach * (1.0 + 1e-9);
    const double surelyIn = inside > 0.0 ? inside * inside * (1.0 - 1e-9) : 0.0, surelyOut = beyond * beyond;
    auto test = [&](size_t c) {
        const PlaneShape& shape = shapes_[c];
        if (shape.kind == PlaneShape::curve)
            return false;
        if (shape.kind == PlaneShape::line) {
            const double d2 = distance2(segment(shape.from.x, shape.from.y, shape.to.x, shape.to.y), q.x, q.y);
            if (d2 > surelyOut)
                return false;
            if (d2 < surelyIn)
                return true;
        }
        const double d = pointShapeDistance(q, shape) * unit_;
        return d < radius_ - margin || (touching && d <= radius_ + margin && ++atRadius == 2);
    };
    const size_t n = shapes_.size();
    size_t nearFrom = 1, nearTo = 0;
    if (near < n) {
        nearFrom = near > 2 ? near - 2 : 0;
        nearTo = std::min(near + 2, n - 1);
        for (size_t c = nearFrom; c <= nearTo; ++c)
            if (test(c))
                return true;
    }
    // By how much the elements of a bound lie beyond the distance that
    // decides (where touching, the radius and margin; else the radius less
    // the margin) at the least, less the rounding of that and of their own
    // distances: above 0, none of them can decide; not a number, unknown.
    const double limit = (touching ? radius_ + margin : radius_ - margin) / unit_;
    const double scale = std::max({std::fabs(q.x), std::fabs(q.y), std::fabs(limit)});
    auto gap = [&](size_t level, size_t index) -> double {
        const Bound b = bound(level, index);
        if (b.spread < 0.0)
            return INFINITY;
        const double d2 = distance2(b.chord, q.x, q.y);
        return d2 < INFINITY ? std::sqrt(d2) - b.spread - limit - boundRounding * std::max(b.magnitude, scale) : NAN;
    };
    return nearestFirst(gap, [&](size_t c) { return (c < nearFrom || c > nearTo) && test(c); });
}

// Depth first through the runs that hold an element of first..last, the
// nearer run first; a run whose chord lies further from the piece's chord
// than distance by more than their spreads and the rounding holds no
// element nearer. The elements themselves by their exact distance.
size_t ToolReach::nearerThan(const PlaneShape& shape, double distance, size_t first, size_t last,
                             const std::function<double(size_t)>* curveLimit) const {
    const size_t n = shapes_.size();
    const bool curves = curveLimit != nullptr;
    if (n == 0 || first > last || first >= n || shape.kind == PlaneShape::curve || (curves && !curves_))
        return none;
    last = std::min(last, n - 1);
    const Bound piece = shapeBound(shape);
    const double limit = distance / unit_;
    const double scale = std::max(piece.magnitude, std::fabs(limit));
    // Runs that hold no element of first..last are passed.
    auto gap = [&](size_t level, size_t index) -> double {
        if ((index << level) > last || ((index + 1) << level) - 1 < first)
            return INFINITY;
        const Bound b = bound(level, index);
        const double spread = curves ? b.spreadAll : b.spread;
        if (spread < 0.0)
            return INFINITY;
        const double d = segmentDistance(b.chord, piece.chord);
        return d - spread - piece.spread - limit - boundRounding * std::max(b.magnitude, scale);
    };
    // A curve is measured to a millionth of the distance that decides.
    const double precision = 1e-6 * std::max(limit, boundRounding * scale);
    size_t found = none;
    nearestFirst(gap, [&](size_t c) {
        if (c < first || c > last || (shapes_[c].kind == PlaneShape::curve) != curves)
            return false;
        const double decides = curves ? std::min(distance, (*curveLimit)(c)) : distance;
        const double d = curves ? curveDistance(shape, curves_->of(c), precision, decides / unit_)
                                : shapeDistance(shape, shapes_[c]);
        if (!(d * unit_ < decides))
            return false;
        found = c;
        return true;
    });
    return found;
}

std::vector<size_t> ToolReach::near(const Vec3& p, double distance) const {
    std::vector<size_t> found;
    const Vec3 q = flat(p);
    auto gap = [&](size_t level, size_t index) -> double {
        const Bound b = bound(level, index);
        if (b.spread < 0.0)
            return INFINITY;
        const double d2 = distance2(b.chord, q.x, q.y);
        return std::sqrt(d2) - b.spread - distance - boundRounding * std::max(b.magnitude, std::fabs(distance));
    };
    eachWithin(gap, [&](size_t c) {
        if (shapes_[c].kind != PlaneShape::curve && pointShapeDistance(q, shapes_[c]) < distance)
            found.push_back(c);
    });
    return found;
}

void ToolReach::meeting(size_t first, double distance, std::vector<size_t>& found) const {
    found.clear();
    if (first + 1 >= shapes_.size() || shapes_[first].kind == PlaneShape::curve)
        return;
    const Bound own = shapeBound(shapes_[first]);
    // Runs that end at first or before are passed.
    auto gap = [&](size_t level, size_t index) -> double {
        if (((index + 1) << level) - 1 <= first)
            return INFINITY;
        const Bound b = bound(level, index);
        if (b.spread < 0.0)
            return INFINITY;
        return segmentDistance(b.chord, own.chord) - b.spread - own.spread - distance -
               boundRounding * std::max(b.magnitude, own.magnitude);
    };
    eachWithin(gap, [&](size_t c) {
        if (shapes_[c].kind != PlaneShape::curve && shapeDistance(shapes_[first], shapes_[c]) <= distance)
            found.push_back(c);
    });
}

} // namespace KwKesto::collision
