// The post-processing chain through the canvas into a recording NC
// interface: Bezier fitting and merging, automatic exact stops, breaks, and
// the flush when a stage path is switched off.
#include <gtest/gtest.h>

#include <numbers>

#include "motion/CanvasRig.h"
#include "motion/MotionExpect.h"

using namespace KwKesto;
using KwKestoTest::CanvasRig;
using KwKestoTest::deliveredGeos;
using KwKestoTest::expectNear;

namespace {

constexpr double chainPi = std::numbers::pi;

// transbspline: the parameters, then the Bezier stages on.
void bezierOn(CanvasRig& rig, double breakangle, double breaklength, double linemergediff, double linebreakangle,
              double linebreaklength, double mergediff) {
    rig.canvas.setBezierParams(breakangle, breaklength, linemergediff, linebreakangle, linebreaklength, mergediff);
    rig.canvas.chain.bezierSkip.setSkip(0);
}

// autoaccuratestopset with an angle in radians.
void accurateStopOn(CanvasRig& rig, double angle) {
    rig.canvas.chain.accurateStopSkip.setSkip(0);
    rig.canvas.chain.accurateStopAuto.threshold = chainPi - angle;
}

// Radius compensation off, as at program end: both switches to bypass.
void chainOff(CanvasRig& rig) {
    rig.canvas.chain.bezierSkip.setSkip(1);
    rig.canvas.chain.accurateStopSkip.setSkip(1);
    rig.blockEnd();
}

} // namespace

// A run of short lines becomes one curve per line, each leaving the queue as
// soon as the line after it is known; the run keeps the lines' rotary axes.
TEST(ChainTest, RunOfShortLinesBecomesCurves) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 10, 0, 0, 0, 0);
    rig.polyline({{1, 0, 0, 0.1, 0, 0}, {2, 1, 0, 0.2, 0, 0}, {3, 1, 0, 0.3, 0, 0}, {4, 0, 0, 0.3, 0, 0}});
    chainOff(rig);
    EXPECT_EQ(rig.trace(),
              "key 1/0.000\n"
              "0 1/0.000 Bezier3 (0.000 0.000 0.000)->(1.000 0.167 0.000 | 0.100 0.000 0.000)"
              " cp(0.333 0.000 0.000)(0.667 0.000 0.000) F10.000\n"
              "key 2/0.000\n"
              "1 2/0.000 Bezier3 (1.000 0.167 0.000 | 0.100 0.000 0.000)->(2.000 0.833 0.000 | 0.200 0.000 0.000)"
              " cp(1.333 0.333 0.000)(1.667 0.667 0.000) F10.000\n"
              "key 3/0.000\n"
              "2 3/0.000 Bezier3 (2.000 0.833 0.000 | 0.200 0.000 0.000)->(3.000 0.833 0.000 | 0.300 0.000 0.000)"
              " cp(2.333 1.000 0.000)(2.667 1.000 0.000) F10.000\n"
              "key 4/0.000\n"
              "3 4/0.000 Bezier3 (3.000 0.833 0.000 | 0.300 0.000 0.000)->(4.000 0.000 0.000 | 0.300 0.000 0.000)"
              " cp(3.333 0.667 0.000)(3.667 0.333 0.000) F10.000\n"
              "key 5\n"
              "key 6\n");
    EXPECT_EQ(rig.queue.holdCount(), 0u);
}

// Two lines become two curves that meet at (l0.from + 4 l0.to + l1.to) / 6
// with one tangent.
TEST(ChainTest, RunOfTwoLines) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 10, 0, 0, 0, 0);
    rig.polyline({{2, 0, 0}, {2, 2, 0}});
    chainOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 2u);
    EXPECT_EQ(geos[0]->from, Point6{});
    expectNear(geos[0]->to.xyz(), (Vec3{0, 0, 0} + 4.0 * Vec3{2, 0, 0} + Vec3{2, 2, 0}) / 6.0);
    expectNear(geos[1]->from.xyz(), geos[0]->to.xyz());
    expectNear(geos[1]->to.xyz(), {2, 2, 0});
    expectNear(vec3Normalize(geos[0]->endDirection()), vec3Normalize(geos[1]->startDirection()));
    expectNear(vec3Normalize(geos[0]->startDirection()), {1, 0, 0});
}

// The halves of one curve merge back into it; a curve that starts away from
// the end of the pending one, or runs at another feed, does not merge.
TEST(ChainTest, CurvesMerge) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 100, 0, 0, 0, 1e-6);
    GeoBezier whole({0, 0, 0}, {9, 0, 0}, {{3, 6, 0}, {6, 6, 0}}, {}, {}, {});
    auto [left, right] = GeoBezier::splitDeCasteljau(whole.controlPolygon(), 0.5);
    rig.canvas.moveBezier(left[3], {left[1], left[2]}, rig.context, rig.time);
    rig.blockEnd();
    rig.canvas.moveBezier(right[3], {right[1], right[2]}, rig.context, rig.time);
    rig.blockEnd();
    rig.canvas.moveBezier({18, 0, 0}, {{12, -6, 0}, {15, -6, 0}}, rig.context, rig.time);
    rig.blockEnd();
    rig.feed(20);
    rig.canvas.moveBezier({27, 0, 0}, {{21, 6, 0}, {24, 6, 0}}, rig.context, rig.time);
    rig.blockEnd();
    chainOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 3u);
    auto& merged = dynamic_cast<const GeoBezier&>(*geos[0]);
    EXPECT_EQ(merged.time.major, 1u);
    EXPECT_EQ(merged.to, (Point6{9, 0, 0}));
    expectNear(merged.controlPoints[0], {3, 6, 0});
    expectNear(merged.controlPoints[1], {6, 6, 0});
    EXPECT_EQ(geos[1]->time.major, 3u);
    EXPECT_EQ(geos[2]->attributes.feed, 20);
}

TEST(ChainTest, ExactStopsAtSharpCorners) {
    CanvasRig rig;
    accurateStopOn(rig, chainPi / 2);
    rig.polyline({{10, 0, 0}, {10, 10, 0}, {10 + 5 * std::sqrt(3.0), 15, 0}});
    chainOff(rig);
    EXPECT_EQ(rig.trace(),
              "key 1/0.000\n"
              "0 1/0.000 AccurateStop\n"
              "1 1/0.000 Line (0.000 0.000 0.000)->(10.000 0.000 0.000) F10.000\n"
              "key 2\n"
              "key 2/0.000\n"
              "2 2/0.000 Line (10.000 0.000 0.000)->(10.000 10.000 0.000) F10.000\n"
              "key 3\n"
              "key 3/0.000\n"
              "3 3/0.000 Line (10.000 10.000 0.000)->(18.660 15.000 0.000) F10.000\n"
              "key 4\n"
              "key 5\n");
}

// A change of feed ends a run of lines: the curves before it end exactly at
// the last line's end, those after it start at the next line's start.
TEST(ChainTest, FeedChangeBreaksARun) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 10, 0, 0, 0, 0);
    rig.polyline({{1, 0, 0}, {2, 1, 0}});
    rig.feed(20);
    rig.polyline({{3, 1, 0}, {4, 0, 0}});
    chainOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 4u);
    double feeds[] = {10, 10, 20, 20};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(geos[i]->attributes.feed, feeds[i]) << i;
    expectNear(geos[1]->to.xyz(), {2, 1, 0});
    expectNear(geos[2]->from.xyz(), {2, 1, 0});
}

// Curves of different feed never merge: on one straight line, without the
// feed change, everything would merge into one curve.
TEST(ChainTest, FeedChangeStopsCurveMerging) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 10, 0, 0, 0, 2);
    rig.polyline({{1, 0, 0}, {2, 0, 0}});
    rig.feed(20);
    rig.polyline({{3, 0, 0}, {4, 0, 0}});
    chainOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 2u);
    EXPECT_EQ(geos[0]->attributes.feed, 10);
    expectNear(geos[0]->to.xyz(), {2, 0, 0});
    EXPECT_EQ(geos[1]->attributes.feed, 20);
    EXPECT_EQ(geos[1]->from, (Point6{2, 0, 0}));
    expectNear(geos[1]->to.xyz(), {4, 0, 0});
}

// A rapid move between cutting lines is never merged into them.
TEST(ChainTest, RapidIsNeverMerged) {
    CanvasRig rig;
    rig.canvas.setBezierParams(chainPi, 100, 1, chainPi, 100, 0);
    rig.canvas.chain.bezierSkip.setSkip(0);
    rig.g1({1, 0, 0});
    rig.g0({2, 0, 0});
    rig.g0({3, 0, 0});
    rig.g1({4, 0, 0});
    rig.g1({5, 0, 0});
    chainOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 3u);
    EXPECT_EQ(geos[0]->to, (Point6{1, 0, 0}));
    EXPECT_EQ(geos[1]->attributes, MotionAttributes::rapid());
    EXPECT_EQ(geos[1]->to, (Point6{3, 0, 0}));
    EXPECT_EQ(geos[2]->from, (Point6{3, 0, 0}));
    EXPECT_EQ(geos[2]->to, (Point6{5, 0, 0}));
}

// With breaklength 0 every element is a break: runs of one line stay lines.
TEST(ChainTest, BreakBeforeEveryElement) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 0, 0, 0, 0, 0);
    rig.polyline({{1, 0, 0}, {2, 1, 0}, {3, 1, 0}});
    chainOff(rig);
    auto geos = deliveredGeos(rig.recorder);
    ASSERT_EQ(geos.size(), 3u);
    for (const Geo* geo : geos)
        EXPECT_NE(dynamic_cast<const GeoLine*>(geo), nullptr);
}

// Switching the stage path off passes what it keeps before setSkip returns.
TEST(ChainTest, SwitchOffFlushes) {
    CanvasRig rig;
    bezierOn(rig, chainPi, 10, 0, 0, 0, 0);
    rig.g1({1, 0, 0});
    EXPECT_EQ(rig.queue.holdCount(), 1u);
    EXPECT_EQ(rig.queue.pendingCount(), 0u);
    rig.canvas.chain.bezierSkip.setSkip(1);
    EXPECT_EQ(rig.queue.holdCount(), 0u);
    EXPECT_EQ(rig.recorder.delivered.size(), 1u);
    rig.canvas.chain.bezierSkip.setSkip(1); // already on bypass: nothing
    EXPECT_EQ(rig.trace(), "key 1/0.000\n0 1/0.000 Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F10.000\nkey 2\n");
}
