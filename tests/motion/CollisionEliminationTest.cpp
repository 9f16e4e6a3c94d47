// Collision elimination through the canvas into a recording NC interface:
// loops cut out of lines, arcs and curves, the look-ahead limit, the window
// of held elements, and the refusals of a zero normal and a stale window.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "base/Log.h"
#include "motion/CanvasRig.h"
#include "motion/CollisionElimination.h"
#include "motion/MotionExpect.h"

using namespace KwKesto;
using KwKestoTest::CanvasRig;
using KwKestoTest::deliveredGeos;
using KwKestoTest::expectNear;
using KwKestoTest::runtimeMessage;

namespace {

constexpr double pi = std::numbers::pi;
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
            rig.canvas.moveCircle({10, 0, 0}, {5, 0, 0}, {0, 0, 1}, rig.context, rig.time, -pi);
            rig.blockEnd();
            rig.polyline({{5, -2, 0}, {5, 8, 0}, {0, 8, 0}});
        });
        ASSERT_EQ(geos.size(), 3u);
        auto* arc = dynamic_cast<const GeoHelix*>(geos[0]);
        ASSERT_NE(arc, nullptr);
        expectNear(arc->to.xyz(), {5, 5, 0}, 1e-9);
        EXPECT_NEAR(arc->angle, -pi / 2, 1e-9);
        expectLine(geos[1], {5, 5, 0}, {5, 8, 0});
    }
    {
        CanvasRig rig;
        auto geos = eliminated(rig, unlimited, [&] {
            rig.canvas.moveCircle({10, 0, 0}, {5, 0, 0}, {0, 0, 1}, rig.context, rig.time, -pi);
            rig.blockEnd();
            rig.g1({10, 8, 0});
            rig.canvas.moveCircle({10, 2, 0}, {10, 5, 0}, {0, 0, 1}, rig.context, rig.time, pi);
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
    PlaneCrossings x = intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, pi);
    ASSERT_EQ(x.count, 2);
    double c = std::sqrt(0.75);
    expectNear(x.point[0], {c, 0.5, 0});
    EXPECT_NEAR(x.t[0], (c + 2) / 4, 1e-12);
    EXPECT_NEAR(x.s[0], 1.0 / 6, 1e-12);
    EXPECT_NEAR(x.s[1], 5.0 / 6, 1e-12);
    // Clockwise from (1, 0) the same sweep runs through the lower half.
    EXPECT_EQ(intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, -pi).count, 0);
    // Only the second point lies on the line's segment: it comes first.
    x = intersectLineCircle({-2, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, pi);
    ASSERT_EQ(x.count, 1);
    expectNear(x.point[0], {-c, 0.5, 0});
    EXPECT_EQ(intersectLineCircle({-2, 0.5, 0}, {2, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, 0).count, 0);
    EXPECT_EQ(intersectLineCircle({0, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0}, {1, 0, 0}, pi).count, 0);
    EXPECT_EQ(intersectLineCircle({-2, 2, 0}, {2, 2, 0}, {0, 0, 0}, {1, 0, 0}, pi).count, 0);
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
