// Path elements: texts, points, lengths, segments, reversals and closest
// parameters of lines, helices and Bezier curves, and the check of their
// values against the range.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "base/ExceptionKesto.h"
#include "motion/FiniteCheck.h"
#include "motion/Geo.h"
#include "motion/MotionExpect.h"

using namespace KwKesto;
using KwKestoTest::expectNear;

namespace {

constexpr double pi = std::numbers::pi;
const MotionAttributes feed{10, 0};
const BlockContext context{};

GeoHelix quarterCircle() { return GeoHelix({10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {3, 0}, pi / 2); }

GeoBezier cubic() {
    return GeoBezier({0, 0, 0, 0.1, 0, 0}, {9, 0, 3, 0.2, 0, 0}, {{3, 6, 0}, {6, 6, 3}}, feed, context, {4, 0});
}

GeoBezier quintic() {
    return GeoBezier({0, 0, 0}, {10, 0, 0}, {{2, 4, 0}, {4, 4, 1}, {6, -4, 1}, {8, -4, 0}}, feed, context, {4, 0});
}

} // namespace

TEST(GeoTest, LineText) {
    GeoLine line({0, 0, 0}, {10, 0, 0}, feed, context, {12, 0});
    EXPECT_EQ(line.toString(), "Line time=12 from=[0.00,0.00,0.00,0.00,0.00,0.00] to=[10.00,0.00,0.00,0.00,0.00,0.00]");
    EXPECT_EQ(line.length(), 10);
    expectNear(line.pointAt(0.3), {3, 0, 0});
}

TEST(GeoTest, LineClosestParameter) {
    GeoLine line({0, 0, 0}, {10, 0, 0}, feed, context, {1, 0});
    EXPECT_EQ(line.closestParameter({2.5, 7, 1}), 0.25);
    EXPECT_EQ(line.closestParameter({-5, 0, 0}), 0.0);
    EXPECT_EQ(line.closestParameter({15, 0, 0}), 1.0);
    GeoLine dot({1, 1, 1}, {1, 1, 1}, feed, context, {1, 0});
    EXPECT_EQ(dot.closestParameter({7, 0, 0}), 0.5);
}

// Segment ends take x, y, z from the curve, a, b, c from the ends unchanged.
TEST(GeoTest, LineSegmentKeepsRotaryAxesOfItsEnds) {
    GeoLine line({0, 0, 0, 1, 2, 3}, {8, 0, 0, 4, 5, 6}, feed, context, {1, 0.5});
    auto piece = line.segment(0.25, 0.75);
    EXPECT_EQ(piece->from, (Point6{2, 0, 0, 1, 2, 3}));
    EXPECT_EQ(piece->to, (Point6{6, 0, 0, 4, 5, 6}));
    EXPECT_EQ(piece->time, (StreamPosition{1, 0.5}));
    EXPECT_EQ(piece->attributes, feed);
}

TEST(GeoTest, HelixTextAndLength) {
    GeoHelix arc = quarterCircle();
    EXPECT_EQ(arc.toString(), "Helix time=3 from=[10.00,0.00,0.00,0.00,0.00,0.00] to=[0.00,10.00,0.00,0.00,0.00,0.00] "
                              "center=[0.00,0.00,0.00] normal=[0.00,0.00,1.00] angle=1.5708");
    EXPECT_NEAR(arc.length(), 5 * pi, 1e-12);
    expectNear(arc.pointAt(0.5), {10 * std::sqrt(0.5), 10 * std::sqrt(0.5), 0});
    expectNear(arc.startDirection(), {0, 10 * pi / 2, 0});
    auto piece = arc.segment(0.5, 1);
    expectNear(piece->from.xyz(), arc.pointAt(0.5));
    expectNear(piece->pointAt(1), {0, 10, 0});
}

TEST(GeoTest, HelixCentreMovesIntoStartPlane) {
    GeoHelix arc({10, 0, 5}, {0, 10, 7}, {0, 0, -3}, {0, 0, 2}, feed, context, {1, 0}, pi / 2);
    EXPECT_EQ(arc.center, (Vec3{0, 0, 5}));
    EXPECT_EQ(arc.normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(arc.height, 2);
    EXPECT_EQ(arc.radius, 10);
}

TEST(GeoTest, FullCircleClosestParameter) {
    GeoHelix circle({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, 2 * pi, 0);
    expectNear(circle.pointAt(0), circle.pointAt(1));
    EXPECT_NEAR(circle.closestParameter({0, 10, 0}), 0.25, 1e-12);
    EXPECT_NEAR(circle.closestParameter({0, -3, 0}), 0.75, 1e-12);
}

// The axial fraction chooses the turn of a helix of several turns, for
// either sign of its height.
TEST(GeoTest, HelixOfThreeTurnsClosestParameter) {
    for (double h : {30.0, -30.0}) {
        GeoHelix helix({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, 6 * pi, h);
        expectNear(helix.to.xyz(), {10, 0, h});
        struct Case {
            double z, t;
        } cases[] = {{0.4, 1.0 / 3}, {0.5, 2.0 / 3}, {28.0 / 30, 1.0}, {0.0, 0.0}};
        for (const Case& c : cases)
            EXPECT_NEAR(helix.closestParameter({10, 0, c.z * h}), c.t, 1e-12) << h << " " << c.z;
    }
}

// More turns than 32 bits count: the turn numbers saturate before they
// become integers, so the parameter is the one of the last countable turn.
TEST(GeoTest, HelixOfMoreTurnsThanAnIntegerHoldsSaturatesItsTurnCount) {
    const double turns = 1e12;
    GeoHelix helix({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, 2 * pi * turns, 30);
    // Within a few turns of 2^31 of 10^12.
    EXPECT_NEAR(helix.closestParameter({10, 0, 15}), double(INT32_MAX) / turns, 1e-11);
    EXPECT_EQ(helix.closestParameter({10, 0, 0}), 0.0);
    GeoHelix back({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, -2 * pi * turns, 30);
    EXPECT_NEAR(back.closestParameter({10, 0, 15}), double(INT32_MAX) / turns, 1e-11);
}

// Without a sweep the axial fraction alone gives the parameter, never NaN.
TEST(GeoTest, HelixWithoutSweepClosestParameter) {
    GeoHelix straight({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, 0, 10);
    EXPECT_EQ(straight.closestParameter({10, 0, 4}), 0.4);
    GeoHelix still({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, 0, 0);
    EXPECT_EQ(still.closestParameter({0, 10, 0}), 0.5);
}

TEST(GeoTest, HelixBySweepEndsAtItsEnd) {
    GeoHelix helix({10, 0, 0, 0.5, 0.6, 0.7}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, pi, 4);
    expectNear(helix.to.xyz(), helix.pointAt(1));
    expectNear(helix.to.xyz(), {-10, 0, 4});
    EXPECT_EQ(helix.to.a, 0.5);
    EXPECT_EQ(helix.to.c, 0.7);
    EXPECT_NEAR(helix.length(), std::sqrt(16 + 100 * pi * pi), 1e-12);
}

TEST(GeoTest, FlipKeepsPoints) {
    GeoHelix helix({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, 1.5 * pi, 3);
    GeoHelix flipped = helix;
    flipped.flip();
    for (double t : {0.0, 0.3, 0.7, 1.0})
        expectNear(flipped.pointAt(t), helix.pointAt(t));
}

TEST(GeoTest, InconsistentRadii) {
    EXPECT_NO_THROW(GeoHelix({0.5, 0, 0}, {0, 0.5009, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, pi / 2));
    try {
        GeoHelix({0.5, 0, 0}, {0, 0.501, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, pi / 2);
        FAIL();
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "Inconsistent radii (0.500000 != 0.501000) in definition of helix");
    }
    // Radii whose last digits differ by rounding alone: 0.001 absolutely,
    // or 1e-12 of a radius above 1e9.
    const double r = 1.0E200, rounded = std::nextafter(std::nextafter(r, 0.0), 0.0);
    EXPECT_NO_THROW(GeoHelix({r, 0, 0}, {0, rounded, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, pi / 2));
    EXPECT_THROW(GeoHelix({r, 0, 0}, {0, r * (1 + 1e-11), 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, pi / 2),
                 ExceptionRuntime);
    EXPECT_THROW(GeoHelix({1.0E9, 0, 0}, {0, 1.0E9 + 0.002, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, pi / 2),
                 ExceptionRuntime);
}

// The part of a vector across a normal, where the normal's square or the
// product overflows (a normal scaled by a huge radius): as for a unit normal.
// Ordinary vectors keep the plain formula's bits.
TEST(GeoTest, RejectionAcrossHugeNormals) {
    const Vec3 a{3, 4, 5};
    const Vec3 plain = vec3Reject(a, Vec3{0, 0, 2});
    EXPECT_EQ(plain, (Vec3{3, 4, 0}));
    for (const Vec3& normal : {Vec3{0, 0, 1.0E200}, Vec3{0, 0, -1.7976931348623157E308}})
        EXPECT_EQ(vec3Reject(a, normal), plain) << normal.z;
    const Vec3 huge = vec3Reject(Vec3{1.0E308, 0, 1.0E308}, Vec3{0, 0, 1.0E200});
    EXPECT_EQ(huge, (Vec3{1.0E308, 0, 0}));
    const Vec3 tilted = vec3Reject(Vec3{1, 0, 0}, Vec3{1.0E300, 1.0E300, 0});
    EXPECT_DOUBLE_EQ(tilted.x, 0.5);
    EXPECT_DOUBLE_EQ(tilted.y, -0.5);
}

TEST(GeoTest, BezierTangents) {
    GeoBezier first({0, 0, 0}, {9, 0, 0}, {{0, 0, 0}, {3, 3, 0}}, feed, context, {1, 0});
    EXPECT_EQ(first.startTangent, (Vec3{3, 3, 0}));
    EXPECT_EQ(first.endTangent, (Vec3{6, -3, 0}));
    GeoBezier ends({0, 0, 0}, {9, 0, 0}, {{0, 0, 0}, {9, 0, 0}}, feed, context, {1, 0});
    EXPECT_EQ(ends.startTangent, (Vec3{9, 0, 0}));
    EXPECT_EQ(ends.endTangent, (Vec3{9, 0, 0}));
}

TEST(GeoTest, BezierTextAndLength) {
    EXPECT_EQ(cubic().toString(), "Bezier3 time=4 from=[0.00,0.00,0.00,0.10,0.00,0.00] to=[9.00,0.00,3.00,0.20,0.00,0.00] "
                                  "cp1=[3.00,6.00,0.00] cp2=[6.00,6.00,3.00]");
    EXPECT_EQ(quintic().toString().substr(0, 14), "Bezier5 time=4");
    GeoBezier straight({0, 0, 0}, {9, 0, 0}, {{3, 0, 0}, {6, 0, 0}}, feed, context, {1, 0});
    EXPECT_NEAR(straight.length(), 9, 1e-12);
    expectNear(quintic().pointAt(0.5), {5, 0, 0.625});
}

TEST(GeoTest, BezierSegments) {
    GeoBezier curve = cubic();
    auto whole = curve.segment(0, 1);
    EXPECT_EQ(whole->toString(), curve.toString());
    auto half = curve.segment(0.5, 1);
    auto right = GeoBezier::splitDeCasteljau(curve.controlPolygon(), 0.5).second;
    auto& h = dynamic_cast<GeoBezier&>(*half);
    EXPECT_EQ(h.controlPolygon(), right);
    EXPECT_EQ(h.from.a, 0.1);
    EXPECT_EQ(h.to.a, 0.2);
    auto middle = curve.segment(0.25, 0.75);
    for (double t : {0.0, 0.4, 1.0})
        expectNear(middle->pointAt(t), curve.pointAt(0.25 + 0.5 * t));
}

// Parameters at or beyond the end, or in reverse order, give a piece that is
// neither NaN nor reversed.
TEST(GeoTest, SegmentParametersAreClamped) {
    GeoBezier curve = cubic();
    GeoLine line({0, 0, 0}, {8, 0, 0}, feed, context, {1, 0});
    GeoHelix arc = quarterCircle();
    const Geo* kinds[] = {&curve, &line, &arc};
    struct Case {
        double t0, t1, from, to;
    } cases[] = {{1, 1, 1, 1}, {-0.5, 1.5, 0, 1}, {0.8, 0.2, 0.8, 0.8}, {NAN, 0.5, 0, 0.5}};
    for (const Geo* geo : kinds)
        for (const Case& c : cases) {
            SCOPED_TRACE(geo->toString() + " " + std::to_string(c.t0) + " " + std::to_string(c.t1));
            auto piece = geo->segment(c.t0, c.t1);
            expectNear(piece->from.xyz(), geo->pointAt(c.from), 1e-6);
            expectNear(piece->to.xyz(), geo->pointAt(c.to), 1e-6);
            expectNear(piece->pointAt(0.5), geo->pointAt((c.from + c.to) / 2), 1e-6);
        }
}

TEST(GeoTest, BezierClosestParameter) {
    GeoBezier curve = cubic();
    for (double t : {0.0, 0.137, 0.5, 0.91})
        EXPECT_NEAR(curve.closestParameter(curve.pointAt(t)), t, 1e-5);
    // Not clamped: before the start the search runs slightly outside [0, 1].
    double before = curve.closestParameter({-5, 0, 0});
    EXPECT_LT(before, 0.0);
    EXPECT_GT(before, -0.02);
}

TEST(GeoTest, ReversedRunsBackwards) {
    GeoLine line({0, 0, 0, 1, 0, 0}, {8, 2, 0, 2, 0, 0}, feed, context, {1, 0});
    GeoHelix helix({10, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {1, 0}, -2.5 * pi, 6);
    GeoBezier curve = cubic(), curve5 = quintic();
    const Geo* kinds[] = {&line, &helix, &curve, &curve5};
    for (const Geo* geo : kinds) {
        auto reversed = geo->reversed();
        EXPECT_EQ(reversed->from, geo->to);
        EXPECT_EQ(reversed->to, geo->from);
        EXPECT_EQ(reversed->time, geo->time);
        for (double t : {0.0, 0.2, 0.5, 1.0})
            expectNear(reversed->pointAt(t), geo->pointAt(1 - t));
        EXPECT_EQ(geo->clone()->toString(), geo->toString());
    }
}

TEST(GeoTest, TransformAndProjection) {
    TransMatrix m;
    m.rotationSet({0, 0, 1}, pi / 2);
    GeoHelix arc = quarterCircle();
    arc.transform(m);
    expectNear(arc.pointAt(1), {-10, 0, 0});
    GeoBezier curve = cubic();
    curve.transform(m);
    expectNear(curve.controlPoints[0], {-6, 3, 0});
    auto flat = cubic().projected({0, 0, 1});
    EXPECT_EQ(flat->to, (Point6{9, 0, 0, 0.2, 0, 0}));
    EXPECT_EQ(flat->controlPoints[1], (Vec3{6, 6, 0}));
}

// A length or radius whose square overflows but which fits comes out
// finite; ordinary lengths keep their exact value; a length beyond the range
// is infinite.
TEST(GeoTest, LengthsWhoseSquaresOverflow) {
    const struct {
        Vec3 v;
        double length;
    } cases[] = {
        {{3, 4, 0}, 5},
        {{0.1, 0.2, 0.3}, std::sqrt(0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.3)},
        {{3.0E300, 0, -4.0E300}, 5.0E300},
        {{-1.0E308, 0, 0}, 1.0E308},
        {{1.7E308, 1.7E308, 0}, INFINITY},
        {{INFINITY, 0, 0}, INFINITY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.length(), c.length) << c.v.x;
    EXPECT_DOUBLE_EQ(vec3Normalize(Vec3{3.0E300, 0, -4.0E300}).z, -0.8);
    // A half circle of radius 1E200: its radius and length as they are.
    GeoHelix half({1.0E200, 0, 0}, {-1.0E200, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {3, 0}, pi);
    EXPECT_EQ(half.radius, 1.0E200);
    EXPECT_DOUBLE_EQ(half.length(), pi * 1.0E200);
}

// A direction whose squared length underflows (a sweep of 1E-200 turns a
// unit radius by that much) is still a unit direction; the zero vector has
// none.
TEST(GeoTest, DirectionsOfVectorsWhoseSquaresUnderflow) {
    const struct {
        Vec3 v;
        Vec3 unit;
    } cases[] = {
        {{1.0E-200, 0, 0}, {1, 0, 0}},
        {{0, -3.0E-170, 4.0E-170}, {0, -0.6, 0.8}},
        {{4.9E-324, 4.9E-324, 0}, {std::sqrt(0.5), std::sqrt(0.5), 0}},
        {{0.3, 0, 0.4}, {0.6, 0, 0.8}},
    };
    for (const auto& c : cases)
        expectNear(vec3Normalize(c.v), c.unit, 1e-15);
    EXPECT_TRUE(std::isnan(vec3Normalize(Vec3{}).x));
    // A sweep of 1E-200 about a unit radius: its start direction is tiny
    // but has its direction.
    GeoHelix tiny({1, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {3, 0}, 1.0E-200, 0.0);
    expectNear(vec3Normalize(tiny.startDirection()), {0, 1, 0}, 1e-15);
}

// A half circle across the range: its chord overflows, every point fits.
// Its height is 0 and its directions are finite (scaled down where
// angle x radius overflows).
TEST(GeoTest, HalfCircleAcrossTheRange) {
    for (double sweep : {pi, -pi}) {
        SCOPED_TRACE(sweep);
        GeoHelix half({-1.0E308, 0, 0}, {1.0E308, 0, 0}, {0, 0, 0}, {0, 0, 1}, feed, context, {3, 0}, sweep);
        EXPECT_EQ(half.height, 0.0);
        EXPECT_EQ(half.radius, 1.0E308);
        expectNear(vec3Normalize(half.startDirection()), {0, sweep > 0 ? -1.0 : 1.0, 0}, 1e-15);
        expectNear(vec3Normalize(half.endDirection()), {0, sweep > 0 ? 1.0 : -1.0, 0}, 1e-15);
        EXPECT_NO_THROW(finiteCheck(half));
    }
    // Ordinary directions keep their size.
    EXPECT_EQ(quarterCircle().startDirection(), (Vec3{0, 10 * pi / 2, 0}));
}

// The element check of the stages: every value finite, and a circle within
// the range over its sweep, not only at its ends; a refusal names the axis
// and is located at the element's own block.
TEST(GeoTest, ElementBeyondTheRangeIsRefusedAtItsBlock) {
    const SourcePosition begin{{}, 7, 1, 0, 0, 0}, end{{}, 8, 1, 0, 0, 0};
    const BlockContext block{SourceRange(begin, end), 0};
    // About (1E308, 0) from the origin: x reaches 2E308 at half a turn.
    auto arc = [&](double sweep) -> std::unique_ptr<Geo> {
        return std::make_unique<GeoHelix>(Point6{}, Vec3{1.0E308, 0, 0}, Vec3{0, 0, 1}, feed, block,
                                          StreamPosition{3, 0}, sweep, 0.0);
    };
    const struct {
        const char* what;
        std::function<std::unique_ptr<Geo>()> make;
        const char* message; // "" when accepted
    } cases[] = {
        {"quarter arc", [&] { return arc(pi / 2); }, ""},
        {"quarter arc the other way", [&] { return arc(-pi / 2); }, ""},
        {"half circle", [&] { return arc(pi); }, "Invalid value inf of parameter X: not a finite number."},
        {"three quarters back", [&] { return arc(-1.5 * pi); },
         "Invalid value inf of parameter X: not a finite number."},
        {"helix rising beyond the range",
         [&] {
             return std::make_unique<GeoHelix>(Point6{1, 0, 1.0E308}, Vec3{0, 0, 0}, Vec3{0, 0, 1}, feed, block,
                                               StreamPosition{3, 0}, 4 * pi, 1.0E308);
         },
         "Invalid value inf of parameter Z: not a finite number."},
        {"curve with a control point beyond the range",
         [&] {
             return std::make_unique<GeoBezier>(Point6{}, Point6{1, 0, 0},
                                                std::vector<Vec3>{{0, INFINITY, 0}, {1, 1, 0}}, feed, block,
                                                StreamPosition{3, 0});
         },
         "Invalid value inf of parameter Y: not a finite number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            finiteCheck(*c.make());
            EXPECT_STREQ(c.message, "");
        } catch (const ExceptionRuntime& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.location().begin.line, 7u);
        }
    }
}
