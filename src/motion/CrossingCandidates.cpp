// Candidates of the collision walk: the elements whose boxes in the plane
// lie near an element's, found through a hierarchy of boxes over the window.
#include "motion/CrossingCandidates.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace KwKesto::collision {

CrossingCandidates::CrossingCandidates(const std::vector<PlaneShape>& shapes) : shapes_(shapes) {
    if (shapes.size() < 2)
        return;
    // The boxes of pairs of elements first; an element's own box is made
    // again where it is asked for.
    auto merged = [](Box b, const Box& c) {
        // Not a number spreads: such a box is near everything.
        auto low = [](double u, double v) { return std::isnan(v) ? v : std::min(u, v); };
        auto high = [](double u, double v) { return std::isnan(v) ? v : std::max(u, v); };
        return Box{low(b.x0, c.x0),           low(b.y0, c.y0),           high(b.x1, c.x1),
                   high(b.y1, c.y1),          high(b.magnitude, c.magnitude), high(b.radius, c.radius),
                   high(b.length, c.length)};
    };
    levels_.emplace_back();
    levels_.emplace_back();
    levels_[1].reserve((shapes.size() + 1) / 2);
    for (size_t j = 0; j < shapes.size(); j += 2)
        levels_[1].push_back(j + 1 < shapes.size() ? merged(leafBox(j), leafBox(j + 1)) : leafBox(j));
    while (levels_.back().size() > 1) {
        std::vector<Box> level;
        const std::vector<Box>& below = levels_.back();
        level.reserve((below.size() + 1) / 2);
        for (size_t j = 0; j < below.size(); j += 2)
            level.push_back(j + 1 < below.size() ? merged(below[j], below[j + 1]) : below[j]);
        levels_.push_back(std::move(level));
    }
}

// The box of element i: the last one, searched beyond its shape too, is
// near everything.
CrossingCandidates::Box CrossingCandidates::leafBox(size_t i) const {
    if (i + 1 == shapes_.size())
        return {-INFINITY, -INFINITY, INFINITY, INFINITY, INFINITY, INFINITY, INFINITY};
    return box(shapes_[i]);
}

// A line's box, an arc's (its ends, where its circle ends it, and the
// circle's extremes that its sweep passes) and a curve's: everywhere, as
// the curve search has no closed form to bound.
CrossingCandidates::Box CrossingCandidates::box(const PlaneShape& shape) {
    if (shape.kind == PlaneShape::curve)
        return {-INFINITY, -INFINITY, INFINITY, INFINITY, INFINITY, INFINITY, INFINITY};
    Box b{std::min(shape.from.x, shape.to.x), std::min(shape.from.y, shape.to.y), std::max(shape.from.x, shape.to.x),
          std::max(shape.from.y, shape.to.y), planeMagnitude({shape.from, shape.to}), 0.0, 0.0};
    if (shape.kind == PlaneShape::line) {
        b.length = length2(shape.to - shape.from);
        return b;
    }
    auto add = [&b](double x, double y) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
    };
    const double r = length2(shape.from - shape.center), sweep = std::fabs(shape.angle);
    const double start = std::atan2(shape.from.y - shape.center.y, shape.from.x - shape.center.x);
    const double end = start + shape.angle;
    add(shape.center.x + r * std::cos(end), shape.center.y + r * std::sin(end));
    for (int quarter = 0; quarter < 4; ++quarter) {
        const double at = quarter * twoPi / 4.0;
        double turn = std::remainder((shape.angle < 0.0 ? start - at : at - start), twoPi);
        if (turn < 0.0)
            turn += twoPi;
        if (turn <= sweep)
            add(shape.center.x + r * std::cos(at), shape.center.y + r * std::sin(at));
    }
    b.magnitude = std::max(b.magnitude, planeMagnitude({shape.center}));
    b.radius = r;
    return b;
}

// Whether the boxes lie further apart than a crossing or touch of their
// shapes can lie off them. The closed forms take a parameter within its
// rounding of an end onto it: of lines, which cross at a sine above 1e-5
// (or a determinant above 0.00001), up to 1.4e-9 of the magnitude times
// the larger of 1 and the product of their lengths; of a circle, within
// about 2.4e-7 of the larger of the magnitude and its radius, and up to
// 1e-6 radians before its start (circleParameter); arcs of one circle lie
// up to 1e-7 of the radius apart. Bounds ten times those and more keep the
// rounding of the boxes and of the forms' points below them.
bool CrossingCandidates::apart(const Box& a, const Box& b) {
    const double magnitude = std::max(a.magnitude, b.magnitude);
    const double grow = 1e-5 * (magnitude + a.radius + b.radius) + 1e-8 * magnitude * a.length * b.length;
    return std::max(b.x0 - a.x1, a.x0 - b.x1) > grow || std::max(b.y0 - a.y1, a.y0 - b.y1) > grow;
}

const std::vector<size_t>& CrossingCandidates::of(size_t i, size_t end) const {
    found_.clear();
    if (shapes_.size() < 2)
        return found_;
    const Box own = leafBox(i);
    // In order: the lower half of a run first; each level leaves at most
    // one run waiting.
    struct Run {
        size_t level, index;
    };
    std::array<Run, 130> stack;
    size_t top = 0;
    stack[top++] = {levels_.size() - 1, 0};
    while (top > 0) {
        const Run run = stack[--top];
        const size_t first = run.index << run.level, last = ((run.index + 1) << run.level) - 1;
        if (last <= i || first >= end || apart(own, run.level > 0 ? levels_[run.level][run.index] : leafBox(run.index)))
            continue;
        if (run.level == 0) {
            found_.push_back(run.index);
            continue;
        }
        if (2 * run.index + 1 < (run.level > 1 ? levels_[run.level - 1].size() : shapes_.size()))
            stack[top++] = {run.level - 1, 2 * run.index + 1};
        stack[top++] = {run.level - 1, 2 * run.index};
    }
    return found_;
}

} // namespace KwKesto::collision
