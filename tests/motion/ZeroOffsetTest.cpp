// Zero offsets (settable, programmable, q offsets), the tool offset along
// the working-plane normal, and the transformation history.
#include <gtest/gtest.h>

#include "MotionExpect.h"
#include "ProcessorRig.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

Vec3 translationOf(const TransMatrix* m) { return {m->m[3], m->m[7], m->m[11]}; }

} // namespace

TEST(ZeroOffset, SettableAndProgrammableOffsets) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    LogCapture log({logDebugGProcessor});
    p.zeroOffsetASet(1, ZeroOffset{10, 0, 0, {5}});
    EXPECT_TRUE(log.contains("[debugGProcessor] A ZERO OFFSET SHIFT index=1 "
                             "zos=[10.00,0.00,0.00],[5.000000,0.000000,0.000000,0.000000,0.000000]"));
    rig.block("g=58 x=1 y=2 z=3");
    EXPECT_EQ(rig.processor.canvas.position, Point6{}); // G58 does not move
    // Without a selected settable offset the programmable ones do not apply.
    EXPECT_EQ(translationOf(p.zeroOffsetMatrix), (Vec3{0, 0, 0}));
    rig.block("g=55");
    EXPECT_EQ(translationOf(p.zeroOffsetMatrix), (Vec3{11, 2, 3}));
    EXPECT_EQ(p.qOffsets[0], 5.0);
    // A q word in a G58/G59 block is stored with the offset, and then refused.
    EXPECT_EQ(runtimeMessage([&] { rig.block("g=59 x=0 y=0 z=-3 q3=7 g=70"); }),
              "Programming of q-axis in invalid block.");
    EXPECT_EQ(translationOf(p.zeroOffsetMatrix), (Vec3{11, 2, 3 - 76.19999999999999}));
    EXPECT_EQ(p.qOffsets[2], 7.0);
    rig.block("g=53");
    EXPECT_EQ(translationOf(p.zeroOffsetMatrix), (Vec3{0, 0, 0}));
    EXPECT_EQ(p.qOffsets[0], 0.0);
    EXPECT_EQ(p.zeroOffsetP(0).y, 2.0);

    // Through a program: moves and q words in the shifted frame.
    ProcessorRig run;
    run.processor.zeroOffsetASet(1, ZeroOffset{10, 0, 0, {5}});
    ASSERT_EQ(run.run("G58 X1 Y2 Z3\nG55 G1 X0 Y0 Z0 F60\nQ1=1\nG53 X0\n"), "");
    EXPECT_EQ(run.commands(), (std::vector<std::string>{
                                  "Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                                  "Queryaxes",
                                  "Line (0.000 0.000 0.000)->(11.000 2.000 3.000) F1.000",
                                  "Interpolate time=3 from=[0, 0, 0, 0, 0] to=[6, 0, 0, 0, 0] speed=1",
                                  // G53 with X alone keeps y and z where they are in the new frame.
                                  "Line (11.000 2.000 3.000)->(0.000 2.000 3.000) F1.000",
                              }));
}

// An effective offset that would not be finite is refused, naming its
// axis, before anything is stored or selected: a G58 block whose offset
// overflows with the offset it selects, and a selection that overflows
// with the stored programmable offset. Without a selection the G58 offset
// is stored, as its sum is not formed.
TEST(ZeroOffset, SumsBeyondTheRangeAreRefusedBeforeTheyApply) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    p.zeroOffsetASet(0, ZeroOffset{0, 0, 0, {0, 0, 0, 0, 1.7E308}});
    p.zeroOffsetASet(1, ZeroOffset{-1.7E308, 0, 0});
    EXPECT_EQ(runtimeMessage([&] { rig.block("g=54 g=58 x=1 y=2 z=3 q5=1.7E308"); }),
              "Invalid value inf of parameter Q5: not a finite number.");
    EXPECT_EQ(p.zeroOffsetSelected, -1);
    EXPECT_EQ(p.zeroOffsetP(0).x, 0.0);
    EXPECT_EQ(p.zeroOffsetP(0).q[4], 0.0);
    EXPECT_EQ(runtimeMessage([&] { rig.block("g=58 x=-1.7E308 y=2 z=3 q5=1.7E308"); }),
              "Programming of q-axis in invalid block.");
    EXPECT_EQ(p.zeroOffsetP(0).q[4], 1.7E308);
    EXPECT_EQ(runtimeMessage([&] { rig.block("g=54"); }), "Invalid value inf of parameter Q5: not a finite number.");
    EXPECT_EQ(runtimeMessage([&] { rig.block("g=55"); }), "Invalid value -inf of parameter X: not a finite number.");
    EXPECT_EQ(p.zeroOffsetSelected, -1);
    EXPECT_EQ(translationOf(p.zeroOffsetMatrix), (Vec3{0, 0, 0}));
    EXPECT_EQ(p.qOffsets[4], 0.0);
    rig.block("g=58 x=1 y=2 z=3");
    rig.block("g=55");
    EXPECT_EQ(translationOf(p.zeroOffsetMatrix), (Vec3{-1.7E308 + 1, 2, 3}));
}

TEST(ZeroOffset, ToolOffsetAlongTheNormal) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    ToolTable& tools = p.toolTable;
    tools.typeSet(3, toolTypeMill);
    tools.paramSet(3, toolLength, 100);
    tools.paramSet(3, toolLengthAdd, 0.5);
    tools.paramSet(3, toolOffsetX, 1);
    tools.paramSet(3, toolOffsetY, 2);
    tools.paramSet(3, toolOffsetZ, 3);
    rig.block("d=3");
    EXPECT_EQ(translationOf(p.toolOffsetMatrix), (Vec3{1, 2, 103.5}));
    rig.block("p=-1");
    EXPECT_EQ(translationOf(p.toolOffsetMatrix), (Vec3{1, 2, -97.5}));
    // A new plane enters only when the offset is computed again.
    rig.block("g=19");
    EXPECT_EQ(translationOf(p.toolOffsetMatrix), (Vec3{1, 2, -97.5}));
    rig.block("p=1");
    EXPECT_EQ(translationOf(p.toolOffsetMatrix), (Vec3{101.5, 2, 3}));
    rig.block("d=0");
    EXPECT_EQ(translationOf(p.toolOffsetMatrix), (Vec3{0, 0, 0}));
    // An empty entry is no tool: the error leaves the offset as it was.
    rig.block("d=3");
    EXPECT_EQ(runtimeMessage([&] { rig.block("d=5"); }), "Invalid tool type '0'.");
    EXPECT_EQ(translationOf(p.toolOffsetMatrix), (Vec3{101.5, 2, 3}));

    // The tool offset applies before the zero offset.
    ProcessorRig run;
    run.processor.toolTable.entrySet(3, tools.entry(3));
    ASSERT_EQ(run.run("D3\nG1 X0 Y0 Z0\n"), "");
    EXPECT_EQ(run.commands().back(), "Line (0.000 0.000 0.000)->(1.000 2.000 103.500) F0.000");
}

TEST(ZeroOffset, TransformationHistory) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    // Off by default: nothing is recorded.
    ASSERT_EQ(rig.run("X1\nX2\n"), "");
    EXPECT_TRUE(p.history.empty());

    p.historyActive = 1;
    ASSERT_EQ(rig.run("X1\nX2\nG91\nX3\n"), "");
    // The program start (block 0) records the first state; blocks 1 and 2
    // change nothing; G91 in block 3 records a second one.
    ASSERT_EQ(p.history.size(), 2u);
    EXPECT_EQ(p.history.begin()->first, (StreamPosition{0, 0.0}));
    EXPECT_EQ(std::next(p.history.begin())->first, (StreamPosition{3, 0.0}));
    EXPECT_EQ(std::next(p.history.begin())->second.reference, referenceRelative);

    const TransHistoryEntry* found = p.transHistoryFind(2, 99.0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reference, referenceAbsolute);
    EXPECT_EQ(p.transHistoryFind(3, blockBoundary), found);
    EXPECT_EQ(p.transHistoryFind(3, 0.0)->reference, referenceRelative);

    // A later run starts an empty history: its serials restart at 0, and
    // no entry of the earlier run answers for one of its blocks.
    p.zeroOffsetASet(0, ZeroOffset{4, 5, 6});
    ASSERT_EQ(rig.run("G54\n"), "");
    EXPECT_EQ(p.history.size(), 2u);
    EXPECT_EQ(p.history.at(StreamPosition{1, 0.0}).settable, (Vec3{4, 5, 6}));
    EXPECT_EQ(p.transHistoryFind(3, 0.0)->reference, referenceAbsolute);

    // Nothing at or before the key: none.
    p.history.clear();
    p.history[StreamPosition{6, 0.0}] = TransHistoryEntry{};
    EXPECT_EQ(p.transHistoryFind(5, blockBoundary), nullptr);
    // Entries compare field by field; a NaN never equals.
    TransHistoryEntry a, b;
    EXPECT_EQ(a, b);
    b.transformation[4] = std::nan("");
    EXPECT_NE(b, b);
}

TEST(ZeroOffset, OffsetText) {
    EXPECT_EQ(zeroOffsetToString(ZeroOffset{1.005, -2, 3, {0.5, 0, 0, 0, -1}}),
              "[1.00,-2.00,3.00],[0.500000,0.000000,0.000000,0.000000,-1.000000]");
}
