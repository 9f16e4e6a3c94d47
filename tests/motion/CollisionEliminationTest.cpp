// Collision elimination through the canvas into a recording NC interface:
// loops cut out of lines, arcs and curves, the look-ahead limit, the window
// of held elements, the refusals of a zero normal and a stale window, and
// the bounds of the curve search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include "base/Log.h"
#include "motion/CanvasRig.h"
#include "motion/CollisionElimination.h"
#include "motion/MotionExpect.h"
#include "motion/PlaneCrossings.h"

using namespace KwKesto;
using KwKestoTest::CanvasRig;
using KwKestoTest::deliveredGeos;
using KwKestoTest::expectNear;
using KwKestoTest::runtimeMessage;

namespace {

constexpr double cePi = std::numbers::pi;
constexpr uint64_t unlimited = ~uint64_t(0);

// collisionelimination with a normal, the moves, collisionelimination with
// a zero normal in a block of its own.
std::vector<const Geo*> eliminated(CanvasRig& rig, uint64_t limit, const std::function<void()>& moves) {
    rig.canvas.beginCollisionElimination({0, 0, 1}, limit);
    moves();
    rig.canvas.endCollisionElimination();
    rig.blockEnd();
    return deliveredGeos(rig.recorder);
}

// Five lines from (x, 0), the last three at height z: the fourth crosses the
// first at (x + 5, 0) in the plane, three counted elements ahead.
void loop(CanvasRig& rig, double x, double z = 0) {
    rig.polyline({{x + 10, 0, 0}, {x + 10, 5, z}, {x + 5, 5, z}, {x + 5, -5, z}, {x + 12, -5, z}});
}

void expectLine(const Geo* geo, const Vec3& from, const Vec3& to) {
    ASSERT_NE(dynamic_cast<const GeoLine*>(geo), nullptr);
    expectNear(geo->from.xyz(), from, 1e-9);
    expectNear(geo->to.xyz(), to, 1e-9);
}

// The trace lines of collision elimination while it runs.
struct TraceListener : LogListener {
    TraceListener() {
        Log::categorySet(logDebugTrc, 1);
        Log::listenerAdd(this);
    }
    ~TraceListener() {
        Log::listenerRemove(this);
        Log::categorySet(logDebugTrc, 0);
    }
    void log(uint32_t category, const std::string& text) override {
        if (category == logDebugTrc)
            lines.push_back(text.substr(text.find("] ") + 2));
    }
    std::vector<std::string> lines;
};

// Contours for the curve search, every length scaled by size.

// A half circle in the zx plane over y = -1 (in the plane: a segment of
// length 2 size, run through slowly near its ends), then a line back that
// leaves its end at a slant of 2 over size: the two run side by side.
void fold(CanvasRig& rig, double size) {
    rig.g1({0, -1, 0});
    rig.canvas.moveCircle({2 * size, -1, 0}, {size, -1, 0}, {0, 1, 0}, rig.context, rig.time, -cePi);
    rig.blockEnd();
    rig.g1({size, 1, 0});
}

// A cubic curve that crosses the first line at x = 4.72 size.
void cubicLoop(CanvasRig& rig, double size) {
    rig.polyline({{10 * size, 0, 0}, {10 * size, 4 * size, 0}});
    rig.canvas.moveBezier({4 * size, -4 * size, 0}, {{6 * size, 4 * size, 0}, {4 * size, 0, 0}}, rig.context,
                          rig.time);
    rig.blockEnd();
    rig.g1({0, -4 * size, 0});
}

// An arch of a cubic curve and a line back along its chord.
void arch(CanvasRig& rig, double size) {
    rig.canvas.moveBezier({size, 0, 0}, {{0, size, 0}, {size, size, 0}}, rig.context, rig.time);
    rig.blockEnd();
    rig.g1({0, 1, 0});
}

// A quintic curve and lines that cross it.
void quinticLoop(CanvasRig& rig, double size) {
    rig.canvas.moveBezier(
        {10 * size, 0, 0},
        {{3 * size, 5 * size, 0}, {12 * size, 6 * size, 0}, {14 * size, -3 * size, 0}, {6 * size, -4 * size, 0}},
        rig.context, rig.time);
    rig.blockEnd();
    rig.polyline({{5 * size, 3 * size, 0}, {2 * size, -3 * size, 0}, {20 * size, -3 * size, 0}});
}

// A circle about a tilted axis (an ellipse in the plane) crossed by lines.
void tiltedCircle(CanvasRig& rig, double size) {
    rig.g1({10 * size, 0, 0});
    rig.canvas.moveCircle3d({10 * size, 5 * size, 0}, {1, 0, 1}, rig.context, rig.time, 1.5 * cePi, 0);
    rig.blockEnd();
    rig.polyline({{5 * size, 20 * size, 0}, {20 * size, -5 * size, 0}});
}

// A helix about a tilted axis, more than a turn, crossed by lines.
void tiltedHelix(CanvasRig& rig, double size) {
    rig.canvas.moveCircle3d({5 * size, 0, 0}, {0, 1, 1}, rig.context, rig.time, 400.0 / 180 * cePi, 3 * size);
    rig.blockEnd();
    rig.polyline({{2 * size, 10 * size, 0}, {2 * size, -10 * size, 0}, {10 * size, -10 * size, 0}});
}

// The ends of the delivered elements, exactly: L, A or B and x y z in hex.
std::string ends(const std::vector<const Geo*>& geos) {
    std::string text;
    for (const Geo* geo : geos) {
        char line[128];
        const char kind = dynamic_cast<const GeoLine*>(geo) ? 'L' : dynamic_cast<const GeoHelix*>(geo) ? 'A' : 'B';
        std::snprintf(line, sizeof line, "%c %a %a %a\n", kind, geo->to.x, geo->to.y, geo->to.z);
        text += line;
    }
    return text;
}

} // namespace

// The first line is cut at the crossing, the two after it are dropped and
// the fourth continues from the crossing; a limit of 2 never sees it. At
// another height the fourth is joined by a line along the normal sorted
// just before it.
TEST(CollisionEliminationTest, LoopCutAndLimit) {
    struct Case {
        uint64_t limit;
        double z;
        size_t count;
    };
    for (const Case& c : {Case{3, 0, 3}, Case{unlimited, 0, 3}, Case{2, 0, 5}, Case{3, 1, 4}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " z " << c.z);
        CanvasRig rig;
        auto geos = eliminated(rig, c.limit, [&] { loop(rig, 0, c.z); });
        ASSERT_EQ(geos.size(), c.count);
        if (c.count == 5) {
            expectLine(geos[0], {0, 0, 0}, {10, 0, 0});
            expectLine(geos[3], {5, 5, 0}, {5, -5, 0});
            continue;
        }
        expectLine(geos[0], {0, 0, 0}, {5, 0, 0});
        if (c.z != 0) {
            expectLine(geos[1], {5, 0, 0}, {5, 0, c.z});
            EXPECT_EQ(geos[1]->time.major, 4u);
            EXPECT_EQ(geos[1]->time.minor, -0.1);
        }
        expectLine(geos[c.count - 2], {5, 0, c.z}, {5, -5, c.z});
        EXPECT_EQ(geos[c.count - 2]->time.major, 4u);
        expectLine(geos[c.count - 1], {5, -5, c.z}, {12, -5, c.z});
    }
}

// A closed square has no loop: its end touches its start, which the
// shortened last element keeps from counting as a crossing.
TEST(CollisionEliminationTest, ClosedSquareUnchanged) {
    CanvasRig rig;
    auto geos = eliminated(rig, unlimited, [&] { rig.polyline({{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}); });
    ASSERT_EQ(geos.size(), 4u);
    expectLine(geos[0], {0, 0, 0}, {10, 0, 0});
    expectLine(geos[3], {0, 10, 0}, {0, 0, 0});
}

// A crossing found on the shortened copy of the last element continues the
// full element at the matching parameter: no gap, no joining line.
TEST(CollisionEliminationTest, CrossingOnLastElement) {
    CanvasRig rig;
    auto geos = eliminated(rig, unlimited, [&] { rig.polyline({{10, 0, 0}, {10, 5, 0}, {5, 5, 0}, {5, -5, 0}}); });
    ASSERT_EQ(geos.size(), 2u);
    expectLine(geos[0], {0, 0, 0}, {5, 0, 0});
    expectLine(geos[1], {5, 0, 0}, {5, -5, 0});
}

// An arc crossed by a later line, two arcs crossing each other, and a curve
// crossing an earlier line (found by the bisection search, within 0.001).
TEST(CollisionEliminationTest, ArcsAndCurves) {
    {
        CanvasRig rig;
        auto geos = eliminated(rig, unlimited, [&] {
            rig.canvas.moveCircle({10, 0, 0}, {5, 0, 0}, {0, 0, 1}, rig.context, rig.time, -cePi);
            rig.blockEnd();
            rig.polyline({{5, -2, 0}, {5, 8, 0}, {0, 8, 0}});
        });
        ASSERT_EQ(geos.size(), 3u);
        auto* arc = dynamic_cast<const GeoHelix*>(geos[0]);
        ASSERT_NE(arc, nullptr);
        expectNear(arc->to.xyz(), {5, 5, 0}, 1e-9);
        EXPECT_NEAR(arc->angle, -cePi / 2, 1e-9);
        expectLine(geos[1], {5, 5, 0}, {5, 8, 0});
    }
    {
        CanvasRig rig;
        auto geos = eliminated(rig, unlimited, [&] {
            rig.canvas.moveCircle({10, 0, 0}, {5, 0, 0}, {0, 0, 1}, rig.context, rig.time, -cePi);
            rig.blockEnd();
            rig.g1({10, 8, 0});
            rig.canvas.moveCircle({10, 2, 0}, {10, 5, 0}, {0, 0, 1}, rig.context, rig.time, cePi);
            rig.blockEnd();
            rig.g1({20, 2, 0});
        });
        ASSERT_EQ(geos.size(), 3u);
        Vec3 cut = geos[0]->to.xyz();
        EXPECT_NEAR((cut - Vec3{5, 0, 0}).length(), 5, 1e-9);
        EXPECT_NEAR((cut - Vec3{10, 5, 0}).length(), 3, 1e-9);
        expectNear(geos[1]->from.xyz(), cut, 1e-9);
        expectNear(geos[1]->to.xyz(), {10, 2, 0}, 1e-9);
    }
    {
        CanvasRig rig;
        auto geos = eliminated(rig, unlimited, [&] {
            rig.polyline({{10, 0, 0}, {10, 4, 0}});
            rig.canvas.moveBezier({4, -4, 0}, {{6, 4, 0}, {4, 0, 0}}, rig.context, rig.time);
            rig.blockEnd();
            rig.g1({0, -4, 0});
        });
        // The search narrows down to 0.001: short lines close the gaps at the
        // crossing and at the curve's junction with the last line, which
        // the search also takes for a crossing.
        ASSERT_EQ(geos.size(), 5u);
        EXPECT_NEAR(geos[0]->to.y, 0, 1e-12);
        EXPECT_NEAR(geos[0]->to.x, 4.72, 0.01);
        for (int join : {1, 3}) {
            ASSERT_NE(dynamic_cast<const GeoLine*>(geos[join]), nullptr);
            EXPECT_LT(geos[join]->length(), 0.001);
            EXPECT_EQ(geos[join]->time.minor, -0.1);
        }
        ASSERT_NE(dynamic_cast<const GeoBezier*>(geos[2]), nullptr);
        EXPECT_EQ(geos[2]->from, geos[1]->to);
        EXPECT_EQ(geos[3]->to, geos[4]->from);
        expectLine(geos[4], geos[4]->from.xyz(), {0, -4, 0});
        expectNear(geos[4]->from.xyz(), {4, -4, 0}, 0.001);
    }
}

// The crossings of a line with an arc: both, one, none, by the parameters
// on the line and the arc; a zero sweep and a point-like line have none.
TEST(CollisionEliminationTest, IntersectLineCircle) {
    // The upper half of the unit circle, counter-clockwise from (1, 0).
    PlaneCrossings x = intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, cePi);
    ASSERT_EQ(x.count, 2);
    double c = std::sqrt(0.75);
    expectNear(x.point[0], {c, 0.5, 0});
    EXPECT_NEAR(x.t[0], (c + 2) / 4, 1e-12);
    EXPECT_NEAR(x.s[0], 1.0 / 6, 1e-12);
    EXPECT_NEAR(x.s[1], 5.0 / 6, 1e-12);
    // Clockwise from (1, 0) the same sweep runs through the lower half.
    EXPECT_EQ(intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, -cePi).count, 0);
    // Only the second point lies on the line's segment: it comes first.
    x = intersectLineCircle({-2, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, cePi);
    ASSERT_EQ(x.count, 1);
    expectNear(x.point[0], {-c, 0.5, 0});
    EXPECT_EQ(intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, 0).count, 0);
    EXPECT_EQ(intersectLineCircle({0, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, cePi).count, 0);
    EXPECT_EQ(intersectLineCircle({-2, 2, 0}, {2, 2, 0}, {0, 0, 0}, {1, 0, 0}, cePi).count, 0);
}

// Circles whose centres lie far closer together than their radii (the
// corner arcs at the mouth of a crack 1e-6 wide, tool radius 5.688) cross
// where the radii put them: the chord's foot comes from the radii, not
// from the crossing's height, whose rounding would move it by 2e-4.
TEST(CollisionEliminationTest, CirclesWithCloseCentresCrossWhereTheyDo) {
    const double r = 5.688;
    // Clockwise quarter turns: from the bottom to the left about (1e-6, 0),
    // from the right to the bottom about (0, 0).
    PlaneCrossings x =
        collision::intersectCircleCircle({1e-6, 0, 0}, {1e-6, -r, 0}, -cePi / 2, {0, 0, 0}, {r, 0, 0}, -cePi / 2);
    ASSERT_EQ(x.count, 1);
    EXPECT_NEAR(x.point[0].x, 0.5e-6, 1e-12);
    EXPECT_NEAR(x.point[0].y, -r, 1e-12);
    EXPECT_NEAR(x.t[0], 1e-6 / 2 / r / (cePi / 2), 1e-12);
    EXPECT_NEAR(x.s[0], 1 - 1e-6 / 2 / r / (cePi / 2), 1e-12);
    // Radii apart by 1e-7 as well (lower halves): the foot moves towards
    // the smaller circle by (r2^2 - r1^2) / 2d.
    x = collision::intersectCircleCircle({1e-6, 0, 0}, {1e-6 + r, 0, 0}, -cePi, {0, 0, 0}, {r + 1e-7, 0, 0}, -cePi);
    ASSERT_EQ(x.count, 1);
    const double foot = 0.5e-6 + (2 * r * 1e-7 + 1e-14) / 2e-6;
    EXPECT_NEAR(x.point[0].x, foot, 1e-8);
    EXPECT_NEAR(x.point[0].y, -std::sqrt(r * r - (foot - 1e-6) * (foot - 1e-6)), 1e-8);
}

// The same crossings with every coordinate scaled by a power of two up to
// where their squares and products overflow: the same parameters, and the
// points scaled, bit for bit.
TEST(CollisionEliminationTest, IntersectLineCircleAcrossTheRange) {
    const PlaneCrossings unit = intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, cePi);
    ASSERT_EQ(unit.count, 2);
    for (double scale : {0x1p100, 0x1p250, 0x1p500, 0x1p1020}) {
        SCOPED_TRACE(scale);
        const PlaneCrossings x = intersectLineCircle(Vec3{-2, 0.5, 0} * scale, Vec3{2, 0.5, 0} * scale, {0, 0, 0},
                                                     Vec3{1, 0, 0} * scale, cePi);
        ASSERT_EQ(x.count, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(x.t[i], unit.t[i]);
            EXPECT_EQ(x.s[i], unit.s[i]);
            EXPECT_EQ(x.point[i], unit.point[i] * scale);
        }
    }
}

// The window: a begin while collecting moves its start, so what came
// before passes uneliminated; a flush alone lets the result go and collects
// on from an empty window; with a parallel path also holding a flush only
// applies.
TEST(CollisionEliminationTest, Window) {
    {
        CanvasRig rig;
        rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
        loop(rig, 0);
        rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
        EXPECT_EQ(rig.canvas.collisionStart, 5u);
        rig.g1({12, -10, 0});
        rig.canvas.endCollisionElimination();
        rig.blockEnd();
        EXPECT_EQ(deliveredGeos(rig.recorder).size(), 6u);
    }
    {
        CanvasRig rig;
        rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
        rig.g1({0, 0, 0});
        rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
        loop(rig, 0);
        rig.canvas.flushCollisionElimination();
        rig.blockEnd();
        EXPECT_EQ(deliveredGeos(rig.recorder).size(), 4u);
        EXPECT_EQ(rig.canvas.holdCount, 1);
        EXPECT_EQ(rig.canvas.collisionStart, 0u);
        rig.g1({12, 0, 0});
        loop(rig, 12);
        rig.canvas.endCollisionElimination();
        rig.blockEnd();
        auto geos = deliveredGeos(rig.recorder);
        ASSERT_EQ(geos.size(), 8u);
        expectLine(geos[5], {12, 0, 0}, {17, 0, 0});
        EXPECT_EQ(rig.queue.holdCount(), 0u);
    }
    {
        CanvasRig rig;
        rig.canvas.setParallelPath({0, 0, 1}, 0, 0, 0, 0, 0, 0);
        rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
        loop(rig, 0);
        rig.canvas.flushCollisionElimination();
        EXPECT_EQ(rig.canvas.held.size(), 3u);
        EXPECT_EQ(rig.canvas.holdCount, 2);
        rig.blockEnd();
        EXPECT_TRUE(deliveredGeos(rig.recorder).empty());
    }
}

// The refusals: a zero normal, and a window that starts beyond what is
// held (here because a failed parallel path took the buffer), end with a
// run-time error of the machine, never a hang. An end without collecting
// does nothing.
TEST(CollisionEliminationTest, Refusals) {
    CanvasRig rig;
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.beginCollisionElimination({0, 0, 0}, unlimited); }),
              "Invalid normal of collision elimination");
    EXPECT_EQ(rig.canvas.holdCount, 0);
    rig.canvas.setParallelPath({0, 0, 1}, 0, 0, 0, 0, 0, 0);
    rig.g1({10, 0, 0});
    rig.canvas.endCollisionElimination();
    EXPECT_EQ(rig.canvas.held.size(), 1u);
    rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.setParallelPath({}, 0, 0, 0, 0, 0, 0); }),
              "Parallel path can not be determined.");
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.endCollisionElimination(); }),
              "Collision elimination window starts at element 1, but only 0 elements are held");

    std::vector<std::unique_ptr<Geo>> output;
    GeoLine a({0, 0, 0}, {10, 0, 0}, {}, {}, {1, 0.0}), b({10, 0, 0}, {0, 5, 0}, {}, {}, {2, 0.0});
    EXPECT_EQ(runtimeMessage([&] { eliminateCollisions({}, unlimited, {&a, &b}, output); }),
              "Invalid normal of collision elimination");
    EXPECT_TRUE(output.empty());
    eliminateCollisions({}, unlimited, {}, output);
    EXPECT_TRUE(output.empty());

    // A curve whose length overflows can not be searched: no crossing, and
    // the search ends.
    GeoBezier wild({10, 0, 0}, {0, 5, 0}, {{5, 1e300, 0}, {5, -1e300, 0}}, {}, {}, {2, 0.0});
    eliminateCollisions({0, 0, 1}, unlimited, {&a, &wild}, output);
    EXPECT_EQ(output.size(), 2u);
}

// With the trace category on, each crossing taken and each piece emitted is
// traced with its block number.
TEST(CollisionEliminationTest, Traces) {
    CanvasRig rig;
    rig.context.n = 7;
    TraceListener listener;
    eliminated(rig, unlimited, [&] { loop(rig, 0); });
    ASSERT_EQ(listener.lines.size(), 6u);
    EXPECT_EQ(listener.lines[0].substr(0, 40), "Intersect N7(0,1.000) / N7(1,-0.000)   [");
    EXPECT_EQ(listener.lines[1].substr(0, 35), "Intersect N7(0,0.500) / N7(3,0.500)");
    EXPECT_EQ(listener.lines[2], "Emit N7 Line time=1 from=[0.00,0.00,0.00,0.00,0.00,0.00] to=[5.00,0.00,0.00,0.00,0.00,0.00]");
}

// Crossings the curve search narrows down below 0.001 come out bit for bit
// as they always have: the loops of ordinary contours up to 1e5, and a
// contour whose curves run side by side (3.3 million interval pairs).
TEST(CollisionEliminationTest, CurveSearchKeepsItsCrossings) {
    const struct {
        const char* what;
        void (*contour)(CanvasRig&, double);
        double size;
        const char* ends;
    } cases[] = {
        {"fold", fold, 1e4, "L 0x0p+0 -0x1.ffcp-1 0x0p+0\n"
         "L 0x1.8p-37 -0x1p+0 -0x1.eadfb4c5d3908p-12\n"
         "A 0x1.3870aa2bee33ep+14 -0x1p+0 -0x1.14e0dd8f57ffap+8\n"
         "L 0x1.3870aa2e64p+14 -0x1.ff9b7fc10624ep-1 0x0p+0\n"
         "L 0x1.388p+13 0x1p+0 0x0p+0\n"},
        {"cubic", cubicLoop, 1e5, "L 0x1.cd4c36b12bep+18 0x0p+0 0x0p+0\n"
         "L 0x1.cd4c36ba8ec8ep+18 0x1.a711f2p-13 0x0p+0\n"
         "B 0x1.86ap+18 -0x1.869ffff9a40c5p+18 0x0p+0\n"
         "L 0x1.869ffff9e71p+18 -0x1.86ap+18 0x0p+0\n"
         "L 0x0p+0 -0x1.86ap+18 0x0p+0\n"},
        {"quintic", quinticLoop, 1e5, "B 0x1.e848p+19 0x0p+0 0x0p+0\n"
         "L 0x1.e847fffe17b8p+19 0x1.24f8p-13 0x0p+0\n"
         "L 0x1.e848p+18 0x1.24f8p+18 0x0p+0\n"
         "L 0x1.86ap+17 -0x1.24f8p+18 0x0p+0\n"
         "L 0x1.e848p+20 -0x1.24f8p+18 0x0p+0\n"},
        // The circle crosses the last line twice; it leaves at the first
        // crossing along it, (13.47, 5.87) size, not at the one the search
        // narrowed down first, (11.17, 9.70) size, which left a loop.
        {"tilted circle", tiltedCircle, 1e5, "L 0x1.e847fffc2f7p+19 0x0p+0 0x0p+0\n"
         "L 0x1.e848000196c21p+19 0x0p+0 -0x1.96c211a102e14p-13\n"
         "A 0x1.4929e5a631p+20 0x1.1e4057da1de1dp+19 -0x1.54179698c4p+18\n"
         "L 0x1.4929e5a450a52p+20 0x1.1e4057dc48843p+19 0x0p+0\n"
         "L 0x1.e848p+20 -0x1.e848p+18 0x0p+0\n"},
        {"tilted helix", tiltedHelix, 1e5, "A 0x1.869ffff2fdcb8p+17 -0x1.f1651c3af6a1dp+17 0x1.2fbacd0dfcdd6p+18\n"
         "L 0x1.86ap+17 -0x1.f1651c26b3cp+17 0x0p+0\n"
         "L 0x1.86ap+17 -0x1.e848p+19 0x0p+0\n"
         "L 0x1.e848p+19 -0x1.e848p+19 0x0p+0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CanvasRig rig;
        EXPECT_EQ(ends(eliminated(rig, unlimited, [&] { c.contour(rig, c.size); })), c.ends);
    }
}

// Where 0.001 lies below what the doubles resolve, the search narrows down
// to a step that grows with the coordinates: it ends with a small work list
// and cuts the loops it cuts at ordinary sizes (the cubic curve crosses the
// first line at x = 4.72 size); the arch keeps its line back.
TEST(CollisionEliminationTest, CurveSearchBeyondTheResolutionOfTheDoubles) {
    for (double size : {1e13, 1e100, 1e300}) {
        SCOPED_TRACE(size);
        {
            CanvasRig rig;
            auto geos = eliminated(rig, unlimited, [&] { cubicLoop(rig, size); });
            ASSERT_GE(geos.size(), 3u);
            EXPECT_NEAR(geos[0]->to.x / size, 4.72, 0.01);
            EXPECT_EQ(geos[0]->to.y, 0.0);
            EXPECT_EQ(geos.back()->to, (Point6{0, -4 * size, 0}));
        }
        {
            CanvasRig rig;
            auto geos = eliminated(rig, unlimited, [&] { arch(rig, size); });
            ASSERT_GE(geos.size(), 2u);
            EXPECT_EQ(geos[0]->to.x, size);
            EXPECT_EQ(geos.back()->to, (Point6{0, 1, 0}));
        }
        for (auto contour : {quinticLoop, tiltedCircle, tiltedHelix}) {
            CanvasRig rig;
            EXPECT_GE(eliminated(rig, unlimited, [&] { contour(rig, size); }).size(), 2u);
        }
    }
    // The arch's curve and its line back, the last element, as the
    // elimination searches it (shortened): the curve's end meets the
    // line's start.
    GeoBezier curve({0, 0, 0}, {1e13, 0, 0}, {{0, 1e13, 0}, {1e13, 1e13, 0}}, {}, {}, {1, 0.0});
    GeoLine back({1e13, 0, 0}, {0, 1, 0}, {}, {}, {2, 0.0});
    CurveCrossing x = curveCrossing(curve, *back.segment(0.0, 0.999), {0, 0, 1}, 0.0);
    EXPECT_EQ(x.result, CurveCrossing::found);
    EXPECT_GT(x.t, 0.999);
    EXPECT_LT(x.s, 0.001);
    EXPECT_LT(x.examined, 1000u);
    EXPECT_LT(x.peakItems, 100u);
}

// Curves that run side by side over a stretch far longer than their
// distance keep too many interval pairs alive: after its bound the search
// gives up, and the elimination ends with an error located at the block of
// the element whose crossing it sought, leaving what it holds untouched.
TEST(CollisionEliminationTest, CurveSearchThatCanNotNarrowDownIsAnErrorAtTheElement) {
    CanvasRig rig;
    // The moves of fold(rig, 1e7), each at its own line of p.zel.
    auto line = [&](uint32_t number) {
        SourcePosition begin;
        begin.file = "p.zel";
        begin.line = number;
        SourcePosition end = begin;
        end.line = number + 1;
        rig.context.source = SourceRange(begin, end);
    };
    rig.canvas.beginCollisionElimination({0, 0, 1}, unlimited);
    line(1);
    rig.g1({0, -1, 0});
    line(2);
    rig.canvas.moveCircle({2e7, -1, 0}, {1e7, -1, 0}, {0, 1, 0}, rig.context, rig.time, -cePi);
    rig.blockEnd();
    line(3);
    rig.g1({1e7, 1, 0});
    try {
        rig.canvas.endCollisionElimination();
        ADD_FAILURE() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.text(), "p.zel: 2.0-3.0: Collision elimination can not determine the crossing of two path elements.");
    }
    EXPECT_EQ(rig.canvas.held.size(), 3u);
}

// A Bezier curve runs faster than on average where its control points
// crowd the other way: its search boxes are bounded by its speed, so a
// crossing there is found (the cubic crosses x = 50 at y = 24.98, close
// behind the steep rise from its start), and a pair whose boxes lie apart
// has none.
TEST(CollisionEliminationTest, CurveSearchDropsNoPairThatHoldsACrossing) {
    const BlockContext context;
    const StreamPosition time;
    const Vec3 normal{0, 0, 1};
    const GeoLine across(Point6{50, 60, 0}, Point6{50, -10, 0}, {}, context, time);
    const struct {
        const char* what;
        GeoBezier curve;
        double y; // where it crosses x = 50
    } cases[] = {
        {"cubic", GeoBezier(Point6{}, Point6{100, 0, 0}, {{1, 50, 0}, {2, 50, 0}}, {}, context, time), 24.977},
        {"quintic",
         GeoBezier(Point6{}, Point6{100, 0, 0}, {{1, 40, 0}, {2, 60, 0}, {3, 60, 0}, {4, 40, 0}}, {}, context, time),
         23.533},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CurveCrossing x = curveCrossing(c.curve, across, normal, 0.0);
        ASSERT_EQ(x.result, CurveCrossing::found);
        expectNear(c.curve.pointAt(x.t), {50, c.y, 0}, 0.05);
        expectNear(across.pointAt(x.s), {50, c.y, 0}, 0.05);
        const GeoLine beside(Point6{101, 60, 0}, Point6{101, -10, 0}, {}, context, time);
        EXPECT_EQ(curveCrossing(c.curve, beside, normal, 0.0).result, CurveCrossing::none);
    }
}

// A line that ends on a circle at an angle crosses it there at t = 1, and
// one through the arc's start at s = 0, wherever the figure lies: the last
// bits of the parameters do not lose the crossing. A line tangent to the
// circle only touches it, at its end or along it, wherever the figure lies:
// the last bits of the discriminant make no crossing of the touch.
TEST(CollisionEliminationTest, CrossingsWithinTheRoundingOfAnEndLieOnIt) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE(n);
        const double size = std::pow(10.0, 4.0 * unit(random) - 2.0);
        const Vec3 centre{(unit(random) - 0.5) * 200 * size, (unit(random) - 0.5) * 200 * size, 0};
        const double r = size * (0.5 + unit(random)), phi = 2 * cePi * unit(random);
        const Vec3 radial{r * std::cos(phi), r * std::sin(phi), 0};
        const Vec3 on = centre + radial, tangent{-radial.y, radial.x, 0};
        const double sweep = (unit(random) < 0.5 ? -1 : 1) * (0.2 + 2 * unit(random));
        const Vec3 before = centre + vec3Rotate(radial, Vec3{0, 0, -sweep / 3});
        // Tangent, ending there or running on beyond it, on an arc that
        // passes through that point.
        const Vec3 from = on - tangent * (1 + 3 * unit(random));
        EXPECT_EQ(intersectLineCircle(from, on, centre, before, sweep).count, 0);
        EXPECT_EQ(intersectLineCircle(from, on + tangent, centre, before, sweep).count, 0);
        // Ending there at a slant.
        const Vec3 slanted = on - (tangent + radial * (0.2 + unit(random))) * (1 + 3 * unit(random));
        PlaneCrossings x = intersectLineCircle(slanted, on, centre, before, sweep);
        ASSERT_GE(x.count, 1);
        EXPECT_NEAR(x.t[0], 1.0, 1e-12);
        // Through the arc's start at an angle, the start lying on the line.
        const Vec3 slant = tangent + radial * (unit(random) - 0.5);
        x = intersectLineCircle(on - slant, on + slant, centre, on, sweep);
        ASSERT_GE(x.count, 1);
        bool atStart = false;
        for (int i = 0; i < x.count; ++i)
            atStart = atStart || (x.s[i] < 1e-12 && std::fabs(x.t[i] - 0.5) < 1e-9);
        EXPECT_TRUE(atStart);
    }
}
