// The motion canvas through its moves into a recording NC interface:
// transformations, circle direction under mirrors, holds and reset.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "motion/CanvasRig.h"
#include "motion/MotionExpect.h"

using namespace KwKesto;
using KwKestoTest::CanvasRig;
using KwKestoTest::runtimeMessage;

namespace {

constexpr double canvasPi = std::numbers::pi;

} // namespace

// A fresh canvas passes every element to the sink unchanged, block by block.
TEST(CanvasTest, FreshCanvasPassesEverything) {
    CanvasRig rig;
    rig.g0({0, 0, 5});
    rig.g1({10, 0, 5, 0.5, 0, 0});
    rig.canvas.moveCircle({0, 10, 5, 0.5, 0, 0}, {0, 0, 0}, {0, 0, 1}, rig.context, rig.time, canvasPi / 2);
    rig.blockEnd();
    rig.canvas.moveBezier({0, 20, 5}, {{-5, 12, 5}, {-5, 18, 5}}, rig.context, rig.time);
    EXPECT_EQ(rig.queue.holdCount(), 0u);
    rig.blockEnd();
    EXPECT_EQ(rig.trace(),
              "0 1/0.000 Line (0.000 0.000 0.000)->(0.000 0.000 5.000) rapid\n"
              "key 2\n"
              "1 2/0.000 Line (0.000 0.000 5.000)->(10.000 0.000 5.000 | 0.500 0.000 0.000) F10.000\n"
              "key 3\n"
              "2 3/0.000 Helix (10.000 0.000 5.000 | 0.500 0.000 0.000)->(0.000 10.000 5.000 | 0.500 0.000 0.000)"
              " c(0.000 0.000 5.000) n(0.000 0.000 1.000) a=1.571 h=0.000 F10.000\n"
              "key 4\n"
              "3 4/0.000 Bezier3 (0.000 10.000 5.000 | 0.500 0.000 0.000)->(0.000 20.000 5.000 | 0.500 0.000 0.000)"
              " cp(-5.000 12.000 5.000)(-5.000 18.000 5.000) F10.000\n"
              "key 5\n");
}

// The tool offset acts first, then the programmed transformations, then the
// zero offset.
TEST(CanvasTest, TransformationOrder) {
    CanvasRig rig;
    rig.zeroOffset->translationSet({100, 0, 0});
    rig.transPush().rotationSet({0, 0, 1}, canvasPi / 2);
    rig.toolOffset->translationSet({0, 0, 5});
    rig.g1({10, 0, 0, 0.25, 0, 0});
    EXPECT_EQ(rig.trace(), "0 1/0.000 Line (0.000 0.000 0.000)->(100.000 10.000 5.000 | 0.250 0.000 0.000) F10.000\n"
                           "key 2\n");
}

// Under a mirror an arc keeps its sense in the program: its sweep is
// reversed in machine coordinates.
TEST(CanvasTest, MirrorReversesCircleDirection) {
    for (double mirror : {1.0, -1.0}) {
        CanvasRig rig;
        rig.transPush().scaleSet({mirror, 1, 1});
        rig.g0({10, 0, 0});
        rig.canvas.moveCircle({0, 10, 0}, {0, 0, 0}, {0, 0, 1}, rig.context, rig.time, canvasPi / 2);
        rig.blockEnd();
        ASSERT_EQ(rig.recorder.delivered.size(), 2u);
        auto& arc = dynamic_cast<GeoHelix&>(*dynamic_cast<NCmdGeo&>(*rig.recorder.delivered[1]).geo);
        EXPECT_EQ(arc.angle, mirror * canvasPi / 2);
        Vec3 middle = arc.pointAt(0.5);
        EXPECT_NEAR(middle.x, mirror * 10 * std::sqrt(0.5), 1e-9);
        EXPECT_NEAR(middle.y, 10 * std::sqrt(0.5), 1e-9);
    }
}

TEST(CanvasTest, CircleErrorsLeaveTheCanvasUnchanged) {
    CanvasRig rig;
    rig.g1({10, 0, 0});
    rig.trace();
    TransMatrix& distortion = rig.transPush();
    distortion.scaleSet({2, 1, 1});
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.moveCircle({0, 5, 0}, {0, 0, 0}, {0, 0, 1}, rig.context, rig.time, 1); }),
              "Invalid circular movement in non-square plane");
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.moveCircle3d({0, 0, 0}, {0, 0, 1}, rig.context, rig.time, 1, 0); }),
              "Invalid circular movement in non-square plane");
    distortion.identitySet();
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.moveCircle3d({0, 0, 0}, {0, 0, 0.0001}, rig.context, rig.time, 1, 0); }),
              "Invalid normal of circular movement");
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.moveCircle({0, 7, 0}, {0, 0, 0}, {0, 0, 1}, rig.context, rig.time, 1); }),
              "Inconsistent radii (10.000000 != 7.000000) in definition of helix");
    EXPECT_EQ(rig.canvas.position, (Point6{10, 0, 0}));
    rig.blockEnd();
    EXPECT_EQ(rig.trace(), "key 3\n");
}

// A finite move that the transformations carry beyond the range is refused
// before its element is built: the message names the axis of the point (a
// centre as the words I, J, K), nothing is emitted and the position stays.
TEST(CanvasTest, PointsBeyondTheRangeStopTheMove) {
    const Vec3 z{0, 0, 1};
    const struct Case {
        const char* message;
        double scale;
        std::function<void(CanvasRig&)> move;
    } cases[] = {
        {"Invalid value inf of parameter X: not a finite number.", 10,
         [](CanvasRig& rig) { rig.g1({1.0E308, 0, 0}); }},
        {"Invalid value -inf of parameter Y: not a finite number.", 10,
         [](CanvasRig& rig) { rig.g1({0, -1.0E308, 0}); }},
        // Two scales whose product overflows compose to inf and inf x 0.
        {"Invalid value nan of parameter X: not a finite number.", 1.0E300,
         [](CanvasRig& rig) {
             rig.transPush().scaleSet({1.0E300, 1.0E300, 1.0E300});
             rig.g0({1, 0, 0});
         }},
        {"Invalid value inf of parameter I: not a finite number.", 100,
         [&](CanvasRig& rig) { rig.canvas.moveCircle({0.1, 0, 0}, {1.0E307, 0, 0}, z, rig.context, rig.time, 6); }},
        {"Invalid value -inf of parameter J: not a finite number.", 100,
         [&](CanvasRig& rig) { rig.canvas.moveCircle({0.1, 0, 0}, {0, -1.0E307, 0}, z, rig.context, rig.time, 6); }},
        {"Invalid value inf of parameter K: not a finite number.", 100,
         [&](CanvasRig& rig) { rig.canvas.moveCircle3d({0, 0, 1.0E307}, z, rig.context, rig.time, 1, 0); }},
        // The end of a 3-D circle follows from its start and height.
        {"Invalid value inf of parameter Z: not a finite number.", 1,
         [&](CanvasRig& rig) { rig.canvas.moveCircle3d({0, 0, 0}, z, rig.context, rig.time, 1, 1.0E308); }},
        {"Invalid value inf of parameter Z: not a finite number.", 10,
         [](CanvasRig& rig) { rig.canvas.moveBezier({0, 0, 1.0E308}, {{1, 0, 0}, {2, 0, 0}}, rig.context, rig.time); }},
        {"Invalid value -inf of parameter X: not a finite number.", 10,
         [](CanvasRig& rig) { rig.canvas.moveBezier({3, 0, 0}, {{1, 0, 0}, {-1.0E308, 0, 0}}, rig.context, rig.time); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CanvasRig rig;
        rig.g1({10, 0, 1.0E308});
        rig.trace();
        rig.transPush().scaleSet({c.scale, c.scale, c.scale});
        const Point6 before = rig.canvas.position;
        EXPECT_EQ(runtimeMessage([&] { c.move(rig); }), c.message);
        EXPECT_EQ(rig.canvas.position, before);
        EXPECT_TRUE(rig.canvas.held.empty());
        rig.blockEnd();
        EXPECT_EQ(rig.trace(), "key 3\n");
    }
}

// The end of a 3-D circle follows from the sweep; its height is not transformed.
TEST(CanvasTest, Circle3d) {
    CanvasRig rig;
    rig.transPush().scaleSet({2, 2, 2});
    rig.g1({5, 0, 0, 0, 0.5, 0});
    rig.canvas.moveCircle3d({0, 0, 0}, {0, 0, 0.00010001}, rig.context, rig.time, canvasPi, 3);
    EXPECT_NEAR(rig.canvas.position.x, -10, 1e-12);
    EXPECT_NEAR(rig.canvas.position.z, 3, 1e-12);
    EXPECT_EQ(rig.canvas.position.b, 0.5);
}

TEST(CanvasTest, BezierKeepsRotaryAxes) {
    CanvasRig rig;
    rig.g1({0, 0, 0, 0.1, 0.2, 0.3});
    rig.canvas.moveBezier({9, 0, 0}, {{3, 3, 0}, {6, 3, 0}}, rig.context, rig.time);
    EXPECT_EQ(rig.canvas.position, (Point6{9, 0, 0, 0.1, 0.2, 0.3}));
}

// Delivery stops at the hold's block; only the last release re-emits the
// held elements, in order, and gives the queue hold back once.
TEST(CanvasTest, HoldsDelayDelivery) {
    CanvasRig rig;
    rig.g1({1, 0, 0});
    rig.canvas.holdAcquire();
    rig.canvas.holdAcquire();
    rig.g1({2, 0, 0});
    rig.g1({3, 0, 0});
    EXPECT_EQ(rig.canvas.held.size(), 2u);
    rig.canvas.holdRelease();
    rig.blockEnd();
    EXPECT_EQ(rig.canvas.held.size(), 2u);
    EXPECT_EQ(rig.queue.holdCount(), 1u);
    rig.canvas.holdRelease();
    EXPECT_EQ(rig.queue.holdCount(), 0u);
    EXPECT_EQ(rig.trace(), "0 1/0.000 Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F10.000\n"
                           "key 2\n"
                           "key 2/0.000\n"
                           "1 2/0.000 Line (1.000 0.000 0.000)->(2.000 0.000 0.000) F10.000\n"
                           "2 3/0.000 Line (2.000 0.000 0.000)->(3.000 0.000 0.000) F10.000\n"
                           "key 5\n");
    rig.canvas.holdRelease(); // without an open hold: nothing
    EXPECT_EQ(rig.canvas.holdCount, 0);
}

// Reset deletes held elements unsent; the processor clears the queue.
TEST(CanvasTest, ResetDropsHeldElements) {
    CanvasRig rig;
    rig.canvas.holdAcquire();
    rig.g1({2, 0, 0});
    rig.canvas.chain.bezierSkip.setSkip(0);
    rig.canvas.reset();
    EXPECT_TRUE(rig.canvas.held.empty());
    EXPECT_EQ(rig.canvas.holdCount, 0);
    EXPECT_EQ(rig.canvas.position, Point6{});
    EXPECT_EQ(rig.canvas.chain.bezierSkip.skip, 1);
    EXPECT_EQ(rig.queue.holdCount(), 1u);
    rig.queue.clear();
    rig.time = {1, 0.0};
    rig.g1({4, 0, 0});
    EXPECT_EQ(rig.trace(), "key 1/0.000\nreset\n0 1/0.000 Line (0.000 0.000 0.000)->(4.000 0.000 0.000) F0.000\nkey 2\n");
}
