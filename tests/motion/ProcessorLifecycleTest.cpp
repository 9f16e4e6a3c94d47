// The G-code processor's lifecycle through real programs: program start as
// block 0, serials, program end, resets and what survives them, the H/S/T
// memory, feed units, the unit and reference setters with their log lines.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "MotionExpect.h"
#include "ProcessorRig.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

TEST(ProcessorLifecycle, ProgramStartClosesBlockZeroAndBlocksTakeOneSerialEach) {
    ProcessorRig rig;
    // The expected numbers follow from the program: F100 is per minute, so 100/60 = 1.667 per
    // second. I5 counts from the arc's start at x 10 and puts the centre at x 15, and G2 on to x
    // 20 is then half a clockwise turn, a = -3.142.
    ASSERT_EQ(rig.run("G1 X10 F100\nG2 X20 I5\n"), "");
    // Construction, load and program start reset the interface; the frame
    // update and the axis query make block 0; the program's first block has
    // serial 1; the end comes after the last block was delivered.
    EXPECT_EQ(rig.trace(), "reset\n"
                           "reset\n"
                           "reset\n"
                           "modalReset\n"
                           "0 0/0.000 Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]\n"
                           "0 0/0.000 Queryaxes\n"
                           "key 1\n"
                           "1 1/0.000 Line (0.000 0.000 0.000)->(10.000 0.000 0.000) F1.667\n"
                           "key 2\n"
                           "2 2/0.000 Helix (10.000 0.000 0.000)->(20.000 0.000 0.000) c(15.000 0.000 0.000) "
                           "n(0.000 0.000 1.000) a=-3.142 h=0.000 F1.667\n"
                           "key 3\n"
                           "finish\n");
    // The program has two blocks, yet the position stands at 3: the end takes the next serial, the
    // one the trace's last key announced.
    EXPECT_EQ(rig.processor.streamPosition(), (StreamPosition{3, 0.0}));
    // Program start waits for the kernel's axis positions on signal 2.
    EXPECT_EQ(rig.machine.signalCount(2), 0);
}

TEST(ProcessorLifecycle, ProgramEndAndM30) {
    // M30 ends compensation, queues the M function and a sync point, makes
    // the machine wait on signal 0 and jump to the end: X5 never runs.
    ProcessorRig rig;
    ASSERT_EQ(rig.run("G1 X1\nM30\nG1 X5\n"), "");
    // M30 itself shows up as MFunc 30 followed by Sync, and both must come after the line of the
    // block before it.
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                                                        "Queryaxes", "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F0.000",
                                                        "MFunc 30", "Sync"}));
    // The wait on signal 0 leaves no count behind that a later wait could take by mistake.
    EXPECT_EQ(rig.machine.signalCount(0), 0);

    // A contour left compensated at the end of the program goes out then,
    // depart arc included, before the interface hears of the end.
    ProcessorRig open;
    GProcessorNc2& p = open.processor;
    // Slot 1 gets a type and a radius but no number, which is why the HST command below reads t=0.
    p.toolTable.typeSet(1, toolTypeMill);
    p.toolTable.paramSet(1, toolRadius, 1.0);
    p.programStart();
    // A depart arc of radius 2 through a quarter turn. The contour runs up x = 10 with the tool of
    // radius 1 on its left, so the path ends at (9, 10); the arc turns left about (7, 10) and ends
    // at (7, 12).
    p.radiusParams.departradius = 2.0;
    p.radiusParams.departangle = 1.5707963267948966;
    open.block("g=1 f=60 x=0 y=-5");
    open.block("d=1 g=41 x=10 y=0");
    open.block("x=10 y=10");
    // Takes out what was delivered so far, so that the comparison below sees just what
    // programEnd() releases.
    open.trace();
    p.programEnd();
    // The tool's HST command was held back together with the compensated lines, so the order of
    // the stream survives compensation. The arc carries position 3/1.000, the end of the last
    // contour block, and not a serial of its own.
    EXPECT_EQ(open.trace(), "2 2/0.000 HST t=0\n"
                            "3 2/0.000 Line (0.000 -5.000 0.000)->(9.000 0.000 0.000) F1.000\n"
                            "4 3/0.000 Line (9.000 0.000 0.000)->(9.000 10.000 0.000) F1.000\n"
                            "5 3/1.000 Helix (9.000 10.000 0.000)->(7.000 12.000 0.000) c(7.000 10.000 0.000) "
                            "n(0.000 0.000 1.000) a=1.571 h=0.000 F1.000\n"
                            "key 4\n"
                            "finish\n");
}

TEST(ProcessorLifecycle, HstCommandsCarryTheLettersPreviousValue) {
    ProcessorRig rig;
    ASSERT_EQ(rig.run("H1\nH2 S5\nT7 S6\n"), "");
    std::vector<std::string> seen;
    // Commands of other types give a null pointer here and are passed over.
    for (const auto& command : rig.recorder.delivered)
        if (auto* hst = dynamic_cast<const NCmdHst*>(command.get()))
            seen.push_back(std::string(1, hst->letter) + " " + fixed(hst->value) + " was " + fixed(hst->previous));
    // Within a block the letters go out in alphabetical order, not as written: T7 S6 gives s
    // before t. The previous value reaches back over blocks that lack the letter's word, as with
    // H1 before H2.
    EXPECT_EQ(seen, (std::vector<std::string>{"h 1.000 was 0.000", "h 2.000 was 1.000", "s 5.000 was 0.000",
                                              "s 6.000 was 5.000", "t 7.000 was 0.000"}));
    // A new run starts with an empty memory.
    ASSERT_EQ(rig.run("H9\n"), "");
    auto* last = dynamic_cast<const NCmdHst*>(rig.recorder.delivered.back().get());
    ASSERT_NE(last, nullptr);
    // The first run left h at 2, so a memory carried over would show 2 here instead of 0.
    EXPECT_EQ(last->previous, 0.0);
}

TEST(ProcessorLifecycle, FeedAndLengthUnits) {
    ProcessorRig rig;
    rig.block("f=100");
    EXPECT_EQ(rig.processor.feed, 1.6666666666666667);
    EXPECT_EQ(rig.processor.canvas.motionAttributes.feed, 1.6666666666666667);
    rig.processor.unitVelocitySet(unitInch, unitSecond);
    rig.block("f=100");
    // 100 inches per second are 100 * 25.4 = 2540 mm/s; feeds are kept in millimetres per second
    // whatever the programmed unit.
    EXPECT_EQ(rig.processor.feed, 2540.0);
    rig.processor.unitLengthSet(6);
    rig.block("g=1 x=1");
    // Unit 6 is the foot, 12 * 25.4 mm, which in doubles falls just below 304.8. The comparison is
    // exact, so multiplying the factors in another order may round differently and fail it.
    EXPECT_EQ(rig.processor.canvas.position.x, 304.79999999999995);
    // G700 and G710 set length and feed units together; G70 and G71 only the length.
    rig.block("g=700 f=60 x=1");
    // G700 also brings the feed's time back from seconds to minutes: 60 inches per minute are 60 *
    // 25.4 / 60 = 25.4 mm/s. The units hold for the F and X words of the same block.
    EXPECT_EQ(rig.processor.feed, 25.4);
    EXPECT_EQ(rig.processor.canvas.position.x, 25.4);
    rig.block("g=71 x=1 f=60");
    // F60 is still read in inches per minute after G71, while X1 is already one millimetre.
    EXPECT_EQ(rig.processor.feed, 25.4);
    EXPECT_EQ(rig.processor.canvas.position.x, 1.0);
    rig.block("g=710 f=60");
    EXPECT_EQ(rig.processor.feed, 1.0);
}

TEST(ProcessorLifecycle, ResetRestoresDefaultsAndKeepsSettableOffsetsToolsAndHistory) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    p.zeroOffsetASet(1, ZeroOffset{10, 0, 0, {5}});
    p.toolTable.numberSet(3, 7);
    p.historyActive = 1;
    // These words move the modal state off its defaults, so that the checks after reset() cannot
    // pass on values that never changed.
    rig.block("g=55 g=91 g=18 g=3 g=60 g=700 f=10 h=4");
    rig.block("g=58 x=1 y=2 z=3");
    p.radiusParams.limit = 9;
    p.centerCorrection = 0;
    p.toolDataFileName = "kept";
    p.transPush(std::make_unique<TransMatrix>());
    // With the history switched on, each of the two blocks above left one entry.
    ASSERT_EQ(p.history.size(), 2u);

    p.reset();
    EXPECT_EQ(p.streamPosition(), (StreamPosition{0, 0.0}));
    EXPECT_EQ(p.feed, DBL_MAX);
    EXPECT_FALSE(p.context.source.valid);
    EXPECT_EQ(p.reference, referenceAbsolute);
    EXPECT_EQ(p.unitLength, unitMillimeter);
    EXPECT_EQ(p.unitVelocityLength, unitMillimeter);
    EXPECT_EQ(p.unitVelocityTime, unitMinute);
    EXPECT_EQ(p.circleCenterReference, referenceRelative);
    EXPECT_EQ(p.accurateStop, 0);
    EXPECT_TRUE(p.hstMemory.empty());
    EXPECT_EQ(p.motionMode, 0u);
    EXPECT_EQ(p.planeNormal, (Vec3{0, 0, 1}));
    EXPECT_EQ(p.centerCorrection, 1);
    EXPECT_EQ(p.centerCorrectionLimit, 0.1);
    EXPECT_EQ(p.radiusParams.limit, 1u);
    // Reset drops the selection of a settable offset but not its values, which are checked further
    // down; the combined matrix has to lose its shift as well.
    EXPECT_EQ(p.zeroOffsetSelected, -1);
    EXPECT_EQ(p.zeroOffsetP(0).x, 0.0);
    EXPECT_EQ(p.transDepth(), 0u);
    EXPECT_EQ(p.zeroOffsetMatrix->m[3], 0.0);
    // Kept: settable offsets, the tool table, its file name, the history and its switch.
    EXPECT_EQ(p.zeroOffsetA(1).x, 10.0);
    EXPECT_EQ(p.zeroOffsetA(1).q[0], 5.0);
    EXPECT_EQ(p.toolTable.number(3), 7);
    EXPECT_EQ(p.toolDataFileName, "kept");
    EXPECT_EQ(p.historyActive, 1);
    EXPECT_EQ(p.history.size(), 2u);
    // The name outlives reset(), so the test empties it itself before the rig goes.
    p.toolDataFileName.clear();
}

TEST(ProcessorLifecycle, SettersAndTheirLogLines) {
    ProcessorRig rig;
    LogCapture log({logDebugGProcessor});
    GProcessorNc2& p = rig.processor;
    p.unitLengthSet(6);
    p.unitAngleSet(2);
    p.unitTimeSet(4);
    p.unitVelocitySet(5, 1);
    p.programmingReferenceSet(1);
    p.circleCenterReferenceSet(0);
    // No name belongs to 7, so its log line ends after the equals sign.
    p.circleCenterReferenceSet(7);
    p.accurateStopSet(1);
    p.delDtgSet();
    p.sleepPush(1.5);
    p.msgPush("hello");
    p.mFuncPush(8);
    p.syncPush();
    p.queryaxesPush();
    p.accurateStopPush();
    p.radiusCompensationSet(3, 2.0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[debugGProcessor] UNITLENGTH=foot",
                               "[debugGProcessor] UNITANGLE=gon",
                               "[debugGProcessor] UNITTIME=hour",
                               "[debugGProcessor] UNITSPEED=inch/millisecond",
                               "[debugGProcessor] REFERENCE=relative",
                               "[debugGProcessor] CIRCLECENTERREFERENCE=absolute",
                               "[debugGProcessor] CIRCLECENTERREFERENCE=",
                               "[debugGProcessor] ACCURATESTOP=1",
                               "[debugGProcessor] DELDTG",
                               "[debugGProcessor] SLEEP sec=1.500000",
                               "[debugGProcessor] MSG str='hello'",
                               "[debugGProcessor] MFUNC 8.000000",
                               "[debugGProcessor] SYNC",
                               "[debugGProcessor] QUERYAXES",
                               "[debugGProcessor] ACCURATESTOP",
                               "[debugGProcessor] RADIUSCOMPENSATION rc=3 radius=2.000000",
                           }));
    // DELDTG leaves a pending flag and queues no command, which is why the list delivered at the
    // block's end has no entry for it.
    EXPECT_EQ(p.delDtgPending, 1);
    EXPECT_EQ(p.accurateStop, 1);
    // Nothing is delivered before the block ends.
    EXPECT_EQ(rig.commands(), std::vector<std::string>{});
    // The block's end hands over the pushed commands in the order of the calls; the unit and
    // reference setters change state and log, but add nothing to the queue.
    p.blockEnd();
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"Wait 1.5", "Msg hello", "MFunc 8", "Sync", "Queryaxes",
                                                        "AccurateStop"}));
}

TEST(ProcessorLifecycle, ToolSelectionAndFeedInterpolation) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    // The highest slot is D255, so 256 is the first number refused, and the refusal must leave the
    // selection as it was.
    EXPECT_EQ(runtimeMessage([&] { p.toolSelect(256); }), "Tool Number D256 does not lie in range D0..D255.");
    EXPECT_EQ(p.toolSelected, 0u);
    p.toolTable.typeSet(4, toolTypeDrill);
    p.toolTable.numberSet(4, 44);
    p.toolSelect(4);
    // The t memory takes the tool's number, 44, and not the slot, 4, that selected it.
    EXPECT_EQ(p.hstMemory.at('t'), 44.0);

    // Kernel function 29 with the type, in a block of its own.
    p.feedInterpolationSet(1);
    EXPECT_EQ(p.streamPosition().major, 1u);
    auto* function = dynamic_cast<const NCmdNc2Func*>(rig.recorder.delivered.back().get());
    ASSERT_NE(function, nullptr);
    // The size is asserted before the payload is read. The function's id fills the first 8 bytes
    // and the type the next 4; copying them out avoids reading raw bytes through a pointer of
    // another type.
    ASSERT_EQ(function->size(), 96u);
    uint64_t id;
    uint32_t type;
    std::memcpy(&id, function->payload.data(), 8);
    std::memcpy(&type, function->payload.data() + 8, 4);
    EXPECT_EQ(id, 29u);
    EXPECT_EQ(type, 1u);
}

TEST(ProcessorLifecycle, AxisPositionsFromTheKernel) {
    ProcessorRig rig;
    GProcessorNc2& p = rig.processor;
    p.zeroOffsetASet(0, ZeroOffset{100, 0, 0});
    p.zeroOffsetSelect(0);
    // The first three values are X, Y and Z, the other five go to the auxiliary axes in order.
    const double positions[8] = {105, 2, 3, 1, 2, 3, 4, 5};
    p.axesPositionSet(positions);
    // The canvas keeps the position with the zero offset included, 105, whereas the update's frame
    // below has it taken off: 105 - 100 = 5.
    EXPECT_EQ(p.canvas.position, (Point6{105, 2, 3}));
    EXPECT_EQ(p.auxiliaryAxes.values(), (std::vector<double>{1, 2, 3, 4, 5}));
    // The update is delivered with the block's end, so the recorder's last command is read only
    // after it.
    p.blockEnd();
    auto* update = dynamic_cast<const NCmdUpdateaxes*>(rig.recorder.delivered.back().get());
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->frame, (Point6{5, 2, 3}));
    EXPECT_EQ(update->values.at(&p.auxiliaryAxes), (std::vector<double>{1, 2, 3, 4, 5}));
}
