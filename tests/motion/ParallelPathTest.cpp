// The parallel path through the canvas into a recording NC interface: the
// offset square outside and inside, corner joins, approach and depart arcs,
// feed scaling, mirrors, the three errors and offsets beyond the range.
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "motion/CanvasRig.h"
#include "motion/MotionExpect.h"

using namespace KwKesto;
using KwKestoTest::CanvasRig;
using KwKestoTest::deliveredGeos;
using KwKestoTest::expectNear;
using KwKestoTest::runtimeMessage;

namespace {

constexpr double ppPi = std::numbers::pi;

struct Compensation {
    Vec3 normal;
    uint64_t limit = 0;
    double offset = 0.0;
    double approachRadius = 0.0;
    double approachAngle = 0.0;
    double departRadius = 0.0;
    double departAngle = 0.0;
};

// G41/G42 in the current block, as the processor calls it.
void compensationOn(CanvasRig& rig, const Compensation& c) {
    rig.canvas.setParallelPath(c.normal, c.limit, c.offset, c.approachRadius, c.approachAngle, c.departRadius,
                               c.departAngle);
}

// G40 in a block of its own.
void compensationOff(CanvasRig& rig) {
    rig.canvas.setParallelPath({}, 0, 0, 0, 0, 0, 0);
    rig.blockEnd();
}

// The 10 x 10 square run counter-clockwise from the middle of its lower
// edge, led onto from below; compensated with c.
void square(CanvasRig& rig, const Compensation& c, const Point6& start = {5, -5, 0}) {
    rig.g0(start);
    compensationOn(rig, c);
    rig.polyline({{5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {5, 0, 0}});
    compensationOff(rig);
}

} // namespace

// Offset to the outside (right of the path): offset lines joined by quarter
// arcs of radius R about the programmed corners, sorted before the line
// that follows them; nothing leaves the queue before the end of the path.
TEST(ParallelPathTest, SquareOutside) {
    CanvasRig rig;
    square(rig, {.normal = {0, 0, -2}});
    EXPECT_EQ(rig.trace(),
              "0 1/0.000 Line (0.000 0.000 0.000)->(5.000 -5.000 0.000) rapid\n"
              "key 2\n"
              "key 2/0.000\n"
              "1 2/0.000 Line (5.000 -5.000 0.000)->(5.000 -2.000 0.000) F10.000\n"
              "2 3/0.000 Line (5.000 -2.000 0.000)->(10.000 -2.000 0.000) F10.000\n"
              "3 4/-2.000 Helix (10.000 -2.000 0.000)->(12.000 0.000 0.000) c(10.000 0.000 0.000) n(0.000 0.000 -1.000)"
              " a=-1.571 h=0.000 F10.000\n"
              "4 4/0.000 Line (12.000 0.000 0.000)->(12.000 10.000 0.000) F10.000\n"
              "5 5/-2.000 Helix (12.000 10.000 0.000)->(10.000 12.000 0.000) c(10.000 10.000 0.000)"
              " n(0.000 0.000 -1.000) a=-1.571 h=0.000 F10.000\n"
              "6 5/0.000 Line (10.000 12.000 0.000)->(0.000 12.000 0.000) F10.000\n"
              "7 6/-2.000 Helix (0.000 12.000 0.000)->(-2.000 10.000 0.000) c(0.000 10.000 0.000)"
              " n(0.000 0.000 -1.000) a=-1.571 h=0.000 F10.000\n"
              "8 6/0.000 Line (-2.000 10.000 0.000)->(-2.000 0.000 0.000) F10.000\n"
              "9 7/-2.000 Helix (-2.000 0.000 0.000)->(0.000 -2.000 0.000) c(0.000 0.000 0.000)"
              " n(0.000 0.000 -1.000) a=-1.571 h=0.000 F10.000\n"
              "10 7/0.000 Line (0.000 -2.000 0.000)->(5.000 -2.000 0.000) F10.000\n"
              "key 8\n"
              "key 9\n");
    EXPECT_EQ(rig.canvas.position, (Point6{5, -2, 0}));
    EXPECT_EQ(rig.canvas.holdCount, 0);
    EXPECT_EQ(rig.queue.holdCount(), 0u);
    // The arcs continue the lines tangentially.
    auto geos = deliveredGeos(rig.recorder);
    for (size_t i = 2; i + 1 < geos.size(); ++i)
        expectNear(vec3Normalize(geos[i]->endDirection()), vec3Normalize(geos[i + 1]->startDirection()), 1e-12);
}

// Offset to the inside: at every inner corner the offset lines overlap and
// the join arc forms a loop. With a limit, collision elimination cuts each
// line at its crossing with the next; the last line continues from the
// crossing found on its shortened copy exactly where the line before ends.
TEST(ParallelPathTest, SquareInsideLoopsRemoved) {
    CanvasRig rig;
    square(rig, {.normal = {0, 0, 2}, .limit = 1});
    EXPECT_EQ(rig.trace(),
              "0 1/0.000 Line (0.000 0.000 0.000)->(5.000 -5.000 0.000) rapid\n"
              "key 2\n"
              "key 2/0.000\n"
              "1 2/0.000 Line (5.000 -5.000 0.000)->(5.000 2.000 0.000) F10.000\n"
              "2 3/0.000 Line (5.000 2.000 0.000)->(8.000 2.000 0.000) F10.000\n"
              "3 4/0.000 Line (8.000 2.000 0.000)->(8.000 8.000 0.000) F10.000\n"
              "4 5/0.000 Line (8.000 8.000 0.000)->(2.000 8.000 0.000) F10.000\n"
              "5 6/0.000 Line (2.000 8.000 0.000)->(2.000 2.000 0.000) F10.000\n"
              "6 7/0.000 Line (2.000 2.000 0.000)->(5.000 2.000 0.000) F10.000\n"
              "key 8\n"
              "key 9\n");
    auto geos = deliveredGeos(rig.recorder);
    expectNear(geos.back()->from.xyz(), {2, 2, 0}, 1e-12);
    EXPECT_EQ(rig.canvas.collisionActive, 0);
    EXPECT_EQ(rig.queue.holdCount(), 0u);
}

// Without a limit the loops stay: line, loop arc sweeping the short way
// round the corner against the path, next line.
TEST(ParallelPathTest, SquareInsideWithoutLimitKeepsLoops) {
    CanvasRig rig;
    square(rig, {.normal = {0, 0, 2}});
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 11u);
    auto* loop = dynamic_cast<const GeoHelix*>(geos[3]);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->from, (Point6{10, 2, 0}));
    EXPECT_EQ(loop->to, (Point6{8, 0, 0}));
    expectNear(loop->center, {10, 0, 0});
    EXPECT_NEAR(loop->angle, ppPi / 2, 1e-12);
    EXPECT_EQ(geos[4]->from, (Point6{8, 0, 0}));
}

// With offset the corner join is a line on from a, an arc about a centre on
// the bisector and a line back to b, ordered -2.0, -1.7, -1.3 before the
// next element.
TEST(ParallelPathTest, CornerJoinWithOffset) {
    CanvasRig rig;
    square(rig, {.normal = {0, 0, -2}, .offset = 0.5});
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 19u);
    EXPECT_EQ(rig.recorder.calls[5], "3 4/-2.000 Line (10.000 -2.000 0.000)->(10.500 -2.000 0.000) F10.000");
    EXPECT_EQ(rig.recorder.calls[6], "4 4/-1.700 Helix (10.500 -2.000 0.000)->(12.000 -0.500 0.000)"
                                     " c(10.500 -0.500 0.000) n(0.000 0.000 -1.000) a=-1.571 h=0.000 F10.000");
    EXPECT_EQ(rig.recorder.calls[7], "5 4/-1.300 Line (12.000 -0.500 0.000)->(12.000 0.000 0.000) F10.000");
    EXPECT_EQ(rig.recorder.calls[8], "6 4/0.000 Line (12.000 0.000 0.000)->(12.000 10.000 0.000) F10.000");
}

// The approach runs straight to the start of an arc that meets the offset
// contour tangentially; the depart arc leaves it tangentially and the path
// goes on from its end.
TEST(ParallelPathTest, ApproachAndDepartArcs) {
    CanvasRig rig;
    square(rig, {.normal = {0, 0, -2}, .approachRadius = 3, .approachAngle = ppPi / 2, .departRadius = 3,
                 .departAngle = ppPi / 2},
           {5, -8, 0});
    auto& calls = rig.recorder.calls;
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[3], "1 2/-1.000 Line (5.000 -8.000 0.000)->(2.000 -5.000 0.000) F10.000");
    EXPECT_EQ(calls[4], "2 2/0.000 Helix (2.000 -5.000 0.000)->(5.000 -2.000 0.000) c(5.000 -5.000 0.000)"
                        " n(0.000 0.000 -1.000) a=1.571 h=0.000 F10.000");
    EXPECT_EQ(calls[5], "3 3/0.000 Line (5.000 -2.000 0.000)->(10.000 -2.000 0.000) F10.000");
    EXPECT_EQ(calls[calls.size() - 3], "12 7/1.000 Helix (5.000 -2.000 0.000)->(8.000 -5.000 0.000)"
                                       " c(5.000 -5.000 0.000) n(0.000 0.000 -1.000) a=1.571 h=0.000 F10.000");
    EXPECT_EQ(rig.canvas.position, (Point6{8, -5, 0}));
    auto geos = deliveredGeos(rig.recorder);
    expectNear(vec3Normalize(geos[2]->endDirection()), {1, 0, 0}, 1e-12);
    expectNear(vec3Normalize(geos.back()->startDirection()), {1, 0, 0}, 1e-12);
}

// Approach and depart arcs of a vanishing sweep, down to sweeps whose
// square underflows: an arc of that sweep at the contact point, delivered
// as the one of 1E-100 degrees.
TEST(ParallelPathTest, ApproachAndDepartArcsOfAVanishingSweep) {
    const auto calls = [](double angle) {
        CanvasRig rig;
        square(rig, {.normal = {0, 0, -2}, .approachRadius = 3, .approachAngle = angle, .departRadius = 3,
                     .departAngle = angle},
               {5, -8, 0});
        return rig.recorder.calls;
    };
    const std::vector<std::string> reference = calls(1.0E-100 * ppPi / 180);
    ASSERT_GE(reference.size(), 5u);
    EXPECT_EQ(reference[4], "2 2/0.000 Helix (5.000 -2.000 0.000)->(5.000 -2.000 0.000) c(5.000 -5.000 0.000)"
                            " n(0.000 0.000 -1.000) a=0.000 h=0.000 F10.000");
    for (double angle : {1.0E-200 * ppPi / 180, 1.0E-308 * ppPi / 180, 4.9E-324}) {
        SCOPED_TRACE(angle);
        EXPECT_EQ(calls(angle), reference);
    }
}

// An arc's feed follows its offset radius r' = r -+ R by the feed mode:
// contour always, internal radius only where the radius shrinks, tool
// centre point never.
TEST(ParallelPathTest, FeedScaledByFeedMode) {
    struct Case {
        int32_t feedMode;
        double side; // +1 offset towards the centre of the counter-clockwise arc
        double feed;
    };
    const Case cases[] = {{fmcontour, 1, 8},         {fmcontour, -1, 12},        {fminternalradius, 1, 8},
                          {fminternalradius, -1, 10}, {fmtoolcenterpoint, 1, 10}, {fmtoolcenterpoint, -1, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "feed mode " << c.feedMode << " side " << c.side);
        CanvasRig rig;
        rig.canvas.feedMode = c.feedMode;
        rig.g0({10, -5, 0});
        compensationOn(rig, {.normal = {0, 0, 2 * c.side}});
        rig.g1({10, 0, 0});
        rig.canvas.moveCircle({-10, 0, 0}, {0, 0, 0}, {0, 0, 1}, rig.context, rig.time, ppPi);
        rig.blockEnd();
        compensationOff(rig);
        auto geos = deliveredGeos(rig.recorder);
        ASSERT_EQ(geos.size(), 3u);
        auto* arc = dynamic_cast<const GeoHelix*>(geos[2]);
        ASSERT_NE(arc, nullptr);
        EXPECT_NEAR(arc->radius, 10 - 2 * c.side, 1e-12);
        EXPECT_NEAR(arc->attributes.feed, c.feed, 1e-12);
        EXPECT_EQ(geos[1]->attributes.feed, 10);
    }
}

// A speed that the offset radius carries beyond the range stops the end of
// the path at the arc's own block (the hold stays open, nothing leaves);
// where only the product of feed and offset radius overflows, the arc gets
// the speed that product stands for.
TEST(ParallelPathTest, ASpeedBeyondTheRangeIsRefusedAtTheArcsBlock) {
    const SourceRange arcBlock({"a.zel", 7, 1, 60, 60, 0}, {"a.zel", 8, 1, 80, 80, 0});
    for (double side : {-1.0, 1.0}) {
        SCOPED_TRACE(testing::Message() << "side " << side);
        CanvasRig rig;
        rig.feed(1.7E308);
        rig.g0({10, -5, 0});
        compensationOn(rig, {.normal = {0, 0, 2 * side}});
        rig.g1({10, 0, 0});
        rig.context.source = arcBlock;
        rig.canvas.moveCircle({-10, 0, 0}, {0, 0, 0}, {0, 0, 1}, rig.context, rig.time, ppPi);
        rig.blockEnd();
        rig.context.source = SourceRange();
        if (side < 0) {
            // Outside: r' = 12 > r = 10, and 1.2 x 1.7E308 overflows.
            try {
                rig.canvas.setParallelPath({}, 0, 0, 0, 0, 0, 0);
                FAIL() << "no error";
            } catch (const ExceptionRuntime& e) {
                EXPECT_EQ(e.message(), "Speed inf of the path is not a finite number.");
                EXPECT_EQ(e.location().toString(), "a.zel: 7.1-8.1");
            }
            EXPECT_EQ(rig.canvas.holdCount, 1);
            rig.blockEnd();
            EXPECT_EQ(deliveredGeos(rig.recorder).size(), 1u);
            continue;
        }
        // Inside: 8 x 1.7E308 overflows, 8 / 10 x 1.7E308 does not.
        compensationOff(rig);
        auto geos = deliveredGeos(rig.recorder);
        ASSERT_EQ(geos.size(), 3u);
        EXPECT_EQ(geos[2]->attributes.feed, 8.0 / 10.0 * 1.7E308);
    }
}

// A move along the plane normal keeps the offset of the move before it and
// needs no join.
TEST(ParallelPathTest, MoveAlongNormal) {
    CanvasRig rig;
    rig.g0({0, -5, 0});
    compensationOn(rig, {.normal = {0, 0, 1}});
    rig.polyline({{0, 0, 0}, {10, 0, 0}, {10, 0, -3}, {20, 0, -3}});
    compensationOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 5u);
    EXPECT_EQ(geos[3]->from, (Point6{10, 1, 0}));
    EXPECT_EQ(geos[3]->to, (Point6{10, 1, -3}));
    EXPECT_EQ(geos[4]->from, (Point6{10, 1, -3}));
}

// Under a mirror the offset lies on the programmed side: left of the
// programmed path, which runs to -x in machine coordinates.
TEST(ParallelPathTest, MirrorKeepsProgrammedSide) {
    CanvasRig rig;
    rig.transPush().scaleSet({-1, 1, 1});
    rig.g0({0, -5, 0});
    compensationOn(rig, {.normal = {0, 0, 1}});
    rig.polyline({{0, 0, 0}, {10, 0, 0}});
    compensationOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 3u);
    EXPECT_EQ(geos[2]->from, (Point6{0, 1, 0}));
    EXPECT_EQ(geos[2]->to, (Point6{-10, 1, 0}));
}

// The three errors end the path with the hold still open: the machine
// stops, and the processor's reset at the next start clears canvas and queue.
TEST(ParallelPathTest, Errors) {
    struct Case {
        const char* message;
        std::function<void(CanvasRig&)> moves;
    };
    const Case cases[] = {
        {"Parallel path can not be determined.", [](CanvasRig& rig) { rig.g1({10, 0, 0}); }},
        {"Parallel path can not be determined.", [](CanvasRig& rig) { rig.polyline({{10, 0, 0}, {10, 0, 5}}); }},
        {"Circle/helix does not lie in plane for parallel transformation",
         [](CanvasRig& rig) {
             rig.g1({10, 0, 0});
             rig.canvas.moveCircle({10, 0, 10}, {10, 0, 5}, {1, 0, 0}, rig.context, rig.time, ppPi);
         }},
        {"Parallel transformation can not be applied to degenerated bezier-curve.",
         [](CanvasRig& rig) {
             rig.g1({10, 0, 0});
             rig.canvas.moveBezier({10, 0, 0}, {{10, 0, 0}, {10, 0, 0}}, rig.context, rig.time);
             rig.g1({20, 0, 0});
         }},
        {"Parallel transformation can not be applied to degenerated bezier-curve.",
         [](CanvasRig& rig) {
             rig.g1({10, 0, 0});
             rig.canvas.moveBezier({0, 0, 0}, {{20, 0, 0}, {20, 0, 0}}, rig.context, rig.time);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CanvasRig rig;
        rig.g1({0, -5, 0});
        compensationOn(rig, {.normal = {0, 0, 1}});
        c.moves(rig);
        EXPECT_EQ(runtimeMessage([&] { rig.canvas.setParallelPath({}, 0, 0, 0, 0, 0, 0); }), c.message);
        EXPECT_EQ(rig.canvas.parallelActive, 0);
        EXPECT_EQ(rig.canvas.holdCount, 1);
        rig.blockEnd();
        EXPECT_EQ(deliveredGeos(rig.recorder).size(), 1u);
        // A second end finds no active path.
        EXPECT_EQ(runtimeMessage([&] { rig.canvas.setParallelPath({}, 0, 0, 0, 0, 0, 0); }), "(no error)");
    }
}

// An offset that carries the contour beyond the range puts no element on
// the path: the end of the path is refused as a move beyond the range is,
// with the hold still open and the position where the contour ended. An
// offset whose square overflows but which fits gives its finite contour.
TEST(ParallelPathTest, OffsetBeyondTheRangeIsRefused) {
    CanvasRig rig;
    rig.g1({0, 1.0E308, 0});
    compensationOn(rig, {.normal = {0, 0, 1.0E308}});
    rig.polyline({{10, 1.0E308, 0}, {20, 1.0E308, 0}});
    EXPECT_EQ(runtimeMessage([&] { rig.canvas.setParallelPath({}, 0, 0, 0, 0, 0, 0); }),
              "Invalid value inf of parameter Y: not a finite number.");
    EXPECT_EQ(rig.canvas.holdCount, 1);
    EXPECT_TRUE(rig.canvas.held.empty());
    EXPECT_EQ(rig.canvas.position, (Point6{20, 1.0E308, 0}));
    rig.blockEnd();
    EXPECT_EQ(deliveredGeos(rig.recorder).size(), 1u);
}

TEST(ParallelPathTest, OffsetWhoseSquareOverflowsKeepsItsLength) {
    CanvasRig rig;
    rig.g1({0, -5, 0});
    compensationOn(rig, {.normal = {0, 0, -1.0E200}});
    rig.polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    compensationOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 5u);
    // Offset to the right by 1E200: the lines, and the quarter arc about the corner.
    EXPECT_EQ(geos[2]->to, (Point6{10, -1.0E200, 0}));
    auto* arc = dynamic_cast<const GeoHelix*>(geos[3]);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->radius, 1.0E200);
    EXPECT_NEAR(arc->angle, -ppPi / 2, 1e-12);
    EXPECT_EQ(geos[4]->from, (Point6{1.0E200, 0, 0}));
}

// A circle below the rounding of its coordinates, whose end (or both ends)
// lies on its centre, and sweeps too small or too short for a direction of
// their own, are offset like other arcs: on either side every element is
// finite, each arc ends where its own sweep takes it, and the offset path
// is continuous. With the tool on the inside of a circle smaller than it,
// its offset turns inside out: without collision elimination the run stops
// at the circle; with it, the offset is cut out, or, where nothing takes
// its place (the circle is the contour's first element, where it is
// entered), the run stops there too.
TEST(ParallelPathTest, CirclesBelowTheRoundingOfTheirCoordinates) {
    const struct {
        const char* what;
        Vec3 centre; // about which the position (1, 0) turns
        double angle;
    } cases[] = {
        {"radius 1E-20", {1, 1.0E-20, 0}, ppPi / 2},
        {"radius 1E-300 back", {1, -1.0E-300, 0}, -1.5 * ppPi},
        {"radius 0", {1, 0, 0}, ppPi / 2},
        {"sweep 1E-200", {1, 2, 0}, 1.0E-200},
        {"no sweep", {1, 2, 0}, 0.0},
    };
    for (uint64_t limit : {uint64_t(0), ~uint64_t(0)})
        for (double side : {1.0, -1.0})
            for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " side " << side << " limit " << limit);
            CanvasRig rig;
            rig.g0({0, -1, 0});
            compensationOn(rig, {.normal = {0, 0, side}, .limit = limit});
            rig.g1({1, 0, 0});
            rig.canvas.moveCircle3d(c.centre, {0, 0, 1}, rig.context, rig.time, c.angle, 0.0);
            rig.blockEnd();
            rig.g1({2, 2, 0});
            const std::string message = runtimeMessage([&] { compensationOff(rig); });
            // Three quarters round the point, the tool passes over the line
            // that leaves it: where collision elimination holds the path
            // against the contour, the run stops there. On the left the
            // path starts on the turn's offset at (1, 1), 1/sqrt(5) from
            // that line; on the right it crosses the line.
            if (limit != 0 && std::fabs(c.angle) > ppPi) {
                EXPECT_EQ(message, side > 0 ? "Tool radius 1 does not fit the contour: the tool path comes within "
                                              "0.447214 of it."
                                            : "Tool radius 1 does not fit the contour: the tool path comes within 0 "
                                              "of it.");
                continue;
            }
            const bool insideOut = side * c.angle > 0.0 && side * c.centre.y > 0.0 && c.centre.y * c.centre.y < 1.0;
            if (insideOut && (limit == 0 || message != "(no error)")) {
                EXPECT_EQ(message.rfind("Tool radius 1 exceeds the radius ", 0), 0u) << message;
                continue;
            }
            ASSERT_EQ(message, "(no error)");
            auto geos = deliveredGeos(rig.recorder);
            ASSERT_GE(geos.size(), 3u);
            for (size_t i = 1; i < geos.size(); ++i) {
                EXPECT_TRUE(vec3Finite(geos[i]->to.xyz())) << geos[i]->toString();
                EXPECT_TRUE(std::isfinite(geos[i]->attributes.feed)) << geos[i]->toString();
                expectNear(geos[i]->pointAt(1.0), geos[i]->to.xyz(), 1e-12);
                expectNear(geos[i]->from.xyz(), geos[i - 1]->to.xyz(), 1e-12);
            }
        }
}

// Outer corners of contours from 1E20 to 1E154 long, offset by a radius
// of their size: the ends of the join lie at the radius from the corner up
// to rounding in their last bits, and get the arc of that radius about the
// corner point, as ordinary corners do; the inner corners get their loop.
TEST(ParallelPathTest, CornersOfHugeContoursGetTheirArc) {
    for (double size : {1.0E20, 1.0E77, 1.0E151, 1.0E154})
        for (double side : {-1.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << size << " side " << side);
            CanvasRig rig;
            rig.g0({0, 0, 0});
            compensationOn(rig, {.normal = {0, 0, side * size}});
            rig.polyline({{5 * size, 5 * size, 0}, {10 * size, 0, 0}, {15 * size, 5 * size, 0}});
            compensationOff(rig);
            auto geos = deliveredGeos(rig.recorder);
            ASSERT_EQ(geos.size(), 5u);
            auto* arc = dynamic_cast<const GeoHelix*>(geos[3]);
            ASSERT_NE(arc, nullptr) << geos[3]->toString();
            EXPECT_EQ(arc->center, (Vec3{10 * size, 0, 0}));
            EXPECT_NEAR(arc->radius / size, 1.0, 1e-15);
            EXPECT_NEAR(arc->angle, side * ppPi / 2, 1e-15);
        }
}

// A line, a tangent quarter arc and a tangent line of any size: the offset
// ends of tangent elements agree up to the rounding of their last bits, so
// they meet without a join, as at ordinary sizes.
TEST(ParallelPathTest, TangentElementsOfHugeContoursNeedNoJoin) {
    for (double size : {1.0, 1.0E20, 1.0E77, 1.0E151})
        for (double heading : {0.3, 1.1})
            for (double side : {-1.0, 1.0}) {
                SCOPED_TRACE(testing::Message() << size << " heading " << heading << " side " << side);
                const Vec3 u{std::cos(heading), std::sin(heading), 0}, left{-u.y, u.x, 0};
                const Vec3 corner = 7 * size * u, centre = corner + 5 * size * left;
                const Vec3 end = centre + 5 * size * u;
                CanvasRig rig;
                rig.g0({0, -5 * size, 0});
                compensationOn(rig, {.normal = {0, 0, side * size}});
                rig.polyline({{0, 0, 0}, {corner.x, corner.y, 0}});
                rig.canvas.moveCircle({end.x, end.y, 0}, centre, {0, 0, 1}, rig.context, rig.time, ppPi / 2);
                rig.blockEnd();
                rig.g1({end.x + 3 * size * left.x, end.y + 3 * size * left.y, 0});
                compensationOff(rig);
                auto geos = deliveredGeos(rig.recorder);
                ASSERT_EQ(geos.size(), 5u);
                EXPECT_NE(dynamic_cast<const GeoHelix*>(geos[3]), nullptr);
            }
}

// A new normal while a path is active ends the old path first and starts
// the new one at the current position.
TEST(ParallelPathTest, RestartEndsTheRunningPath) {
    CanvasRig rig;
    rig.g0({0, -5, 0});
    compensationOn(rig, {.normal = {0, 0, 1}});
    rig.polyline({{0, 0, 0}, {10, 0, 0}});
    compensationOn(rig, {.normal = {0, 0, -1}});
    EXPECT_EQ(rig.canvas.position, (Point6{10, 1, 0}));
    EXPECT_EQ(rig.canvas.holdCount, 1);
    rig.polyline({{10, 0, 0}, {20, 0, 0}});
    compensationOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 5u);
    EXPECT_EQ(geos[2]->to, (Point6{10, 1, 0}));
    EXPECT_EQ(geos[3]->from, (Point6{10, 1, 0}));
    EXPECT_EQ(geos[3]->to, (Point6{10, -1, 0}));
    EXPECT_EQ(geos[4]->to, (Point6{20, -1, 0}));
}
