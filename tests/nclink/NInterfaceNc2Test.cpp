// Block assembly of a kernel channel with hand-made commands: the order of
// the records of one position, the M functions by timing class and
// handshake, the geometry records of every element kind, the auxiliary
// axes, the failures and what they leave behind.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "base/ExceptionKesto.h"
#include "Nc2Channel.h"
#include "vm/Stackmachine.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

using Texts = std::vector<std::string>;

// A block whose source begins at input offset `offset`, with block number n.
BlockContext block(uint32_t offset, double n = 0.0) {
    return {SourceRange({"a.zel", 1, 1, offset, offset, 0}, {"a.zel", 1, 9, offset + 8, offset + 8, 0}), n};
}

// Commands at the same position gather into one block; delivering one at p2 after p1 closes the
// first block. The whole number is what the record headers show as serial: 1 for p1, 2 for p2.
const StreamPosition p1{1, 0.0}, p2{2, 0.0};
const MotionAttributes feed10{10.0, 0.0};

// The start is the origin whatever was delivered before. The tests here read only the end point
// and the speed of a line record, so consecutive lines need not join up.
std::unique_ptr<NCmd> lineTo(const Point6& to, const MotionAttributes& attributes = feed10,
                             const StreamPosition& time = p1, uint64_t snr = 1) {
    return std::make_unique<NCmdGeo>(std::make_unique<GeoLine>(Point6{}, to, attributes, block(100), time), snr);
}

// The angle is in radians and signed. The height is the travel along the normal, so a start at z 1
// with height 10 along +z ends at z 11. Whether a circle, a helix, a line or no record results
// depends on radius, angle and height together.
std::unique_ptr<NCmd> helix(const Point6& from, const Vec3& center, const Vec3& normal, double angle, double height,
                            uint64_t snr = 1) {
    return std::make_unique<NCmdGeo>(
        std::make_unique<GeoHelix>(from, center, normal, feed10, block(100), p1, angle, height), snr);
}

// The end points are fixed at x 0 and x 10, so the control points are the inner ones only. Their
// number selects the record: two give bezier3, four give bezier5, three give none.
std::unique_ptr<NCmd> bezier(std::vector<Vec3> controlPoints, uint64_t snr = 1) {
    return std::make_unique<NCmdGeo>(
        std::make_unique<GeoBezier>(Point6{}, Point6{10, 0, 0}, std::move(controlPoints), feed10, block(100), p1),
        snr);
}

// The number is a double, as a program word would give it, so fractions such as 3.7 can be tested.
// The default offset 200 differs from the 100 of the geometry helpers, which keeps the two sources
// apart in a header.
std::unique_ptr<NCmd> mFunc(double number, uint64_t snr = 0, uint32_t offset = 200) {
    return std::make_unique<NCmdMFunc>(number, block(offset), p1, snr);
}

// The kernel's descriptor of an M number: handshake, timing bits and the
// numbers it resets.
void descAdd(ChannelNc2& ch, uint32_t nr, uint32_t hsk, uint32_t fast, std::vector<uint32_t> resets = {}) {
    // Layout in 32-bit fields: the number at byte 0, the handshake at 4, the timing at 8, the
    // reset list from 16.
    MFuncDesc desc;
    auto put = [&desc](size_t at, uint32_t v) { std::memcpy(desc.bytes + at, &v, 4); };
    put(0, nr);
    put(4, hsk);
    put(8, fast);
    // The reset list has no count, so this end mark closes it. With resets {4, 5} the 4 lies at
    // byte 16, the 5 at 20 and the mark at 24; an empty list has the mark at 16.
    resets.push_back(0xFFFFFFFFu);
    for (size_t i = 0; i < resets.size(); ++i)
        put(16 + 4 * i, resets[i]);
    // The map key repeats the number stored in the descriptor. A second call for the same number
    // replaces the first descriptor.
    ch.mFuncDescs[nr] = desc;
}

// Delivers the commands and ends the delivery run.
void run(Nc2Channel& n, std::vector<std::unique_ptr<NCmd>> commands) {
    for (auto& c : commands)
        n.nif->deliver(std::move(c));
    // Gathered commands go out only when the position changes, so without this call the last block
    // would stay held. The new key only has to differ from the position delivered: runs may start
    // at p1 again afterwards, and one test uses a position far above 9.
    n.nif->blockKeySet({9, blockBoundary});
}

// A braced initializer list would have to copy the unique_ptrs, which is impossible, so each one
// is moved in by push_back. The fold over the comma operator keeps the order of the arguments, and
// that is the delivery order.
template <class... C>
std::vector<std::unique_ptr<NCmd>> cmds(C&&... c) {
    std::vector<std::unique_ptr<NCmd>> v;
    (v.push_back(std::forward<C>(c)), ...);
    return v;
}

// The setup adds the descriptors and also delivers the commands. The records are the complete
// expected list, so an empty one means that nothing may be sent.
struct OrderCase {
    const char* name;
    std::function<void(Nc2Channel&)> setup;
    Texts records;
};

const Point6 x10{10, 0, 0};

// The third argument of descAdd selects where an M function's records go relative to the motion.
// The expected texts show the effect of each value; the order of delivery within a position does
// not decide it.
const std::vector<OrderCase> orderCases = {
    {"line and M set before",
     [](Nc2Channel& n) {
         descAdd(*n.ch, 3, 0, 2);
         run(n, cmds(mFunc(3), lineTo(x10)));
     },
     {"Mset 3", "ipol 0,1,1,0,0,0", "line"}},
    {"set after and reset before",
     [](Nc2Channel& n) {
         // Timing 24 gives two records for one M function: a reset ahead of the motion and the set
         // behind it.
         descAdd(*n.ch, 3, 0, 24);
         run(n, cmds(lineTo(x10), mFunc(3)));
     },
     {"Mreset 3", "ipol 0,1,1,0,0,0", "line", "Mset 3"}},
    {"reset list with a set before",
     [](Nc2Channel& n) {
         // The numbers in a descriptor's reset list go out in a record of their own directly
         // before the set, on the same side of the motion as the set.
         descAdd(*n.ch, 3, 0, 2, {4, 5});
         run(n, cmds(mFunc(3), lineTo(x10)));
     },
     {"Mreset 4,5", "Mset 3", "ipol 0,1,1,0,0,0", "line"}},
    {"reset list with a set after",
     [](Nc2Channel& n) {
         // The list is given as 5, 4 but sent as 4,5: reset numbers are sorted. Timing 8 puts both
         // the reset and the set behind the line.
         descAdd(*n.ch, 3, 0, 8, {5, 4});
         run(n, cmds(mFunc(3), lineTo(x10)));
     },
     {"ipol 0,1,1,0,0,0", "line", "Mreset 4,5", "Mset 3"}},
    {"reset after and at the end",
     [](Nc2Channel& n) {
         // M3 with 162 is set before the line, reset right after it and reset once more at the
         // end. M8 with 136 is set after the line and reset at the end. The two end resets share
         // one record, which gives Mreset 3,8.
         descAdd(*n.ch, 3, 0, 162);
         descAdd(*n.ch, 8, 0, 136);
         run(n, cmds(mFunc(3), mFunc(8), lineTo(x10)));
     },
     {"Mset 3", "ipol 0,1,1,0,0,0", "line", "Mreset 3", "Mset 8", "Mreset 3,8"}},
    {"sets ascending without repeats",
     [](Nc2Channel& n) {
         descAdd(*n.ch, 3, 0, 2);
         descAdd(*n.ch, 9, 0, 2);
         // 3.7 counts as M3 by its integer part and then merges with the M3 already there, so 9,
         // 3, 3.7 become 3,9.
         run(n, cmds(mFunc(9), mFunc(3), mFunc(3.7)));
     },
     {"Mset 3,9"}},
    {"handshake before the motion",
     [](Nc2Channel& n) {
         descAdd(*n.ch, 3, 0, 2);
         // M7 and M3 share the set record, but only M7 has a handshake, so the stop and the Mtest
         // that follow name M7 alone. Both come before the line, since the motion has to wait for
         // the answer.
         descAdd(*n.ch, 7, 1, 2, {6});
         run(n, cmds(mFunc(7), mFunc(3), lineTo(x10)));
     },
     {"Mreset 6", "Mset 3,7", "stop", "Mtest 7", "ipol 0,1,1,0,0,0", "line"}},
    {"handshake after the motion",
     [](Nc2Channel& n) {
         // The same set, stop and test sequence, now behind the line. The reset at the end must
         // follow the test, otherwise M7 would be withdrawn before it was acknowledged.
         descAdd(*n.ch, 7, 4, 136);
         run(n, cmds(mFunc(7), lineTo(x10)));
     },
     {"ipol 0,1,1,0,0,0", "line", "Mset 7", "stop", "Mtest 7", "Mreset 7"}},
    {"another handshake type only counts for the conflict",
     [](Nc2Channel& n) {
         // Type 2 produces neither a stop nor an Mtest, unlike types 1 and 4 in the cases above.
         descAdd(*n.ch, 7, 2, 2);
         run(n, cmds(mFunc(7), lineTo(x10)));
     },
     {"Mset 7", "ipol 0,1,1,0,0,0", "line"}},
    {"no descriptor or a timing outside the list",
     [](Nc2Channel& n) {
         // Timing 6 sends nothing, not even the listed reset of M4, although 2 alone would set
         // before the motion: the value is matched as a whole and not bit by bit. M5 has no
         // descriptor and is dropped without an error.
         descAdd(*n.ch, 3, 0, 6, {4});
         run(n, cmds(mFunc(3), mFunc(5), lineTo(x10)));
     },
     {"ipol 0,1,1,0,0,0", "line"}},
    {"M30 resets the defaults first",
     [](Nc2Channel& n) {
         descAdd(*n.ch, 3, 0, 2);
         descAdd(*n.ch, 30, 0, 8);
         // M30 is delivered last, yet its defaults lead the block, ahead of the set of M3. Its own
         // set still follows its descriptor, here behind the line.
         run(n, cmds(mFunc(3), lineTo(x10), mFunc(30)));
     },
     {"H", "S", "T", "Mresetall", "Mset 3", "ipol 0,1,1,0,0,0", "line", "Mset 30"}},
    {"M30 without a descriptor",
     [](Nc2Channel& n) { run(n, cmds(mFunc(30))); },
     {"H", "S", "T", "Mresetall"}},
    {"rapid move",
     [](Nc2Channel& n) { run(n, cmds(lineTo(x10, MotionAttributes::rapid()))); },
     {"ipol 1,1,1,0,0,0", "line"}},
    {"feed equal to the largest double is no rapid move",
     [](Nc2Channel& n) { run(n, cmds(lineTo(x10, {DBL_MAX, 0.0}))); },
     {"ipol 0,1,1,0,0,0", "line"}},
    {"every slot in its place",
     [](Nc2Channel& n) {
         descAdd(*n.ch, 3, 0, 2);
         descAdd(*n.ch, 8, 0, 8);
         const BlockContext b = block(300);
         // The commands are delivered out of order on purpose, so the expected list shows the
         // fixed slots and not the delivery order. One of the two stops belongs to the wait, which
         // brings its own, as the next case shows.
         run(n, cmds(std::make_unique<NCmdWait>(1.5, b, p1), std::make_unique<NCmdAccurateStop>(b, p1),
                     lineTo(x10), mFunc(8), std::make_unique<NCmdDelDtg>(b, p1),
                     std::make_unique<NCmdHst>('t', 4, 0, b, p1), std::make_unique<NCmdHst>('s', 800, 0, b, p1),
                     std::make_unique<NCmdHst>('h', 2, 0, b, p1), mFunc(3), std::make_unique<NCmdSync>(b, p1)));
     },
     {"Mset 3", "H", "S", "T", "meas 2", "ipol 0,1,1,0,0,0", "line", "meas 0", "stop", "stop", "wait", "Mset 8",
      "sync"}},
    {"a second command of a kind replaces the first",
     [](Nc2Channel& n) {
         // One wait and one line remain of two each. The texts carry neither the time nor the end
         // point, so this case checks the number of records only.
         run(n, cmds(std::make_unique<NCmdWait>(1.0, block(0), p1), std::make_unique<NCmdWait>(2.0, block(0), p1),
                     lineTo(x10), lineTo({0, 20, 0})));
     },
     {"ipol 0,1,1,0,0,0", "line", "stop", "wait"}},
    {"a tool command makes no record",
     [](Nc2Channel& n) { run(n, cmds(std::make_unique<NCmdTool>(5, block(0), p1))); },
     {}},
    {"a helix without sweep makes no record",
     [](Nc2Channel& n) { run(n, cmds(helix({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 0.0, 0.0))); },
     {}},
    {"an axial move along a helix axis is a line",
     [](Nc2Channel& n) { run(n, cmds(helix({0, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1.0, 10.0))); },
     {"ipol 0,1,1,0,0,0", "line"}},
    {"a helix without sweep but with height is a line",
     [](Nc2Channel& n) { run(n, cmds(helix({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 0.0, 10.0))); },
     {"ipol 0,1,1,0,0,0", "line"}},
    {"circle",
     [](Nc2Channel& n) { run(n, cmds(helix({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1.0, 0.0))); },
     {"ipol 0,0,1,0,0,0", "circle"}},
    {"helix",
     [](Nc2Channel& n) { run(n, cmds(helix({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1.0, 2.0))); },
     {"ipol 0,0,1,0,0,0", "helix"}},
    {"Bezier curves by their control points",
     [](Nc2Channel& n) {
         run(n, cmds(bezier({{1, 1, 0}, {2, 1, 0}}, 1)));
         run(n, cmds(bezier({{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}}, 2)));
         // Three control points send no record and raise no error. The single ipol at the front
         // serves both curves that are sent.
         run(n, cmds(bezier({{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}, 3)));
     },
     {"ipol 0,0,1,0,0,0", "bezier3", "bezier5"}},
    {"rules between elements only on change",
     [](Nc2Channel& n) {
         // The second line repeats the rule of the first and gets no ipol. The circle changes the
         // third value and the last line changes it back, so each of them is preceded by a new
         // one.
         run(n, cmds(lineTo(x10)));
         run(n, cmds(lineTo({20, 0, 0})));
         run(n, cmds(helix({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1.0, 0.0)));
         run(n, cmds(lineTo(x10)));
     },
     {"ipol 0,1,1,0,0,0", "line", "line", "ipol 0,0,1,0,0,0", "circle", "ipol 0,1,1,0,0,0", "line"}},
    {"messages and kernel functions go before the element of their position",
     [](Nc2Channel& n) {
         // The line is held until blockKeySet, so the message and the function, though delivered
         // after it, still precede it in the list.
         n.nif->deliver(lineTo(x10));
         n.nif->deliver(std::make_unique<NCmdMsg>("hello", block(0), p1));
         n.nif->deliver(std::make_unique<NCmdNc2Func>(Nc2FuncPayload(6).bytes, block(0), p1));
         n.nif->blockKeySet({5, blockBoundary});
     },
     {"msg", "func", "ipol 0,1,1,0,0,0", "line"}},
};

} // namespace

TEST(NInterfaceNc2, RecordOrderOfOnePosition) {
    for (const OrderCase& c : orderCases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh channel: descriptors and the last ipol rule outlive a block and
        // would change the records of the next case.
        Nc2Channel n;
        c.setup(n);
        EXPECT_EQ(n.texts(), c.records);
    }
}

// A line carries its end point, its feed as speed and the current q values;
// a rapid move's speed is the largest double.
TEST(NInterfaceNc2, LineRecordFields) {
    Nc2Channel n;
    run(n, cmds(lineTo({1, 2, 3}, {12.5, 0.0})));
    run(n, cmds(lineTo({4, 5, 6}, MotionAttributes::rapid(), p2)));
    const ChannelNc2::Record& feed = *n.find("line");
    EXPECT_EQ(f64At(feed, 32), 1.0);
    EXPECT_EQ(f64At(feed, 40), 2.0);
    EXPECT_EQ(f64At(feed, 48), 3.0);
    EXPECT_EQ(f64At(feed, 56), 12.5);
    // The records are ipol, line, ipol, line, because the switch to rapid changes the rule. find
    // returns the first line only, so the rapid one is taken by its index.
    const ChannelNc2::Record& rapid = n.record(3);
    ASSERT_EQ(recordText(rapid), "line");
    EXPECT_EQ(f64At(rapid, 56), DBL_MAX);
    EXPECT_EQ(n.nif->frame, (Point6{4, 5, 6}));
}

// Only the positive main axes have a plane code of their own: +z gives 1, +y gives 2, +x gives 3.
// A negative axis or a slanted normal gives 0, and the rotation vector then carries the direction.
TEST(NInterfaceNc2, CirclePlaneCodeAndRotationVector) {
    struct Case {
        Vec3 normal;
        uint32_t plane;
    };
    const Case cases[] = {
        {{0, 0, 1}, 1}, {{0, 0, -1}, 0}, {{1, 0, 0}, 3}, {{0, 1, 0}, 2}, {{0, 0.6, 0.8}, 0}, {{0, -1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vec3ToString(c.normal));
        Nc2Channel n;
        // A start point off the axis in every plane above.
        const Vec3 center{1, 1, 1};
        // The offset from the centre is (y + z, x, 0) of the normal, which is perpendicular to
        // each normal in the table. For +x it is (0, 1, 0), for (0, 0.6, 0.8) it is (1.4, 0, 0),
        // so the radius is never zero.
        const Point6 from{1 + c.normal.y + c.normal.z, 1 + c.normal.x, 1};
        auto command = helix(from, center, c.normal, -1.5, 0.0);
        // g points into the command, which run takes over below. The end and the centre are
        // therefore copied before that, as the values to compare with.
        auto* g = static_cast<GeoHelix*>(static_cast<NCmdGeo*>(command.get())->geo.get());
        const Point6 end = g->to;
        const Vec3 axisPoint = g->center;
        // The element may carry a normal of any length.
        g->normal = 2.0 * g->normal;
        run(n, cmds(std::move(command)));
        const ChannelNc2::Record* r = n.find("circle");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(u32At(*r, 28), c.plane);
        EXPECT_DOUBLE_EQ(f64At(*r, 32), end.x);
        EXPECT_DOUBLE_EQ(f64At(*r, 40), end.y);
        EXPECT_DOUBLE_EQ(f64At(*r, 48), end.z);
        EXPECT_DOUBLE_EQ(f64At(*r, 64), axisPoint.x);
        EXPECT_DOUBLE_EQ(f64At(*r, 72), axisPoint.y);
        EXPECT_DOUBLE_EQ(f64At(*r, 80), axisPoint.z);
        // The rotation vector is the unit normal times the angle, so its length is the sweep and
        // its sign the sense of rotation.
        EXPECT_NEAR(f64At(*r, 88), -1.5 * c.normal.x, 1e-12);
        EXPECT_NEAR(f64At(*r, 96), -1.5 * c.normal.y, 1e-12);
        EXPECT_NEAR(f64At(*r, 104), -1.5 * c.normal.z, 1e-12);
        EXPECT_EQ(f64At(*r, 56), 10.0);
        EXPECT_EQ(f64At(*r, 112), 0.0);
    }
}

TEST(NInterfaceNc2, HelixAdvancePerRadian) {
    Nc2Channel n;
    run(n, cmds(helix({5, 0, 0}, {0, 0, 0}, {0, 0, 1}, -2.0, 3.0)));
    const ChannelNc2::Record* r = n.find("helix");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(u32At(*r, 28), 1u);
    // The advance is height over signed angle, 3 / -2 = -1.5. Multiplied by the sweep of -2 it
    // gives the rise of +3 again, so the sign must not be dropped.
    EXPECT_DOUBLE_EQ(f64At(*r, 112), -1.5);
    EXPECT_DOUBLE_EQ(f64At(*r, 104), -2.0);
}

// A helix on its own axis goes as a line to its end.
TEST(NInterfaceNc2, AxialHelixLineEndsAtTheElementsEnd) {
    Nc2Channel n;
    // The start lies on the axis, so the radius is zero and the sweep of 2 turns nothing. What
    // remains is the height: z runs from 1 to 1 + 10 = 11.
    run(n, cmds(helix({0, 0, 1}, {0, 0, 0}, {0, 0, 1}, 2.0, 10.0)));
    const ChannelNc2::Record* r = n.find("line");
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(f64At(*r, 32), 0.0, 1e-12);
    EXPECT_NEAR(f64At(*r, 40), 0.0, 1e-12);
    EXPECT_NEAR(f64At(*r, 48), 11.0, 1e-12);
}

TEST(NInterfaceNc2, BezierControlPointsInRecordOrder) {
    Nc2Channel n;
    run(n, cmds(bezier({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-1, -2, -3}})));
    const ChannelNc2::Record* r = n.find("bezier5");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, 208u);
    EXPECT_EQ(r->tag, 0x61u);
    // The record does not keep the order of the curve: the second control point comes first, at
    // 64, then the first at 88, the third at 160 and the fourth at 184. The last double starts at
    // 200, which gives the size of 208.
    const std::pair<size_t, double> fields[] = {{32, 10}, {64, 4}, {72, 5}, {80, 6},  {88, 1},   {96, 2},
                                                {104, 3}, {160, 7}, {176, 9}, {184, -1}, {200, -3}};
    for (const auto& [at, value] : fields)
        EXPECT_EQ(f64At(*r, at), value) << "offset " << at;
}

// Headers: the serial of the position, each command's own source and
// number, the M records those of the last M function.
TEST(NInterfaceNc2, HeadersFromTheCommands) {
    Nc2Channel n;
    descAdd(*n.ch, 3, 0, 2);
    descAdd(*n.ch, 4, 0, 2);
    // The serial field has 32 bits, so only the low half of the position, 7, may arrive there.
    const StreamPosition at{0x500000007ull, 0.25};
    auto line = std::make_unique<NCmdGeo>(
        std::make_unique<GeoLine>(Point6{}, x10, feed10, block(100, 17.0), at), 22);
    auto m3 = std::make_unique<NCmdMFunc>(3.0, block(200, 5.0), at, 20);
    auto m4 = std::make_unique<NCmdMFunc>(4.0, block(300, 6.0), at, 21);
    // This command has no source range and no serial number of its own. Its header must then show
    // offset 0xFFFFFFFF and zeros, and not borrow the values of its neighbours.
    auto h = std::make_unique<NCmdHst>('h', 1.0, 0.0, BlockContext{}, at);
    run(n, cmds(std::move(line), std::move(m3), std::move(m4), std::move(h)));
    ASSERT_EQ(n.texts(), (Texts{"Mset 3,4", "H", "ipol 0,1,1,0,0,0", "line"}));
    struct Expect {
        size_t index;
        uint32_t offset, n, snr;
    };
    // Index 0 is the set shared by M3 and M4 and takes the header of M4, delivered last. The ipol
    // at index 2 has no command of its own and carries the header of the line it precedes.
    for (const Expect& e : {Expect{0, 300, 6, 21}, Expect{1, 0xFFFFFFFFu, 0, 0}, Expect{2, 100, 17, 22},
                            Expect{3, 100, 17, 22}}) {
        SCOPED_TRACE(e.index);
        const auto& r = n.record(e.index);
        EXPECT_EQ(u32At(r, 4), 7u);
        EXPECT_EQ(u32At(r, 8), e.offset);
        EXPECT_EQ(u32At(r, 12), e.n);
        EXPECT_EQ(u32At(r, 16), e.snr);
    }
}

// H, tool and M numbers arrive as the 32 bits of their integer part, the
// same whether they were given signed or unsigned; an M number finds its
// descriptor by those bits.
TEST(NInterfaceNc2, KernelIntegersCarryTheBitsOfTheirIntegerPart) {
    // The integer part is taken first, then its low 32 bits. 3000000000 and -1294967296 differ by
    // exactly 2^32 and so share the bits 0xB2D05E00; -0.5 becomes 0.
    const struct {
        double value;
        uint32_t bits;
    } cases[] = {
        {-2147483648.0, 0x80000000u}, {-2147483648.5, 0x80000000u}, {-1.0, 0xFFFFFFFFu},  {-0.5, 0u},
        {2147483647.0, 0x7FFFFFFFu},  {2147483648.0, 0x80000000u},  {3000000000.0, 0xB2D05E00u},
        {-1294967296.0, 0xB2D05E00u}, {4294967295.0, 0xFFFFFFFFu},  {4294967295.9, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Nc2Channel n;
        descAdd(*n.ch, c.bits, 0, 2);
        const BlockContext b = block(0);
        run(n, cmds(std::make_unique<NCmdHst>('h', c.value, 0, b, p1), std::make_unique<NCmdHst>('t', c.value, 0, b, p1),
                    mFunc(std::trunc(c.value))));
        // The count shows that the M number found its descriptor, since without one there would be
        // no set. The set is then read by offset, because recordText takes 0xFFFFFFFF for the end
        // of the list and would show no number.
        ASSERT_EQ(n.ch->pending.size(), 3u);
        EXPECT_EQ(u32At(n.record(0), 28), c.bits); // the M set's first slot
        EXPECT_EQ(recordText(n.record(1)), "H");
        EXPECT_EQ(u32At(n.record(1), 24), c.bits);
        EXPECT_EQ(recordText(n.record(2)), "T");
        EXPECT_EQ(u32At(n.record(2), 24), c.bits);
    }
}

// A new position flushes the one gathered; the end of a run at the same
// position flushes nothing.
TEST(NInterfaceNc2, PositionChangeFlushes) {
    Nc2Channel n;
    n.nif->deliver(lineTo(x10, feed10, p1));
    EXPECT_TRUE(n.ch->pending.empty());
    n.nif->deliver(lineTo({20, 0, 0}, feed10, p2));
    EXPECT_EQ(n.texts(), (Texts{"ipol 0,1,1,0,0,0", "line"}));
    EXPECT_EQ(u32At(n.record(1), 4), 1u);
    // The second line already moved the key to p2, so this call changes nothing and that line
    // stays held. Position 3 then sends it as one record, because the ipol rule is still valid.
    n.nif->blockKeySet(p2);
    EXPECT_EQ(n.ch->pending.size(), 2u);
    n.nif->blockKeySet({3, blockBoundary});
    EXPECT_EQ(n.ch->pending.size(), 3u);
    EXPECT_EQ(u32At(n.record(2), 4), 2u);
    EXPECT_EQ(n.nif->key, (StreamPosition{3, blockBoundary}));
}

TEST(NInterfaceNc2, ModalResetSendsTheDefaults) {
    Nc2Channel n;
    n.nif->modalReset();
    // The interpolation rule is sent along with the defaults, without any motion command.
    EXPECT_EQ(n.texts(), (Texts{"H", "S", "T", "Mresetall", "ipol 0,1,1,0,0,0"}));
    for (const auto& r : n.ch->pending)
        EXPECT_EQ(u32At(r, 16), 0u);
}

// An error leaves the records sent so far, the commands held and the key.
TEST(NInterfaceNc2, FailuresLeaveTheFlushWhereTheyArise) {
    struct Case {
        const char* name;
        std::function<void(Nc2Channel&)> deliver;
        const char* message;
        Texts sent;
    };
    const Case cases[] = {
        {"two handshakes",
         [](Nc2Channel& n) {
             // The defaults of M30 go out before the handshakes are compared. The conflict then
             // stops the block before any set, and before the line.
             descAdd(*n.ch, 7, 4, 8);
             descAdd(*n.ch, 9, 4, 8);
             for (auto& c : cmds(mFunc(30), mFunc(7), mFunc(9), lineTo(x10)))
                 n.nif->deliver(std::move(c));
         },
         "Multiple conflicting handshake M-Functions in one block",
         {"H", "S", "T", "Mresetall"}},
        {"feed 0",
         [](Nc2Channel& n) {
             // The set before the motion is already sent when the feed is checked; neither the
             // ipol nor the line follows.
             descAdd(*n.ch, 3, 0, 2);
             for (auto& c : cmds(mFunc(3), lineTo(x10, {0.0, 0.0})))
                 n.nif->deliver(std::move(c));
         },
         "Velocity must be set to a non-zero value",
         {"Mset 3"}},
        {"nine M functions in one class",
         [](Nc2Channel& n) {
             // A set record has room for eight numbers. Timing 8 puts the sets behind the motion,
             // so the line is already out when the ninth number is found to be too many.
             for (uint32_t nr = 1; nr <= 9; ++nr) {
                 descAdd(*n.ch, nr, 0, 8);
                 n.nif->deliver(mFunc(nr));
             }
             n.nif->deliver(lineTo(x10));
         },
         "Limitation of M-Functions in NC2 exceeded (9 <= 8)",
         {"ipol 0,1,1,0,0,0", "line"}},
        // The G-code processor refuses such words; the link refuses them too.
        {"an H value beyond 32 bits",
         [](Nc2Channel& n) {
             descAdd(*n.ch, 3, 0, 2);
             // 4294967296 is 2^32, the first value beyond the range. Delivery accepts it; the
             // error comes only when the H record is built, after the set of M3.
             for (auto& c : cmds(mFunc(3), std::make_unique<NCmdHst>('h', 4294967296.0, 0, block(0), p1),
                                 lineTo(x10)))
                 n.nif->deliver(std::move(c));
         },
         "Invalid value 4294967296 of parameter H: its integer part lies outside -2147483648..4294967295.",
         {"Mset 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nc2Channel n;
        c.deliver(n);
        try {
            n.nif->blockKeySet(p2);
            FAIL() << "no error";
        } catch (const ExceptionRuntime& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(n.texts(), c.sent);
        // The key stays at p1 although p2 was asked for, and the commands stay held. Only reset,
        // below, drops them and returns the key to the start of the stream.
        EXPECT_EQ(n.nif->key, p1);
        EXPECT_TRUE(n.nif->geo);
        EXPECT_FALSE(n.nif->mFuncs.empty());
        n.nif->reset();
        EXPECT_FALSE(n.nif->geo);
        EXPECT_TRUE(n.nif->mFuncs.empty());
        EXPECT_EQ(n.nif->key, streamStart);
    }
}

// The axis update gives the frame and the q values of the channel's
// auxiliary axes; a q move without a path goes from that frame.
TEST(NInterfaceNc2, AxisUpdateAndAuxiliaryAxesMove) {
    Nc2Channel n;
    const Interpolation* other = nullptr;
    // The second entry belongs to no interpolation of this channel. Its nines must not reach the q
    // values, although it comes last.
    AxesValues values{{n.auxAxes(), {1, 2, 3, 4, 5}}, {other, {9, 9, 9, 9, 9}}};
    n.nif->deliver(std::make_unique<NCmdUpdateaxes>(Point6{7, 8, 9, 0, 0, 0}, values, block(0), p1));
    // An axis update takes effect on delivery: the frame is read here without any change of
    // position.
    EXPECT_EQ(n.nif->frame, (Point6{7, 8, 9}));
    EXPECT_EQ(std::vector<double>(n.nif->qValues, n.nif->qValues + 5), (std::vector<double>{1, 2, 3, 4, 5}));

    n.nif->deliver(std::make_unique<NCmdInterpolate>(n.auxAxes(), std::vector<double>{1, 2, 3, 4, 5},
                                                     std::vector<double>{6, 7, 8, 9, 10}, 33.0, block(0), p2, 4));
    n.nif->blockKeySet({3, blockBoundary});
    ASSERT_EQ(n.texts(), Texts{"aux"});
    const auto& aux = n.record(0);
    // From byte 32: the frame, the speed 33, seven zeros, then the five q targets from byte 120. A
    // line record keeps its q values at the same offset.
    const double expected[] = {7, 8, 9, 33, 0, 0, 0, 0, 0, 0, 0, 6, 7, 8, 9, 10};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(f64At(aux, 32 + 8 * i), expected[i]) << "offset " << 32 + 8 * i;
    EXPECT_EQ(u32At(aux, 16), 4u);

    // A q move with a path: the line carries the new q values.
    n.pendingDrop();
    run(n, cmds(std::make_unique<NCmdInterpolate>(n.auxAxes(), std::vector<double>{6, 7, 8, 9, 10},
                                                  std::vector<double>{0, 1, 0, 1, 0}, 5.0, block(0), p1),
                lineTo(x10)));
    ASSERT_EQ(n.texts(), (Texts{"ipol 0,1,1,0,0,0", "line"}));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(f64At(n.record(1), 120 + 8 * i), i % 2 ? 1.0 : 0.0);
}

// The continue point of a block search: its frame and q values (zeros
// without an array for the auxiliary axes), then the machine waits.
TEST(NInterfaceNc2, ContinuePoint) {
    Nc2Channel n;
    ASSERT_NE(n.ch->machine(), nullptr);
    // A leftover value makes the zero check below meaningful: it passes only if the q values are
    // cleared when the continue point brings none.
    n.nif->qValues[0] = 42;
    const int32_t signalBefore = n.ch->machine()->signalCount(5);
    n.nif->deliver(std::make_unique<NCmdSuppressCont>(Point6{1, 2, 3}, AxesValues{}, block(0), p1));
    descAdd(*n.ch, 3, 0, 2);
    n.nif->deliver(mFunc(3));
    n.nif->deliver(std::make_unique<NCmdHst>('h', 1, 0, block(0), p1));
    n.nif->blockKeySet(p2);
    // The continue point has its own slot, behind the sets before the motion and ahead of H.
    ASSERT_EQ(n.texts(), (Texts{"Mset 3", "bsearch", "H"}));
    EXPECT_EQ(f64At(n.record(1), 24), 1.0);
    EXPECT_EQ(f64At(n.record(1), 40), 3.0);
    EXPECT_EQ(f64At(n.record(1), 48), 0.0);
    // The flush takes one count of signal 5, so the continue point waits exactly once.
    EXPECT_EQ(n.ch->machine()->signalCount(5), signalBefore - 1);

    AxesValues values{{n.auxAxes(), {5, 4, 3, 2, 1}}};
    n.nif->deliver(std::make_unique<NCmdSuppressCont>(Point6{4, 5, 6}, values, block(0), StreamPosition{3, 0.0}));
    n.nif->blockKeySet({4, blockBoundary});
    // Index 3 follows the three records of the first block. The q values start at byte 48, so the
    // fifth lies at 48 + 4 * 8 = 80.
    EXPECT_EQ(f64At(n.record(3), 48), 5.0);
    EXPECT_EQ(f64At(n.record(3), 80), 1.0);
    EXPECT_EQ(n.nif->frame, (Point6{4, 5, 6}));
}
