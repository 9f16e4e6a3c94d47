// Single stages of the chain in front of a sink: line merging, Bezier
// fitting, Bezier merging and automatic exact stop case by case.
#include <gtest/gtest.h>

#include <numbers>

#include "motion/MotionExpect.h"
#include "motion/PProcChain.h"
#include "nclink/RecordingNInterface.h"

using namespace KwKesto;
using KwKestoTest::expectNear;
using KwKestoTest::RecordingNInterface;

namespace {

constexpr double stagePi = std::numbers::pi;

struct StageRig {
    StageRig() { queue.nInterfaceSet(&recorder); }

    // Each element in a block of its own, its block number N equal to the serial.
    std::unique_ptr<GeoLine> line(const Point6& from, const Point6& to, double feed = 10) {
        uint64_t serial = major++;
        return std::make_unique<GeoLine>(from, to, MotionAttributes{feed, 0}, BlockContext{{}, double(serial)},
                                         StreamPosition{serial, 0.0});
    }
    std::unique_ptr<GeoHelix> arc(const Point6& from, const Point6& to, const Vec3& center) {
        return std::make_unique<GeoHelix>(from, to, center, Vec3{0, 0, 1}, MotionAttributes{10, 0},
                                          BlockContext{}, StreamPosition{major++, 0.0}, stagePi / 2);
    }
    // Flushes the stage, delivers everything and returns the elements.
    std::vector<const Geo*> run(PProc& stage) {
        stage.flushThrough();
        queue.deliverUpTo({major + 1, blockBoundary});
        std::vector<const Geo*> geos;
        for (const auto& command : recorder.delivered)
            geos.push_back(dynamic_cast<const NCmdGeo&>(*command).geo.get());
        return geos;
    }

    RecordingNInterface recorder;
    NCmdQueue queue;
    PProcSink sink{queue};
    uint64_t major = 1;
};

} // namespace

// With zero parameters collinear lines stay apart, but a line of length 0 is
// absorbed into the line before or after it.
TEST(StageTest, LinemergeZeroLength) {
    StageRig rig;
    PProcLinemerge merge(rig.queue, rig.sink);
    merge.process(rig.line({0, 0, 0}, {1, 0, 0}));
    merge.process(rig.line({1, 0, 0}, {2, 0, 0}));
    merge.process(rig.line({2, 0, 0}, {2, 0, 0}));
    merge.process(rig.line({2, 0, 0}, {2, 0, 0}));
    merge.process(rig.line({2, 0, 0}, {3, 0, 0, 0.5, 0, 0}));
    auto geos = rig.run(merge);
    ASSERT_EQ(geos.size(), 3u);
    EXPECT_EQ(geos[1]->from, (Point6{1, 0, 0}));
    EXPECT_EQ(geos[1]->to, (Point6{2, 0, 0}));
    EXPECT_EQ(geos[1]->time.major, 2u);
    EXPECT_EQ(geos[2]->time.major, 5u);
    EXPECT_EQ(rig.queue.holdCount(), 0u);
    StageRig after;
    PProcLinemerge merge2(after.queue, after.sink);
    merge2.process(after.line({2, 0, 0}, {2, 0, 0}));
    merge2.process(after.line({2, 0, 0}, {3, 0, 0, 0.5, 0, 0}));
    geos = after.run(merge2);
    ASSERT_EQ(geos.size(), 1u);
    EXPECT_EQ(geos[0]->to, (Point6{3, 0, 0, 0.5, 0, 0}));
}

// Three lines on one straight line merge into one that keeps the first
// line's time, attributes and source; a line back to the start, a turn, an
// arc or another feed ends the merge.
TEST(StageTest, LinemergeCases) {
    StageRig rig;
    PProcLinemerge merge(rig.queue, rig.sink);
    merge.linemergediff = 0.01;
    merge.linebreakangle = 0.1;
    merge.linebreaklength = 100;
    merge.process(rig.line({0, 0, 0}, {1, 1, 0}));
    merge.process(rig.line({1, 1, 0}, {2, 2, 0}));
    merge.process(rig.line({2, 2, 0}, {3, 3, 0}));
    merge.process(rig.line({3, 3, 0}, {0, 0, 0}));       // back to the start
    merge.process(rig.line({0, 0, 0}, {0, 5, 0}));       // a turn
    merge.process(rig.line({0, 5, 0}, {0, 6, 0}, 20));   // another feed
    merge.process(rig.arc({0, 6, 0}, {-1, 7, 0}, {-1, 6, 0}));
    auto geos = rig.run(merge);
    ASSERT_EQ(geos.size(), 5u);
    EXPECT_EQ(geos[0]->from, Point6{});
    EXPECT_EQ(geos[0]->to, (Point6{3, 3, 0}));
    EXPECT_EQ(geos[0]->time.major, 1u);
    EXPECT_EQ(geos[0]->n, 1);
    EXPECT_EQ(geos[1]->to, Point6{});
    EXPECT_EQ(geos[2]->to, (Point6{0, 5, 0}));
    EXPECT_EQ(geos[3]->attributes.feed, 20);
    EXPECT_NE(dynamic_cast<const GeoHelix*>(geos[4]), nullptr);
}

// A run of one line between arcs stays that line.
TEST(StageTest, BezierifierSingleLine) {
    StageRig rig;
    PProcBezierifier fit(rig.queue, rig.sink);
    fit.process(rig.arc({1, 0, 0}, {0, 1, 0}, {0, 0, 0}));
    fit.process(rig.line({0, 1, 0}, {0, 5, 0}));
    fit.process(rig.arc({0, 5, 0}, {-1, 6, 0}, {-1, 5, 0}));
    auto geos = rig.run(fit);
    ASSERT_EQ(geos.size(), 3u);
    auto* line = dynamic_cast<const GeoLine*>(geos[1]);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->to, (Point6{0, 5, 0}));
}

// Three collinear lines of equal length become three curves along the segment.
TEST(StageTest, BezierifierStraightRun) {
    StageRig rig;
    PProcBezierifier fit(rig.queue, rig.sink);
    fit.process(rig.line({0, 0, 0}, {3, 0, 0}));
    fit.process(rig.line({3, 0, 0}, {6, 0, 0}));
    fit.process(rig.line({6, 0, 0}, {9, 0, 0}));
    auto geos = rig.run(fit);
    ASSERT_EQ(geos.size(), 3u);
    EXPECT_EQ(geos[0]->from, Point6{});
    expectNear(geos[2]->to.xyz(), {9, 0, 0});
    for (const Geo* geo : geos)
        for (double t : {0.0, 0.3, 0.7, 1.0})
            EXPECT_NEAR(geo->pointAt(t).y, 0.0, 1e-12);
    EXPECT_EQ(rig.queue.holdCount(), 0u);
}

// Only cubic curves merge, only with a positive mergediff, and only when the
// second starts closer than mergediff to the end of the first.
TEST(StageTest, BeziermergeRefusals) {
    StageRig rig;
    PProcBeziermerge merge(rig.queue, rig.sink);
    auto curve = [&](const Point6& from, const Point6& to, std::vector<Vec3> cps) {
        return std::make_unique<GeoBezier>(from, to, std::move(cps), MotionAttributes{10, 0}, BlockContext{},
                                           StreamPosition{rig.major++, 0.0});
    };
    merge.process(curve({0, 0, 0}, {2, 0, 0}, {{0.5, 0, 0}, {1.5, 0, 0}}));
    merge.process(curve({2, 0, 0}, {4, 0, 0}, {{2.5, 0, 0}, {3.5, 0, 0}})); // mergediff 0
    merge.mergediff = 1;
    merge.process(curve({4, 0, 0}, {9, 0, 0}, {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}})); // quintic
    merge.process(curve({9, 0, 0}, {10, 0, 0}, {{9.25, 0, 0}, {9.75, 0, 0}}));
    merge.process(curve({11, 0, 0}, {12, 0, 0}, {{11.25, 0, 0}, {11.75, 0, 0}})); // a gap of mergediff
    EXPECT_EQ(rig.run(merge).size(), 5u);
}

// The first element after a flush has no predecessor and gets no exact stop.
TEST(StageTest, AccurateStopAfterFlush) {
    StageRig rig;
    PProcAccurateStopAuto stop(rig.queue, rig.sink);
    stop.threshold = 0.1;
    stop.process(rig.line({0, 0, 0}, {1, 0, 0}));
    stop.flush();
    stop.process(rig.line({1, 0, 0}, {1, 1, 0}));
    stop.process(rig.line({1, 1, 0}, {0, 1, 0}));
    stop.flushThrough();
    rig.queue.deliverUpTo({rig.major, blockBoundary});
    EXPECT_EQ(rig.recorder.take(),
              "key 0/0.000\n"
              "0 1/0.000 Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F10.000\n"
              "1 2/0.000 AccurateStop\n"
              "2 2/0.000 Line (1.000 0.000 0.000)->(1.000 1.000 0.000) F10.000\n"
              "3 3/0.000 Line (1.000 1.000 0.000)->(0.000 1.000 0.000) F10.000\n"
              "key 4\n");
}
