// The command queue's block search (suppression up to a target, the continue
// record, the held group), its history and the replay of recorded stretches,
// seen through the calls the NC interface receives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "base/Log.h"
#include "motion/Interpolation.h"
#include "nclink/NCmdQueue.h"
#include "nclink/RecordingNInterface.h"
#include "nclink/TraceCapture.h"

using namespace KwKesto;
using KwKestoTest::RecordingNInterface;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Straight-line interpolation over as many axes as the arrays have.
class TwoAxes final : public Interpolation {
public:
    double parameterOf(const std::vector<double>& a, const std::vector<double>& b,
                       const std::vector<double>& p) const override {
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            num += (p[i] - a[i]) * (b[i] - a[i]);
            den += (b[i] - a[i]) * (b[i] - a[i]);
        }
        return num / den;
    }
    std::vector<double> interpolate(const std::vector<double>& a, const std::vector<double>& b,
                                    double t) const override {
        std::vector<double> values(a.size());
        for (size_t i = 0; i < a.size(); ++i)
            values[i] = a[i] + (b[i] - a[i]) * t;
        return values;
    }
};

class NCmdQueueSearchTest : public ::testing::Test {
protected:
    void SetUp() override { queue.nInterfaceSet(&recorder); }
    void TearDown() override { queue.nInterfaceSet(nullptr); }

    static BlockContext block(double n) { return BlockContext{{}, n}; }
    // A line along x in block major (time major/0), block number n.
    void line(uint64_t major, double x0, double x1, double n = 0) {
        queue.push(std::make_unique<NCmdGeo>(std::make_unique<GeoLine>(
            Point6{x0, 0, 0}, Point6{x1, 0, 0}, MotionAttributes{100, 0}, block(n), StreamPosition{major, 0.0})));
    }
    // Blocks first .. last, each one line of 10 mm continuing the last.
    void lines(uint64_t first, uint64_t last) {
        for (uint64_t major = first; major <= last; ++major)
            line(major, 10.0 * (major - 1), 10.0 * major, 10.0 * major);
    }
    template <class Kind, class... Args>
    void push(uint64_t major, double n, Args... args) {
        queue.push(std::make_unique<Kind>(args..., block(n), StreamPosition{major, 0.0}));
    }
    void move(uint64_t major, std::vector<double> from, std::vector<double> to, double n = 0) {
        queue.push(std::make_unique<NCmdInterpolate>(&axes, from, to, 5.0, block(n), StreamPosition{major, 0.0}));
    }

    TwoAxes axes;
    RecordingNInterface recorder;
    NCmdQueue queue;
};

} // namespace

// The fraction is pulled into [0, 1]; a NaN fraction resumes at the start.
TEST_F(NCmdQueueSearchTest, FractionIsClamped) {
    struct Case {
        double given, stored;
    };
    for (const Case& c : {Case{1.7, 1.0}, Case{-3.0, 0.0}, Case{0.25, 0.25}, Case{notANumber, 0.0},
                          Case{std::numeric_limits<double>::infinity(), 1.0}}) {
        queue.suppressUntilSnr(12, c.given);
        EXPECT_EQ(queue.suppressMode, 1u);
        EXPECT_EQ(queue.suppressTarget(), 12);
        EXPECT_EQ(queue.suppressFraction(), c.stored) << c.given;
        queue.suppressUntilN(40, c.given);
        EXPECT_EQ(queue.suppressMode, 2u);
        EXPECT_EQ(queue.suppressTarget(), 40);
        EXPECT_EQ(queue.suppressFraction(), c.stored) << c.given;
    }
}

// The elements before the target vanish, the target arrives from its middle
// behind the continue record; nothing more until the continue.
TEST_F(NCmdQueueSearchTest, SearchBySnrResumesInsideTheTarget) {
    lines(1, 6);
    queue.suppressUntilSnr(3, 0.5);
    queue.deliverUpTo({5, blockBoundary});
    EXPECT_EQ(recorder.take(), "-1 4/0.000 SuppressCont[35.00,0.00,0.00,0.00,0.00,0.00]\n"
                               "3 4/0.000 Line (35.000 0.000 0.000)->(40.000 0.000 0.000) F100.000\n"
                               "key 5/0.000\n");
    EXPECT_EQ(queue.suppressMode, 4u);
    EXPECT_EQ(queue.frame(), (Point6{35, 0, 0}));
    // The continue record keeps the target's block number and time.
    auto* cont = dynamic_cast<NCmdSuppressCont*>(recorder.delivered[0].get());
    ASSERT_NE(cont, nullptr);
    EXPECT_EQ(cont->n, 40.0);

    queue.deliverUpTo({7, blockBoundary});
    EXPECT_EQ(recorder.take(), "");
    queue.suppressContinue();
    EXPECT_EQ(queue.suppressMode, 0u);
    EXPECT_EQ(recorder.take(), "");
    queue.deliverUpTo({7, blockBoundary});
    EXPECT_EQ(recorder.take(), "4 5/0.000 Line (40.000 0.000 0.000)->(50.000 0.000 0.000) F100.000\n"
                               "5 6/0.000 Line (50.000 0.000 0.000)->(60.000 0.000 0.000) F100.000\n"
                               "key 7\n");
}

// A target already passed: the hit is the first group's first command with
// h = 0, and the whole group goes out unshortened.
TEST_F(NCmdQueueSearchTest, PassedTargetHitsWithFractionZero) {
    for (int i = 0; i < 15; ++i)
        push<NCmdMFunc>(1, 0, 1.0);
    queue.deliverUpTo({2, blockBoundary});
    recorder.take();
    line(2, 0, 10);
    line(2, 10, 20);
    queue.suppressUntilSnr(12, 0.5);
    queue.deliverUpTo({3, blockBoundary});
    EXPECT_EQ(recorder.take(), "-1 2/0.000 SuppressCont[0.00,0.00,0.00,0.00,0.00,0.00]\n"
                               "15 2/0.000 Line (0.000 0.000 0.000)->(10.000 0.000 0.000) F100.000\n"
                               "16 2/0.000 Line (10.000 0.000 0.000)->(20.000 0.000 0.000) F100.000\n"
                               "key 3\n");
}

// Without the target everything subject to suppression vanishes; with
// suppressAll off, M functions and H, S, T words still go out, dwells only
// while suppressWait is off. A frame update always goes out and moves the
// frame.
TEST_F(NCmdQueueSearchTest, MissingBlockNumberSuppressesTheRest) {
    struct Case {
        uint8_t all, wait;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1,
         "0 1/0.000 MFunc 3\n"
         "1 2/0.000 HST S=200\n"
         "3 3/0.000 Updateaxes frame=[7.00,8.00,9.00,0.00,0.00,0.00]\n"
         "3 3/0.000 Sync\n"
         "key 5\n"},
        {0, 0,
         "0 1/0.000 MFunc 3\n"
         "1 2/0.000 HST S=200\n"
         "2 2/0.000 Wait 2\n"
         "3 3/0.000 Updateaxes frame=[7.00,8.00,9.00,0.00,0.00,0.00]\n"
         "3 3/0.000 Sync\n"
         "key 5\n"},
        {1, 0,
         "3 3/0.000 Updateaxes frame=[7.00,8.00,9.00,0.00,0.00,0.00]\n"
         "key 5\n"},
    };
    for (const Case& c : cases) {
        queue.clear();
        recorder.take();
        queue.suppressAll = c.all;
        queue.suppressWait = c.wait;
        queue.suppressUntilN(40, 0.5);
        push<NCmdMFunc>(1, 10, 3.0);
        push<NCmdHst>(2, 20, 'S', 200.0, 0.0);
        push<NCmdWait>(2, 20, 2.0);
        push<NCmdUpdateaxes>(3, 30, Point6{7, 8, 9}, AxesValues{});
        push<NCmdSync>(3, 30);
        line(4, 1, 2, 30);
        queue.deliverUpTo({5, blockBoundary});
        EXPECT_EQ(recorder.take(), c.expected) << int(c.all) << int(c.wait);
        EXPECT_EQ(queue.suppressMode, 2u);
        EXPECT_EQ(queue.frame(), (Point6{2, 0, 0}));
    }
    // The frame update alone moves the frame.
    queue.clear();
    push<NCmdUpdateaxes>(1, 0, Point6{7, 8, 9}, AxesValues{});
    queue.deliverUpTo({2, blockBoundary});
    EXPECT_EQ(queue.frame(), (Point6{7, 8, 9}));
}

// Auxiliary-axis moves: suppressed ones advance the tracked values, the
// target's move is cut, and the continue record carries the values at the
// cut.
TEST_F(NCmdQueueSearchTest, AuxiliaryAxesFollowTheSearch) {
    move(1, {0, 0}, {2, 4}, 10);
    move(2, {2, 4}, {12, 24}, 20);
    queue.suppressAll = 0;
    queue.suppressUntilN(20, 0.25);
    queue.deliverUpTo({3, blockBoundary});
    EXPECT_EQ(recorder.take(), "-1 2/0.000 SuppressCont[0.00,0.00,0.00,0.00,0.00,0.00]\n"
                               "1 2/0.000 Interpolate time=2 from=[4.5, 9] to=[12, 24] speed=5\n"
                               "key 3\n");
    auto* cont = dynamic_cast<NCmdSuppressCont*>(recorder.delivered[0].get());
    ASSERT_NE(cont, nullptr);
    EXPECT_EQ(cont->values.at(&axes), (std::vector<double>{4.5, 9}));
}

// A hit at fraction 1 leaves no zero-length piece: the target's motion is
// suppressed entirely and the continue point is its end; other commands of
// the group go out.
TEST_F(NCmdQueueSearchTest, HitAtTheEndSendsNoPiece) {
    lines(1, 2);
    push<NCmdMFunc>(2, 20, 8.0);
    move(2, {0, 0}, {1, 1}, 20);
    queue.suppressUntilN(20, 1.0);
    queue.deliverUpTo({3, blockBoundary});
    EXPECT_EQ(recorder.take(), "-1 2/0.000 SuppressCont[20.00,0.00,0.00,0.00,0.00,0.00]\n"
                               "2 2/0.000 MFunc 8\n"
                               "key 3\n");
}

// Recording: off at 0, bounded to the newest entries by a positive limit,
// without bound for a negative one; suppressed commands are recorded too,
// continue records are not; clear empties the history and keeps the limit.
TEST_F(NCmdQueueSearchTest, HistoryRecording) {
    auto snrs = [&] {
        std::vector<int64_t> numbers;
        for (const auto& entry : queue.history())
            numbers.push_back(static_cast<int64_t>(entry->snr));
        return numbers;
    };
    lines(1, 2);
    queue.deliverUpTo({3, blockBoundary});
    EXPECT_TRUE(queue.history().empty());

    queue.historyLimitSet(-1);
    queue.suppressUntilSnr(4, 0.5);
    lines(3, 6);
    queue.deliverUpTo({7, blockBoundary});
    EXPECT_EQ(snrs(), (std::vector<int64_t>{2, 3, 4}));
    // The clone is taken before the search cuts the command.
    EXPECT_EQ(dynamic_cast<NCmdGeo&>(*queue.history()[2]).geo->from, (Point6{40, 0, 0}));
    queue.suppressContinue();
    queue.deliverUpTo({7, blockBoundary});
    EXPECT_EQ(snrs(), (std::vector<int64_t>{2, 3, 4, 5}));

    // Any value but 0 only switches the recording on: nothing is dropped.
    queue.historyLimitSet(1);
    EXPECT_EQ(snrs(), (std::vector<int64_t>{2, 3, 4, 5}));
    lines(7, 8);
    queue.deliverUpTo({9, blockBoundary});
    EXPECT_EQ(snrs(), (std::vector<int64_t>{2, 3, 4, 5, 6, 7}));

    queue.historyLimitSet(0);
    lines(9, 9);
    queue.deliverUpTo({10, blockBoundary});
    EXPECT_EQ(queue.history().size(), 6u);

    queue.historyLimitSet(9223372036854775807);
    queue.suppressUntilN(5, 0.5);
    queue.clear();
    EXPECT_TRUE(queue.history().empty());
    EXPECT_EQ(queue.historyLimit(), 9223372036854775807);
    EXPECT_EQ(queue.suppressMode, 2u);
    EXPECT_EQ(queue.suppressTarget(), 5);
    EXPECT_EQ(queue.frame(), Point6{});
}

namespace {

// A recorded program: blocks 1..6 of 10 mm lines, block 3 also an M
// function and a sync, block 4 also an S word and a dwell (snr in brackets):
// 1 line [0], 2 line [1], 3 line [2] M5 [3] sync [4], 4 line [5] S [6]
// wait [7], 5 line [8], 6 line [9].
class ReplayTest : public NCmdQueueSearchTest {
protected:
    void SetUp() override {
        NCmdQueueSearchTest::SetUp();
        queue.historyLimitSet(-1);
        for (uint64_t major = 1; major <= 6; ++major) {
            line(major, 10.0 * (major - 1), 10.0 * major);
            if (major == 3) {
                push<NCmdMFunc>(3, 0, 5.0);
                push<NCmdSync>(3, 0);
            }
            if (major == 4) {
                push<NCmdHst>(4, 0, 'S', 300.0, 100.0);
                push<NCmdWait>(4, 0, 1.5);
            }
        }
        queue.deliverUpTo({7, blockBoundary});
        recorder.take();
    }
};

} // namespace

// Forward from snr 3 to snr 6: from the start of 3's group to the end of
// 6's group, without the sync, the lines of both end groups cut at the marks.
TEST_F(ReplayTest, ForwardCutsBothEnds) {
    const Point6 firstMark{24, 1, 0}, lastMark{36, 0, 0};
    const std::vector<double> q(5, 0.0);
    queue.replay(3, &firstMark, &q, 6, &lastMark, &q, true);
    EXPECT_EQ(recorder.take(), "blockKeyReset\n"
                               "-1 3/0.000 Line (24.000 0.000 0.000)->(30.000 0.000 0.000) F100.000\n"
                               "3 3/0.000 MFunc 5\n"
                               "-1 4/0.000 Line (30.000 0.000 0.000)->(36.000 0.000 0.000) F100.000\n"
                               "6 4/0.000 HST S=300\n"
                               "7 4/0.000 Wait 1.5\n"
                               "key 0/0.000\n");
}

// Backward over the same stretch: reversed copies from the end down,
// without M function and sync; the S word carries its previous value.
TEST_F(ReplayTest, BackwardReversesAndLeavesOut) {
    const Point6 firstMark{24, 0, 0}, lastMark{36, 0, 0};
    queue.replay(3, &firstMark, nullptr, 6, &lastMark, nullptr, false);
    EXPECT_EQ(recorder.take(), "blockKeyReset\n"
                               "7 4/0.000 Wait 1.5\n"
                               "6 4/0.000 HST S=100\n"
                               "-1 4/0.000 Line (36.000 0.000 0.000)->(30.000 0.000 0.000) F100.000\n"
                               "-1 3/0.000 Line (30.000 0.000 0.000)->(24.000 0.000 0.000) F100.000\n"
                               "key 0/0.000\n");
}

// Numbers that match no entry: the stretch runs from the first entry at or
// above first to the last at or below last, uncut.
TEST_F(ReplayTest, UnmatchedNumbersCutNothing) {
    const Point6 firstMark{45, 0, 0}, lastMark{55, 0, 0};
    queue.replay(8, &firstMark, nullptr, 100, &lastMark, nullptr, true);
    EXPECT_EQ(recorder.take(), "blockKeyReset\n"
                               "-1 5/0.000 Line (45.000 0.000 0.000)->(50.000 0.000 0.000) F100.000\n"
                               "9 6/0.000 Line (50.000 0.000 0.000)->(60.000 0.000 0.000) F100.000\n"
                               "key 0/0.000\n");
}

TEST_F(NCmdQueueSearchTest, ReplayOfAnEmptyHistory) {
    recorder.everyKey = true;
    lines(1, 2);
    queue.deliverUpTo({3, blockBoundary});
    recorder.take();
    queue.replay(0, nullptr, nullptr, 5, nullptr, nullptr, true);
    queue.replay(0, nullptr, nullptr, 5, nullptr, nullptr, false);
    EXPECT_EQ(recorder.take(), "blockKeyReset\nkey 0/0.000\nblockKeyReset\nkey 0/0.000\n");
}

// Marks in the wrong order, beyond the ends or NaN never give a reversed or
// NaN piece; value lists too short for the move count as no mark.
TEST_F(NCmdQueueSearchTest, TrimsStayWithinTheCommand) {
    NCmdGeo geo(std::make_unique<GeoLine>(Point6{0, 0, 0}, Point6{10, 0, 0}, MotionAttributes{100, 0}, block(0),
                                          StreamPosition{1, 0.0}));
    struct GeoCase {
        Point6 first, last;
        Point6 from, to;
    };
    for (const GeoCase& c : {GeoCase{{8, 0, 0}, {2, 0, 0}, {8, 0, 0}, {8, 0, 0}},
                             GeoCase{{-5, 0, 0}, {15, 0, 0}, {0, 0, 0}, {10, 0, 0}},
                             GeoCase{{notANumber, 0, 0}, {notANumber, notANumber, notANumber}, {0, 0, 0}, {10, 0, 0}}}) {
        auto piece = queue.commandTrim(geo, &c.first, nullptr, &c.last, nullptr);
        auto* cut = dynamic_cast<NCmdGeo*>(piece.get());
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->geo->from, c.from) << c.first.x;
        EXPECT_EQ(cut->geo->to, c.to) << c.first.x;
    }

    NCmdInterpolate move(&axes, {0, 0}, {10, 20}, 5.0, block(0), StreamPosition{1, 0.0}, 7);
    struct MoveCase {
        std::vector<double> first, last;
        std::vector<double> from, to;
    };
    for (const MoveCase& c : {MoveCase{{5, 10}, {2, 4}, {5, 10}, {5, 10}},
                              MoveCase{{notANumber, 0}, {notANumber, 0}, {0, 0}, {10, 20}},
                              MoveCase{{5}, {2, 4}, {0, 0}, {2, 4}}}) {
        auto piece = queue.commandTrim(move, nullptr, &c.first, nullptr, &c.last);
        auto* cut = dynamic_cast<NCmdInterpolate*>(piece.get());
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->from, c.from);
        EXPECT_EQ(cut->to, c.to);
        EXPECT_EQ(cut->snr, 7u);
    }
    EXPECT_EQ(queue.commandTrim(NCmdSync(block(0), StreamPosition{1, 0.0}), nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

// A mark at the start of a circle or a helix cuts from its start and one at
// its end up to its end, where the angular position alone names the other
// end of a turn: a full circle's start has the parameter 1, and so has the
// start of an arc that lies on the seam (a clockwise arc starting on u, an
// anticlockwise one whose start rounds to just below it); a mark just
// below the seam of a helix names another turn. So does a mark off the
// circle whose closest point is the start. Marks anywhere else, and marks
// that the closest parameter already places at that end, keep its
// parameter.
TEST_F(NCmdQueueSearchTest, MarksAtTheEndsOfTurnsCutThere) {
    const double turn = 2 * std::numbers::pi;
    const std::optional<Point6> none;
    auto helix = [&](double angle, double height, const Point6& start = {10, 0, 0}) {
        return NCmdGeo(std::make_unique<GeoHelix>(start, Vec3{0, 0, 0}, Vec3{0, 0, 1}, MotionAttributes{100, 0},
                                                  block(0), StreamPosition{1, 0.0}, angle, height));
    };
    auto trim = [&](const NCmdGeo& element, const std::optional<Point6>& first, const std::optional<Point6>& last) {
        auto piece = queue.commandTrim(element, first ? &*first : nullptr, nullptr, last ? &*last : nullptr, nullptr);
        auto* cut = dynamic_cast<NCmdGeo*>(piece.get());
        EXPECT_NE(cut, nullptr);
        return cut ? std::unique_ptr<Geo>(cut->geo->clone()) : nullptr;
    };
    struct Case {
        const char* name;
        double angle, height;
        std::optional<Point6> first, last;
        double sweep;
        Point6 start = {10, 0, 0};
    };
    const Case cases[] = {
        {"circle from its start", turn, 0, Point6{10, 0, 0}, none, turn},
        {"circle from its start to a quarter", turn, 0, Point6{10, 0, 0}, Point6{0, 10, 0}, turn / 4},
        {"clockwise circle from its start to a quarter", -turn, 0, Point6{10, 0, 0}, Point6{0, -10, 0}, -turn / 4},
        {"circle to its end", turn, 0, none, Point6{10, 0, 0}, turn},
        {"circle from its start to its end", turn, 0, Point6{10, 0, 0}, Point6{10, 0, 0}, turn},
        {"circle from just below its start", turn, 0, Point6{10, -1e-9, 0}, Point6{0, 10, 0}, turn / 4},
        {"circle from beside its start", turn, 0, Point6{10.5, 0, 0}, none, turn},
        {"three flat turns from the start", 3 * turn, 0, Point6{10, 0, 0}, none, 3 * turn},
        {"three flat turns to the end", 3 * turn, 0, none, Point6{10, 0, 0}, 3 * turn},
        {"clockwise three flat turns from the start to the end", -3 * turn, 0, Point6{10, 0, 0}, Point6{10, 0, 0},
         -3 * turn},
        {"three turns up from just below the start", 3 * turn, 30, Point6{10, -1e-9, 0}, Point6{0, 10, 12.5},
         1.25 * turn},
        {"three turns down from just below the start", 3 * turn, -30, Point6{10, -1e-9, 0}, Point6{0, 10, -12.5},
         1.25 * turn},
        {"clockwise three turns from just above the start", -3 * turn, 30, Point6{10, 1e-9, 0}, none, -3 * turn},
        {"clockwise quarter from its start", -turn / 4, 0, Point6{10, 0, 0}, none, -turn / 4},
        {"quarter from its start below the seam", turn / 4, 0, Point6{6, 8, 0}, none, turn / 4, {6, 8, 0}},
    };
    for (const Case& c : cases) {
        const NCmdGeo element = helix(c.angle, c.height, c.start);
        const std::unique_ptr<Geo> piece = trim(element, c.first, c.last);
        auto* arc = dynamic_cast<const GeoHelix*>(piece.get());
        ASSERT_NE(arc, nullptr) << c.name;
        EXPECT_NEAR(arc->angle, c.sweep, 1e-9) << c.name;
        EXPECT_NEAR((arc->from.xyz() - element.geo->from.xyz()).length(), 0.0, 1e-9) << c.name;
    }

    // Anywhere else the piece is the segment between the closest parameters,
    // bit for bit: marks inside, a partial arc's own start and end, a line's.
    const NCmdGeo quarter(std::make_unique<GeoHelix>(Point6{10, 0, 0}, Point6{0, 10, 0}, Vec3{0, 0, 0},
                                                     Vec3{0, 0, 1}, MotionAttributes{100, 0}, block(0),
                                                     StreamPosition{1, 0.0}, turn / 4));
    const NCmdGeo line(std::make_unique<GeoLine>(Point6{0, 0, 0}, Point6{10, 0, 0}, MotionAttributes{100, 0},
                                                 block(0), StreamPosition{1, 0.0}));
    const NCmdGeo circle = helix(turn, 0), helical = helix(3 * turn, 30);
    struct Kept {
        const NCmdGeo& element;
        Point6 first, last;
    };
    for (const Kept& k : {Kept{circle, {0, 10, 0}, {0, -10, 0}}, Kept{circle, {-10, 0, 0}, {10, -1e-3, 0}},
                          Kept{quarter, {10, 0, 0}, {0, 10, 0}}, Kept{quarter, {7, 7, 0}, {0, 10.2, 0}},
                          Kept{helical, {10, 0, 0}, {10, 0, 30}}, Kept{helical, {0, 10, 12.5}, {-10, 0, 16}},
                          Kept{line, {0, 0, 0}, {10, 0, 0}}, Kept{line, {3, 1, 0}, {10.5, 0, 0}}}) {
        const Geo& geo = *k.element.geo;
        const std::unique_ptr<Geo> expected =
            geo.segment(geo.closestParameter(k.first.xyz()), geo.closestParameter(k.last.xyz()));
        const std::unique_ptr<Geo> piece = trim(k.element, k.first, k.last);
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->from, expected->from) << piece->toString();
        EXPECT_EQ(piece->to, expected->to) << piece->toString();
        if (auto* arc = dynamic_cast<const GeoHelix*>(piece.get())) {
            EXPECT_EQ(arc->angle, dynamic_cast<const GeoHelix&>(*expected).angle) << piece->toString();
        }
    }
}

TEST_F(NCmdQueueSearchTest, TraceLines) {
    EXPECT_EQ(doublesText(nullptr), "<NULL>");
    const std::vector<double> values{1.5, -2};
    EXPECT_EQ(doublesText(&values), "1.500000,-2.000000");

    auto capture = std::make_unique<KwKestoTest::TraceCapture>(std::initializer_list<uint32_t>{logDebugNCmdQueue});
    queue.historyLimitSet(5);
    queue.suppressAll = 0;
    queue.suppressUntilSnr(1, 0.5);
    line(1, 0, 10);
    push<NCmdMFunc>(1, 0, 2.0);
    line(2, 10, 20);
    line(3, 20, 30);
    queue.deliverUpTo({4, blockBoundary});
    queue.deliverUpTo({4, blockBoundary});
    queue.suppressContinue();
    const Point6 mark{12, 0, 0};
    queue.replay(2, &mark, &values, 2, nullptr, nullptr, false);
    const std::vector<std::string> lines = capture->lines;
    capture.reset();
    const std::string q = "[debugNCmdQueue] NCmdQueue::";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         q + "historyLimitSet v=5",
                         q + "delivery start",
                         q + "delivery suppress eval cmd snr=0 state=1 2.000000",
                         q + "delivery suppress eval cmd snr=1 state=1 0.500000",
                         q + "delivery suppress eval done state=4 0.500000",
                         q + "delivery suppress partially snr=0",
                         q + "delivery suppress disable snr=1",
                         q + "delivery suppress deliver sync",
                         q + "delivery time=1 n=0.000000 snr=0 ? Line time=1 from=[5.00,0.00,0.00,0.00,0.00,0.00] "
                             "to=[10.00,0.00,0.00,0.00,0.00,0.00]",
                         q + "delivery time=1 n=0.000000 snr=1 ? MFunc 2",
                         q + "delivery start",
                         q + "delivery suppress sync skip",
                         q + "suppressContinue",
                         q + "replay start forward=0 first=2,[12.00,0.00,0.00,0.00,0.00,0.00],1.500000,-2.000000 "
                             "last=2,<NULL>,<NULL>  ",
                         q + "replay region history-size=2 first=0..0 last=0..1",
                         q + "replay examine idx=1 n=0.000000 snr=1 ? MFunc 2",
                         q + "replay invert",
                         q + "replay examine idx=0 n=0.000000 snr=0 ? Line time=1 "
                             "from=[0.00,0.00,0.00,0.00,0.00,0.00] to=[10.00,0.00,0.00,0.00,0.00,0.00]",
                         q + "replay invert",
                         q + "replay deliver n=0.000000 snr=0 ? Line time=1 from=[10.00,0.00,0.00,0.00,0.00,0.00] "
                             "to=[0.00,0.00,0.00,0.00,0.00,0.00]",
                         q + "replay end",
                     }));
}
