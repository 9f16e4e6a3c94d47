// The tool's reach of a programmed contour: distances in the plane from a
// point to the contour's lines and planar circles, the elements near a
// point found through a hierarchy of chords over the contour in its order.
#include "motion/ToolReach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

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

ToolReach::ToolReach(const std::vector<PlaneShape>& shapes, const TransMatrix& toPlane, double radius, double unit)
    : shapes_(shapes), toPlane_(toPlane), radius_(radius), unit_(unit) {
    if (shapes_.empty())
        return;
    levels_.emplace_back();
    levels_[0].reserve(shapes_.size());
    for (const PlaneShape& shape : shapes_)
        levels_[0].push_back(leaf(shape));
    // Each bound from its two below: a point of theirs lies within a
    // child's spread of the child's chord, which lies as near the parent's
    // chord as the farther of its ends.
    while (levels_.back().size() > 1) {
        std::vector<Bound> level;
        const std::vector<Bound>& below = levels_.back();
        level.reserve((below.size() + 1) / 2);
        for (size_t j = 0; j < below.size(); j += 2) {
            const size_t end = std::min(j + 2, below.size());
            const Segment& first = below[j].chord;
            const Segment& last = below[end - 1].chord;
            Bound bound{segment(first.ax, first.ay, last.ax + last.ex, last.ay + last.ey), -1.0, 0.0};
            for (size_t c = j; c < end; ++c) {
                const Bound& child = below[c];
                bound.magnitude = atLeast(bound.magnitude, child.magnitude);
                if (child.spread < 0.0)
                    continue;
                const Segment& s = child.chord;
                const double ends =
                    std::max(distance2(bound.chord, s.ax, s.ay), distance2(bound.chord, s.ax + s.ex, s.ay + s.ey));
                bound.spread = atLeast(bound.spread, child.spread + std::sqrt(ends));
            }
            level.push_back(bound);
        }
        levels_.push_back(std::move(level));
    }
}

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

// An element's bound. A line lies on its chord. An arc of less than a half
// turn lies within its sagitta of the chord to where its circle ends it,
// and that chord within the distance of that end from the element's end;
// a wider one within its diameter of its start. frameDistance takes the
// circle up to 1e-6 radians before the start for the arc (see
// circleParameter): within as many radii of the start.
ToolReach::Bound ToolReach::leaf(const PlaneShape& shape) {
    Bound bound{segment(shape.from.x, shape.from.y, shape.to.x, shape.to.y), -1.0, 0.0};
    if (shape.kind == PlaneShape::curve)
        return bound;
    bound.magnitude = atLeast(magnitude2(shape.from), magnitude2(shape.to));
    bound.spread = 0.0;
    if (shape.kind != PlaneShape::circle)
        return bound;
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
    return bound;
}

double ToolReach::frameDistance(size_t c, const Vec3& point) const {
    const PlaneShape& shape = shapes_[c];
    const Vec3 q = flat(point);
    if (shape.kind == PlaneShape::line) {
        const Vec3 a = flat(shape.from), e = flat(shape.to) - a;
        const double ee = e.dot(e);
        const double t = ee > 0.0 ? std::clamp((q - a).dot(e) / ee, 0.0, 1.0) : 0.0;
        return (q - (a + t * e)).length() * unit_;
    }
    // Within the sweep the nearest point lies on the radius through p, else
    // at an end.
    const Vec3 centre = flat(shape.center);
    if (unitInterval(circleParameter(q, shape.center, shape.from, shape.angle)))
        return std::fabs((q - centre).length() - length2(shape.from - shape.center)) * unit_;
    return std::min(length2(q - shape.from), length2(q - shape.to)) * unit_;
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
            const double d2 = distance2(levels_[0][c].chord, q.x, q.y);
            if (d2 > surelyOut)
                return false;
            if (d2 < surelyIn)
                return true;
        }
        const double d = frameDistance(c, q);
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
    auto visit = [&](size_t c) { return (c < nearFrom || c > nearTo) && test(c); };
    if (n == 0)
        return false;
    if (n == 1)
        return visit(0);
    // By how much the elements of a bound lie beyond the distance that
    // decides (where touching, the radius and margin; else the radius less
    // the margin) at the least, less the rounding of that and of their own
    // distances: above 0, none of them can decide; not a number, unknown.
    const double limit = (touching ? radius_ + margin : radius_ - margin) / unit_;
    const double scale = std::max({std::fabs(q.x), std::fabs(q.y), std::fabs(limit)});
    auto gap = [&](const Bound& b) -> double {
        if (b.spread < 0.0)
            return INFINITY;
        const double d2 = distance2(b.chord, q.x, q.y);
        return d2 < INFINITY ? std::sqrt(d2) - b.spread - limit - boundRounding * std::max(b.magnitude, scale) : NAN;
    };
    // Depth first, the nearer bound first; each level leaves at most one
    // bound waiting.
    struct Visit {
        size_t level, index;
    };
    std::array<Visit, 130> stack;
    size_t top = 0;
    if (!(gap(levels_.back()[0]) > 0.0))
        stack[top++] = {levels_.size() - 1, 0};
    while (top > 0) {
        const Visit v = stack[--top];
        const std::vector<Bound>& below = levels_[v.level - 1];
        const size_t a = 2 * v.index, b = std::min(a + 1, below.size() - 1);
        if (v.level == 1) {
            if (visit(a) || (b != a && visit(b)))
                return true;
            continue;
        }
        double ga = gap(below[a]), gb = b != a ? gap(below[b]) : INFINITY;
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

} // namespace KwKesto::collision
