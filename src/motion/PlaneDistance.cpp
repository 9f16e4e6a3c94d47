// Least distances between lines and arcs in the plane: the distance of two
// shapes is 0 where they meet, else it is taken at a pair of points each at
// an end of its shape or where the connecting line stands square on both
// (through an arc's centre, and square on a line), so the least of those
// pairs is the least distance.
#include "motion/PlaneDistance.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace KwKesto::collision {

namespace {

Vec3 turnedAbout(const Vec3& p, const Vec3& centre, double angle) {
    const Vec3 arm = flat(p) - flat(centre);
    const double c = std::cos(angle), s = std::sin(angle);
    return flat(centre) + Vec3{arm.x * c - arm.y * s, arm.x * s + arm.y * c, 0.0};
}

double arcRadius(const PlaneShape& arc) { return length2(arc.from - arc.center); }

// Whether the direction of p from the arc's centre lies within its sweep.
bool onArc(const Vec3& p, const PlaneShape& arc) {
    if (!(std::fabs(arc.angle) < twoPi))
        return true;
    return unitInterval(circleParameter(p, arc.center, arc.from, arc.angle));
}

double pointLine(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 q = flat(p), from = flat(a), e = flat(b) - from;
    const double ee = e.dot(e);
    const double t = ee > 0.0 ? std::clamp((q - from).dot(e) / ee, 0.0, 1.0) : 0.0;
    return length2(q - (from + t * e));
}

double pointArc(const Vec3& p, const PlaneShape& arc) {
    if (onArc(p, arc))
        return std::fabs(length2(p - arc.center) - arcRadius(arc));
    return std::min(length2(p - arc.to), length2(p - arc.from));
}

double lineLine(const PlaneShape& a, const PlaneShape& b) {
    const Vec3 p = flat(a.from), q = flat(a.to), u = flat(b.from), v = flat(b.to);
    const double d1 = cross2(q - p, u - p), d2 = cross2(q - p, v - p);
    const double d3 = cross2(v - u, p - u), d4 = cross2(v - u, q - u);
    // Lines that cross meet; lines on one line meet where an end of one
    // lies on the other, which the ends below find.
    if (((d1 <= 0.0 && d2 >= 0.0) || (d1 >= 0.0 && d2 <= 0.0)) &&
        ((d3 <= 0.0 && d4 >= 0.0) || (d3 >= 0.0 && d4 <= 0.0)) && !(d1 == 0.0 && d2 == 0.0))
        return 0.0;
    return std::min({pointLine(p, u, v), pointLine(q, u, v), pointLine(u, p, q), pointLine(v, p, q)});
}

double lineArc(const PlaneShape& line, const PlaneShape& arc) {
    double least = std::min({pointArc(line.from, arc), pointArc(line.to, arc), pointLine(arc.from, line.from, line.to),
                             pointLine(arc.to, line.from, line.to)});
    const Vec3 a = flat(line.from), e = flat(line.to) - a, c = flat(arc.center);
    const double ee = e.dot(e), r = arcRadius(arc);
    if (!(ee > 0.0))
        return least;
    const double s = (c - a).dot(e) / ee;
    const Vec3 foot = a + s * e;
    const double h = length2(c - foot);
    if (h < r) {
        // The line's crossings with the circle.
        const double half = std::sqrt((r - h) * (r + h)) / std::sqrt(ee);
        for (const double at : {s - half, s + half})
            if (unitInterval(at) && onArc(a + at * e, arc))
                return 0.0;
    } else if (h > 0.0 && unitInterval(s)) {
        // The circle's point nearest the line, square above the foot.
        if (onArc(c + (foot - c) * (r / h), arc))
            least = std::min(least, h - r);
    }
    return least;
}

double arcArc(const PlaneShape& a, const PlaneShape& b) {
    double least = std::min({pointArc(a.from, b), pointArc(a.to, b), pointArc(b.from, a), pointArc(b.to, a)});
    const Vec3 c1 = flat(a.center), c2 = flat(b.center);
    const double r1 = arcRadius(a), r2 = arcRadius(b), d = length2(c2 - c1);
    // Concentric arcs are nearest at an end of one of them.
    if (!(d > 0.0))
        return least;
    const Vec3 u = (c2 - c1) / d;
    if (d <= r1 + r2 && d >= std::fabs(r1 - r2)) {
        const double g = (d * d + (r1 - r2) * (r1 + r2)) / (2.0 * d);
        const double h = std::sqrt(std::max(0.0, (r1 - g) * (r1 + g)));
        for (const double side : {1.0, -1.0}) {
            const Vec3 x = c1 + g * u + side * h * Vec3{-u.y, u.x, 0.0};
            if (onArc(x, a) && onArc(x, b))
                return 0.0;
        }
    }
    // Points on the line of the centres.
    for (const double s1 : {1.0, -1.0})
        for (const double s2 : {1.0, -1.0}) {
            const Vec3 p = c1 + s1 * r1 * u, q = c2 + s2 * r2 * u;
            if (onArc(p, a) && onArc(q, b))
                least = std::min(least, length2(q - p));
        }
    return least;
}

} // namespace

double pointShapeDistance(const Vec3& p, const PlaneShape& shape) {
    if (shape.kind == PlaneShape::line)
        return pointLine(p, shape.from, shape.to);
    if (shape.kind == PlaneShape::circle)
        return pointArc(p, shape);
    return INFINITY;
}

double shapeDistance(const PlaneShape& a, const PlaneShape& b) {
    if (a.kind == PlaneShape::curve || b.kind == PlaneShape::curve)
        return INFINITY;
    if (a.kind == PlaneShape::line && b.kind == PlaneShape::line)
        return lineLine(a, b);
    if (a.kind == PlaneShape::line)
        return lineArc(a, b);
    if (b.kind == PlaneShape::line)
        return lineArc(b, a);
    return arcArc(a, b);
}

PlaneShape shapePiece(const PlaneShape& shape, double t0, double t1) {
    PlaneShape piece = shape;
    if (shape.kind == PlaneShape::line) {
        const Vec3 e = shape.to - shape.from;
        piece.from = t0 > 0.0 ? shape.from + t0 * e : shape.from;
        piece.to = t1 < 1.0 ? shape.from + t1 * e : shape.to;
    } else if (shape.kind == PlaneShape::circle) {
        piece.from = t0 > 0.0 ? turnedAbout(shape.from, shape.center, shape.angle * t0) : shape.from;
        piece.to = t1 < 1.0 ? turnedAbout(shape.from, shape.center, shape.angle * t1) : shape.to;
        piece.angle = shape.angle * (t1 - t0);
    }
    return piece;
}

void CurvePolygons::add(size_t index, std::span<const Vec3> polygon) {
    if (starts_.empty())
        starts_.push_back(0);
    indices_.push_back(index);
    points_.insert(points_.end(), polygon.begin(), polygon.end());
    starts_.push_back(points_.size());
}

std::span<const Vec3> CurvePolygons::of(size_t index) const {
    const auto at = std::lower_bound(indices_.begin(), indices_.end(), index);
    if (at == indices_.end() || *at != index)
        return {};
    const size_t k = static_cast<size_t>(at - indices_.begin());
    return std::span<const Vec3>(points_.data() + starts_[k], starts_[k + 1] - starts_[k]);
}

double curveSpread(std::span<const Vec3> polygon) {
    double spread = 0.0;
    for (size_t i = 1; i + 1 < polygon.size(); ++i)
        spread = std::max(spread, pointLine(polygon[i], polygon.front(), polygon.back()));
    return spread;
}

namespace {

// Cubic and quintic curves: at most six control points.
constexpr size_t mostPoints = 6;
using Polygon = std::array<Vec3, mostPoints>;

// The halves of the curve of the m points q, split at its middle (de
// Casteljau): the left half's points are the first of each row, the
// right half's the last, in reverse.
void halves(const Polygon& q, size_t m, Polygon& left, Polygon& right) {
    Polygon row = q;
    left[0] = row[0];
    right[m - 1] = row[m - 1];
    for (size_t level = 1; level < m; ++level) {
        for (size_t i = 0; i + level < m; ++i)
            row[i] = (row[i] + row[i + 1]) * 0.5;
        left[level] = row[0];
        right[m - 1 - level] = row[m - 1 - level];
    }
}

bool polygonOf(std::span<const Vec3> polygon, Polygon& q) {
    if (polygon.size() < 2 || polygon.size() > mostPoints)
        return false;
    for (size_t i = 0; i < polygon.size(); ++i)
        q[i] = flat(polygon[i]);
    return true;
}

PlaneShape chordOf(const Polygon& q, size_t m) {
    PlaneShape chord;
    chord.kind = PlaneShape::line;
    chord.from = q[0];
    chord.to = q[m - 1];
    return chord;
}

} // namespace

double curveDistance(const PlaneShape& shape, std::span<const Vec3> polygon, double precision, double stopBelow) {
    Polygon whole{};
    if (!polygonOf(polygon, whole) || shape.kind == PlaneShape::curve)
        return INFINITY;
    const size_t m = polygon.size();
    struct Piece {
        Polygon q;
        int depth;
    };
    // Depth first, each split leaving one half waiting: a stack of the
    // depth limit's size.
    constexpr int deepest = 60;
    std::array<Piece, deepest + 2> stack;
    size_t top = 0;
    stack[top++] = {whole, 0};
    double least = std::min(pointShapeDistance(whole[0], shape), pointShapeDistance(whole[m - 1], shape));
    while (top > 0 && !(least < stopBelow)) {
        const Piece piece = stack[--top];
        const double spread = curveSpread(std::span<const Vec3>(piece.q.data(), m));
        const double across = shapeDistance(shape, chordOf(piece.q, m));
        const double lower = across - spread;
        // No point of the piece comes nearer than what was found (or than
        // stopBelow, where the search ends below it).
        if (!(lower < least - precision) || (stopBelow > 0.0 && !(lower < stopBelow)))
            continue;
        // A piece this flat runs along its chord within its spread: its
        // least distance lies within that of the chord's.
        if (!(spread > precision / 2.0) || piece.depth >= deepest) {
            least = std::min(least, across);
            continue;
        }
        Piece left{{}, piece.depth + 1}, right{{}, piece.depth + 1};
        halves(piece.q, m, left.q, right.q);
        least = std::min(least, pointShapeDistance(left.q[m - 1], shape));
        stack[top++] = right;
        stack[top++] = left;
    }
    return least;
}

double curvesDistance(std::span<const Vec3> a, std::span<const Vec3> b, double precision) {
    Polygon wholeA{}, wholeB{};
    if (!polygonOf(a, wholeA) || !polygonOf(b, wholeB))
        return INFINITY;
    const size_t ma = a.size(), mb = b.size();
    struct Pair {
        Polygon p, q;
        double lower;
        int depth;
    };
    auto endsDistance = [&](const Polygon& p, const Polygon& q) {
        double d = INFINITY;
        for (const Vec3& x : {p[0], p[ma - 1]})
            for (const Vec3& y : {q[0], q[mb - 1]})
                d = std::min(d, length2(x - y));
        return d;
    };
    auto lowerOf = [&](const Polygon& p, const Polygon& q) {
        return shapeDistance(chordOf(p, ma), chordOf(q, mb)) - curveSpread(std::span<const Vec3>(p.data(), ma)) -
               curveSpread(std::span<const Vec3>(q.data(), mb));
    };
    // Depth first, the split piece's halves nearer first; each level keeps
    // at most one pair waiting per half.
    constexpr int deepest = 120;
    std::vector<Pair> stack;
    stack.reserve(2 * deepest + 4);
    double least = endsDistance(wholeA, wholeB);
    stack.push_back({wholeA, wholeB, lowerOf(wholeA, wholeB), 0});
    double unexamined = INFINITY;
    for (long examined = 0; !stack.empty(); ++examined) {
        const Pair pair = stack.back();
        stack.pop_back();
        if (!(pair.lower < least - precision))
            continue;
        if (examined > (1L << 20)) {
            unexamined = std::min(unexamined, pair.lower);
            continue;
        }
        const double spreadA = curveSpread(std::span<const Vec3>(pair.p.data(), ma));
        const double spreadB = curveSpread(std::span<const Vec3>(pair.q.data(), mb));
        if ((!(spreadA > precision / 4.0) && !(spreadB > precision / 4.0)) || pair.depth >= deepest) {
            least = std::min(least, shapeDistance(chordOf(pair.p, ma), chordOf(pair.q, mb)));
            continue;
        }
        Pair first = pair, second = pair;
        first.depth = second.depth = pair.depth + 1;
        if (spreadA >= spreadB) {
            halves(pair.p, ma, first.p, second.p);
            least = std::min(least, endsDistance(first.p, pair.q));
        } else {
            halves(pair.q, mb, first.q, second.q);
            least = std::min(least, endsDistance(pair.p, first.q));
        }
        first.lower = lowerOf(first.p, first.q);
        second.lower = lowerOf(second.p, second.q);
        if (first.lower < second.lower)
            std::swap(first, second);
        stack.push_back(first);
        stack.push_back(second);
    }
    return std::min(least, unexamined);
}

} // namespace KwKesto::collision
