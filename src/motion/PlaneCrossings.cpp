// Crossings of lines and planar circles in closed form (line and line, line
// and circle, circle and circle) and the parameter of a point on an arc: a
// parameter within the rounding of its computation of an end lies on it,
// and coordinates beyond 2^200 are scaled down exactly first.
#include "motion/PlaneCrossings.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace KwKesto {

namespace collision {

namespace {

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

} // namespace

double planeMagnitude(std::initializer_list<Vec3> points) {
    double m = 0.0;
    for (const Vec3& p : points)
        m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return m;
}

double circleParameter(const Vec3& p, const Vec3& c, const Vec3& f, double a, double rounding) {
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

namespace {

// Counts the crossings whose parameters both lie in [0, 1]; a sole valid
// second crossing moves to the first place.
PlaneCrossings validFirst(PlaneCrossings x) {
    bool valid1 = unitInterval(x.t[0]) && unitInterval(x.s[0]);
    bool valid2 = unitInterval(x.t[1]) && unitInterval(x.s[1]);
    if (valid2 && !valid1) {
        x.point[0] = x.point[1];
        x.t[0] = x.t[1];
        x.s[0] = x.s[1];
        x.tRounding[0] = x.tRounding[1];
        x.sRounding[0] = x.sRounding[1];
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
    x.sRounding[0] = rounding * length2(b - a);
    x.s[0] = ontoEnds(cross2(b - a, p - a) / det, x.sRounding[0]);
    x.point[0] = a + x.t[0] * (b - a);
    x.count = unitInterval(x.t[0]) && unitInterval(x.s[0]);
    return x;
}

} // namespace

PlaneCrossings intersectLineLine(const Vec3& a, const Vec3& b, const Vec3& p, const Vec3& q) {
    const double scale = closedFormScale({a, b, p, q});
    if (scale == 1.0) [[likely]]
        return lineLineCrossing(a, b, p, q, 0.00001);
    // The determinant is an area: the bound is taken down with it.
    return scaledBack(lineLineCrossing(a / scale, b / scale, p / scale, q / scale, 0.00001 / scale / scale), scale);
}

bool sameCircle(const Vec3& c1, const Vec3& f1, const Vec3& c2, const Vec3& f2) {
    const double scale = closedFormScale({c1, f1, c2, f2});
    if (scale != 1.0) [[unlikely]]
        return sameCircle(c1 / scale, f1 / scale, c2 / scale, f2 / scale);
    const double r1 = length2(f1 - c1), r2 = length2(f2 - c2);
    const double apart = std::max(1e-7 * std::max(r1, r2), 1024.0 * placeRounding * planeMagnitude({c1, f1, c2, f2}));
    return length2(c2 - c1) <= apart && std::fabs(r1 - r2) <= apart;
}

PlaneCrossings intersectCircleCircle(const Vec3& c1, const Vec3& f1, double a1, const Vec3& c2, const Vec3& f2,
                                     double a2) {
    const double scale = closedFormScale({c1, f1, c2, f2});
    if (scale != 1.0) [[unlikely]]
        return scaledBack(intersectCircleCircle(c1 / scale, f1 / scale, a1, c2 / scale, f2 / scale, a2), scale);
    PlaneCrossings x;
    // Two pieces of one circle cross nowhere; their crossings would be
    // rounding only.
    if (sameCircle(c1, f1, c2, f2))
        return x;
    double r1 = length2(f1 - c1), r2 = length2(f2 - c2), d = length2(c2 - c1);
    // Heron: the squared area of the triangle of the centres and a crossing;
    // touching and concentric circles have none. Circles touch where a
    // factor of it lies within the rounding of the coordinates of 0 (the
    // centres as far apart as the sum or the difference of the radii).
    double s = (r1 + d + r2) / 2.0;
    const double touching = placeRounding * planeMagnitude({c1, f1, c2, f2});
    if (std::min({s - r1, s - d, s - r2}) <= touching)
        return x;
    double area = s * (s - r1) * (s - d) * (s - r2);
    if (!(area > 0.0))
        return x;
    // The foot of the crossings' chord, its distance g from c1 along the
    // centres' line, from the radii; the chord's half h from Heron's area
    // where the foot lies near the circle (the circles nearly touch), else
    // from g. Each keeps its precision where the other loses it: g from h
    // alone, or h from Heron's factors where the centres lie close together,
    // would be off by the square root of the rounding.
    const double g = (d * d + (r1 - r2) * (r1 + r2)) / (2.0 * d);
    const double h = std::fabs(g) > r1 / 2.0 ? 2.0 * std::sqrt(area) / d : std::sqrt((r1 - g) * (r1 + g));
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
        x.sRounding[i] = rounding / r2;
        x.t[i] = circleParameter(x.point[i], c1, f1, a1, x.tRounding[i]);
        x.s[i] = circleParameter(x.point[i], c2, f2, a2, x.sRounding[i]);
    }
    return validFirst(x);
}

// The crossings of two elements seen as lines and planar circles, in the
// order of their parameters on the first; a pair with a curve has none.
PlaneCrossings crossingsOf(const PlaneShape& a, const PlaneShape& b) {
    PlaneCrossings x;
    if (a.kind == PlaneShape::line && b.kind == PlaneShape::line) {
        x = intersectLineLine(a.from, a.to, b.from, b.to);
    } else if (a.kind == PlaneShape::line && b.kind == PlaneShape::circle) {
        x = intersectLineCircle(a.from, a.to, b.center, b.from, b.angle);
    } else if (a.kind == PlaneShape::circle && b.kind == PlaneShape::line) {
        x = intersectLineCircle(b.from, b.to, a.center, a.from, a.angle);
        std::swap(x.t, x.s);
        std::swap(x.tRounding, x.sRounding);
    } else if (a.kind == PlaneShape::circle && b.kind == PlaneShape::circle) {
        x = intersectCircleCircle(a.center, a.from, a.angle, b.center, b.from, b.angle);
    }
    if (x.count == 2 && x.t[0] > x.t[1]) {
        std::swap(x.point[0], x.point[1]);
        std::swap(x.t[0], x.t[1]);
        std::swap(x.s[0], x.s[1]);
        std::swap(x.tRounding[0], x.tRounding[1]);
        std::swap(x.sRounding[0], x.sRounding[1]);
    }
    return x;
}

Vec3 planeTangentAt(const PlaneShape& shape, const Vec3& p) {
    if (shape.kind == PlaneShape::line)
        return flat(shape.to - shape.from);
    if (shape.kind == PlaneShape::circle) {
        const Vec3 radial = flat(p - shape.center);
        return Vec3{-radial.y, radial.x, 0.0} * (shape.angle < 0.0 ? -1.0 : 1.0);
    }
    return {};
}

Vec3 planeTangent(const PlaneShape& shape, bool atEnd) { return planeTangentAt(shape, atEnd ? shape.to : shape.from); }

double turnSine(const Vec3& a, const Vec3& b) { return cross2(unit2(a), unit2(b)); }

namespace {

// The touching point p on a (from tStart on) and b, if it lies on both.
PlaneCrossings touchAt(const PlaneShape& a, const PlaneShape& b, const Vec3& p, double tStart, double rounding) {
    auto parameter = [&](const PlaneShape& e, double& r) {
        if (e.kind == PlaneShape::line) {
            const Vec3 d{e.to.x - e.from.x, e.to.y - e.from.y, 0.0};
            const double dd = d.dot(d);
            r = rounding / std::sqrt(dd);
            return ontoEnds((p - Vec3{e.from.x, e.from.y, 0.0}).dot(d) / dd, r);
        }
        r = rounding / length2(e.from - e.center);
        return circleParameter(p, e.center, e.from, e.angle, r);
    };
    PlaneCrossings x;
    x.point[0] = p;
    x.t[0] = parameter(a, x.tRounding[0]);
    x.s[0] = parameter(b, x.sRounding[0]);
    if (x.t[0] < tStart && x.t[0] >= tStart - x.tRounding[0])
        x.t[0] = tStart;
    x.count = x.t[0] >= tStart && x.t[0] <= 1.0 && unitInterval(x.s[0]);
    return x;
}

// Arcs of one circle: where a from tStart on first meets b.
PlaneCrossings oneCircleTouch(const PlaneShape& a, const PlaneShape& b, double tStart, double rounding) {
    const Vec3 arm = a.from - a.center;
    const double turn = a.angle * tStart;
    const Vec3 here = a.center + Vec3{arm.x * std::cos(turn) - arm.y * std::sin(turn),
                                      arm.x * std::sin(turn) + arm.y * std::cos(turn), 0.0};
    PlaneCrossings x = touchAt(a, b, here, tStart, rounding);
    if (x.count)
        return x;
    for (const Vec3& end : {b.from, b.to}) {
        PlaneCrossings y = touchAt(a, b, Vec3{end.x, end.y, 0.0}, tStart, rounding);
        if (y.count && (!x.count || y.t[0] < x.t[0]))
            x = y;
    }
    return x;
}

// Lines on one line that run the same way: where a from tStart first meets
// b (a's point at tStart where it lies on b, else b's start). Lines that
// run against each other (the walls of a slot as wide as the tool) meet
// nowhere in particular.
PlaneCrossings collinearTouch(const PlaneShape& a, const PlaneShape& b, double tStart, double rounding) {
    const Vec3 from = flat(a.from);
    const Vec3 da = flat(a.to) - from, db = flat(b.to - b.from);
    const double la = length2(da);
    if (!(la > 0.0) || !(length2(db) > 0.0) || !(da.dot(db) > 0.0))
        return {};
    for (const Vec3& end : {b.from, b.to})
        if (!(std::fabs(cross2(da, end - from)) <= rounding * la))
            return {};
    PlaneCrossings x = touchAt(a, b, from + da * tStart, tStart, rounding);
    return x.count ? x : touchAt(a, b, flat(b.from), tStart, rounding);
}

} // namespace

PlaneCrossings touching(const PlaneShape& a, const PlaneShape& b, double tStart) {
    if (a.kind == PlaneShape::curve || b.kind == PlaneShape::curve)
        return {};
    const double magnitude = planeMagnitude({a.from, a.to, a.center, b.from, b.to, b.center});
    if (!std::isfinite(magnitude) || magnitude > closedFormMagnitude)
        return {};
    if (a.kind == PlaneShape::line && b.kind == PlaneShape::line)
        return collinearTouch(a, b, tStart, placeRounding * magnitude);
    if (a.kind == PlaneShape::circle && b.kind == PlaneShape::circle) {
        const Vec3 c1{a.center.x, a.center.y, 0.0}, c2{b.center.x, b.center.y, 0.0};
        const double r1 = length2(a.from - a.center), r2 = length2(b.from - b.center), d = length2(c2 - c1);
        const double rounding = placeRounding * magnitude;
        if (sameCircle(a.center, a.from, b.center, b.from))
            return oneCircleTouch(a, b, tStart, rounding);
        if (!(d > 0.0))
            return {};
        const Vec3 u = (c2 - c1) / d;
        // Apart by the sum of the radii, or by their difference, the
        // larger holding the smaller.
        if (std::fabs(r1 + r2 - d) <= 2.0 * rounding)
            return touchAt(a, b, c1 + u * r1, tStart, rounding);
        if (std::fabs(std::fabs(r1 - r2) - d) <= 2.0 * rounding)
            return touchAt(a, b, r1 >= r2 ? c1 + u * r1 : c1 - u * r1, tStart, rounding);
        return {};
    }
    // A line and a circle: the foot of the perpendicular from the centre,
    // where the discriminant is rounding only.
    const PlaneShape& line = a.kind == PlaneShape::line ? a : b;
    const PlaneShape& circle = a.kind == PlaneShape::line ? b : a;
    const Vec3 e{line.to.x - line.from.x, line.to.y - line.from.y, 0.0};
    const double e2 = e.dot(e);
    if (circle.angle == 0.0 || e2 == 0.0)
        return {};
    const double r = length2(circle.from - circle.center);
    const double w = e.x * (line.from.y - circle.center.y) - e.y * (line.from.x - circle.center.x);
    const double disc = r * r * e2 - w * w;
    const double rounding = std::max(r, magnitude);
    if (!(std::fabs(disc) <= 16.0 * std::numeric_limits<double>::epsilon() * (r * rounding * e2)))
        return {};
    const Vec3 foot = Vec3{circle.center.x, circle.center.y, 0.0} + (w / e2) * Vec3{-e.y, e.x, 0.0};
    return touchAt(a, b, foot, tStart, placeRounding * rounding);
}

} // namespace collision

using namespace collision;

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
    // arc, or an offset touching another one) leaves a discriminant of
    // rounding only, of either sign: within the rounding of its terms the
    // line touches the circle and does not cross it. The terms are rounded
    // to the coordinates: to r where the circle lies about the origin, to
    // the largest coordinate where that is more.
    const double magnitude = std::max(r, planeMagnitude({from, to, center, start}));
    if (!(disc > 16.0 * std::numeric_limits<double>::epsilon() * (r * magnitude * e2)))
        return x;
    double q = std::sqrt(disc);
    // The foot of the perpendicular from the centre; the first point lies
    // further along the line.
    Vec3 foot = Vec3{center.x, center.y, 0.0} + (w / e2) * Vec3{-e.y, e.x, 0.0};
    x.point[0] = foot + (q / e2) * e;
    x.point[1] = foot - (q / e2) * e;
    Vec3 f{from.x, from.y, 0.0};
    // The line crosses the circle at an angle whose sine is q / (r |e|).
    const double length = std::sqrt(e2);
    const double rounding = placeRounding * magnitude * std::max(1.0, r / q * length);
    for (int i = 0; i < 2; ++i) {
        x.tRounding[i] = rounding / length;
        x.sRounding[i] = rounding / r;
        x.t[i] = ontoEnds((x.point[i] - f).dot(e) / e2, x.tRounding[i]);
        x.s[i] = circleParameter(x.point[i], center, start, angle, x.sRounding[i]);
    }
    return validFirst(x);
}

} // namespace KwKesto
