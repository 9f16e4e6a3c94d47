// G-code blocks through real programs: every error of block processing with
// its text, the modal groups, exact stop, dwell, delete distance to go,
// skip levels, rotary axes and the trace lines of both categories.
#include <gtest/gtest.h>

#include <cmath>

#include "MotionExpect.h"
#include "ProcessorRig.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Tools 1 and 2 drills, tool 3 a mill of radius 2, tool 5 an empty entry.
void toolsSet(ToolTable& tools) {
    // Tool 5 is left alone here, so its type stays 0 and selecting it fails with "Invalid tool
    // type '0'". Tool 2 is the drill that radius correction refuses, and tool 3 is the mill that
    // it accepts.
    tools.typeSet(1, toolTypeDrill);
    tools.typeSet(2, toolTypeDrill);
    tools.typeSet(3, toolTypeMill);
    tools.paramSet(3, toolRadius, 2.0);
}

} // namespace

// Numbers may stray slightly from an integer: G1.0004 counts as G1, while G1.01 is refused. For M
// the rounded number decides, so M4294967295.9995 becomes 4294967296 and is out of range, whereas
// T4294967295.9 passes because its integer part still fits. M3000000000 and M-1294967296 differ by
// 2^32 and would be the same in 32 bits, yet one block may hold both: duplicates are found on the
// full number.
TEST(BlockProcessing, ErrorMessages) {
    // Where a block has two errors, the expected text also fixes which check comes first: "H1
    // H1E300" reports the second H and not its range.
    struct Case {
        // One or more blocks, each ended by a newline. Addresses are written in capitals here but
        // appear in small letters in several messages.
        const char* source;
        // The bare text without file and range. Exclusive codes appear in the order the message
        // uses, not that of the source: "G0 G1" gives "G1 and G0", while "G91 G90" gives "G91 and
        // G90".
        const char* message;
    } cases[] = {
        {"E5\n", "Invalid address letter 'e'"},
        {"X1 Q7=1\n", "Invalid address letter 'q7'"},
        {"AB=1\n", "Invalid address letter 'ab'"},
        {"I1 I2\n", "Parameter i defined twice."},
        {"J1 J2\n", "Parameter j defined twice."},
        {"K1 K2\n", "Parameter k defined twice."},
        {"D1 D1\n", "Parameter d defined twice."},
        {"F1 F2\n", "Parameter f defined twice."},
        {"N1 N2\n", "Parameter n defined twice."},
        {"H1 H2\n", "H-Parameter defined twice"},
        {"S1 S2\n", "S-Parameter defined twice"},
        {"T1 T2\n", "T-Parameter defined twice"},
        {"G1.01 X1\n", "G-Code 1.010 is not an integer."},
        {"M3.5\n", "M-Code 3.500 is not an integer."},
        {"G1 X1 G1\n", "G-Code G1 defined twice."},
        {"M3 M3\n", "M-Code M3 defined twice."},
        {"G0 G1 X1\n", "G1 and G0 are mutually exclusive"},
        {"G4 G303 X1\n", "G303 and G4 are mutually exclusive"},
        {"G710 G70\n", "G710 and G70 are mutually exclusive"},
        {"G91 G90\n", "G91 and G90 are mutually exclusive"},
        {"G57 G53\n", "G57 and G53 are mutually exclusive"},
        {"G42 G40\n", "G42 and G40 are mutually exclusive"},
        {"G19 G17\n", "G19 and G17 are mutually exclusive"},
        {"D1.02\n", "Tool-Number D1.020 is not an integer."},
        {"D256\n", "Tool Number D256 does not lie in range D0..D255."},
        {"D-1\n", "Tool Number D-1 does not lie in range D0..D255."},
        {"P0.5\n", "Invalid G-Code P0.500000. Must be either P-1 or P+1."},
        {"G5\n", "Invalid G-Code 'G5'."},
        {"G58 X1 Y2\n", "Expected parameters 'x' 'y' and 'z'."},
        {"G41 X1\n", "Radius correction turned on, but no tool selected."},
        {"D2 G42 X1\n", "Selected tool has invalid type 10. Should be 20."},
        {"G4 X1 Q1=1\n", "Programming of q-axis in invalid block."},
        {"G58 X1 Y2 Z3 Q2=1\n", "Programming of q-axis in invalid block."},
        // A relative step that carries a finite word beyond the range.
        {"G91 Q1=1.7E308\nQ1=1.7E308\n", "Invalid value inf of parameter Q1: not a finite number."},
        {"G31\n", "Invalid DelDtg without any kind of movement"},
        {"G4\n", "Either 'f' or 'x' must be defined."},
        {"G4 X1 F1\n", "Either 'f' or 'x' must be defined."},
        {"D5\n", "Invalid tool type '0'."},
        // H, T and M go to the kernel in 32 bits: integer parts within
        // -2147483648..4294967295, an M number as it is rounded.
        {"H-2147483649\n", "Invalid value -2147483649 of parameter H: its integer part lies outside "
                           "-2147483648..4294967295."},
        {"T4294967296\n", "Invalid value 4294967296 of parameter T: its integer part lies outside "
                          "-2147483648..4294967295."},
        {"G1 X1 H1E300\n", "Invalid value 1e+300 of parameter H: its integer part lies outside "
                           "-2147483648..4294967295."},
        {"T-2147483649.5\n", "Invalid value -2147483649.5 of parameter T: its integer part lies outside "
                             "-2147483648..4294967295."},
        {"M4294967295.9995\n", "Invalid value 4294967296 of parameter M: its integer part lies outside "
                               "-2147483648..4294967295."},
        {"M3 M-2147483649\n", "Invalid value -2147483649 of parameter M: its integer part lies outside "
                              "-2147483648..4294967295."},
        {"M3000000000 M3000000000\n", "M-Code M3000000000 defined twice."},
        {"H1 H1E300\n", "H-Parameter defined twice"},
        {"G1 X10\nG2 X10 I0\n", "Centerpoint of circle is equivalent to startpoint with respect to workingplane."},
        // Passing cases beside the failing ones.
        {"G1.0004 X1 M3.0009\n", "(no error)"},
        {"D1.005 P-1 P1\n", "(no error)"},
        {"G74\n", "(no error)"},
        {"H-2147483648.9 T4294967295.9 M4294967295 M-2147483648 M3000000000 M-1294967296\n", "(no error)"},
        {"D3 G41 G1 X10\nY10\nG40 X20\n", "(no error)"},
    };
    for (const Case& c : cases) {
        // A new rig for each entry, so no modal group, tool or position left by one program can
        // change the error of the next.
        ProcessorRig rig;
        toolsSet(rig.processor.toolTable);
        // The source is printed on failure because many entries share the same message.
        EXPECT_EQ(rig.runError(c.source), c.message) << c.source;
    }
}

// Words take effect step by step, and a later error in the same block does not undo them. Code
// that goes on after an error must expect the modal state and the H memory to have changed.
TEST(BlockProcessing, AFailingBlockKeepsWhatItDidAndDoesNotEnd) {
    ProcessorRig rig;
    // The error carries the block's range.
    std::string error = rig.run("G1 X1\nH3 G91 G4\n");
    const std::string file = rig.dir.file("p.zel") + ": ";
    // Compared as a fatal check, because the next line cuts the text at the length of this prefix
    // and substr throws if the text is shorter.
    ASSERT_EQ(error.substr(0, file.size()), file);
    EXPECT_EQ(error.substr(file.size()), "2.1-2.12: Either 'f' or 'x' must be defined.");
    // H and G91 took effect, the block took no serial and was not delivered.
    EXPECT_EQ(rig.processor.reference, referenceRelative);
    // The memory is keyed by the small letter, although the program writes H3.
    EXPECT_EQ(rig.processor.hstMemory.at('h'), 3.0);
    // The major position is one more than the number of completed blocks. Only "G1 X1" was
    // completed, which gives 2; the failing block does not count.
    EXPECT_EQ(rig.processor.streamPosition().major, 2u);
    // The last command still belongs to the first block. Its feed is 0 because the program sets no
    // F.
    EXPECT_EQ(rig.commands().back(), "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F0.000");
}

TEST(BlockProcessing, MovesReferencesAndRotaryAxes) {
    ProcessorRig rig;
    // F is given per minute and delivered per second, so F60 appears as F1.000. The relative
    // blocks lead to 10 and 20, and after G90 the same X10 is a position and moves back to 10.
    ASSERT_EQ(rig.run("G91 G1 X10 F60\nX10\nG90 X10\nX10 Y5\n"
                      "G1 A90\nG1 X0 A90\nG1 I5\nG2 X10 I5\nG3 X0 Z10 I-5\n"),
              "");
    // The first two commands come from the program start. G2 runs from x=0 to x=10 around the
    // centre at 0 + 5 and turns by -pi; G3 returns around 10 - 5 and turns by +pi while z rises by
    // 10. The turned a axis keeps its 1.571 in the later moves that do not name it.
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{
                                  "Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                                  "Queryaxes",
                                  "Line (0.000 0.000 0.000)->(10.000 0.000 0.000) F1.000",
                                  "Line (10.000 0.000 0.000)->(20.000 0.000 0.000) F1.000",
                                  "Line (20.000 0.000 0.000)->(10.000 0.000 0.000) F1.000",
                                  "Line (10.000 0.000 0.000)->(10.000 5.000 0.000) F1.000",
                                  // A alone does not move; with X it turns a to pi/2.
                                  "Line (10.000 5.000 0.000)->(0.000 5.000 0.000 | 1.571 0.000 0.000) F1.000",
                                  // I alone does not move in mode 1.
                                  "Helix (0.000 5.000 0.000 | 1.571 0.000 0.000)->(10.000 5.000 0.000 | 1.571 "
                                  "0.000 0.000) c(5.000 5.000 0.000) n(0.000 0.000 1.000) a=-3.142 h=0.000 F1.000",
                                  // Z in a circle makes a helix.
                                  "Helix (10.000 5.000 0.000 | 1.571 0.000 0.000)->(0.000 5.000 10.000 | 1.571 "
                                  "0.000 0.000) c(5.000 5.000 0.000) n(0.000 0.000 1.000) a=3.142 h=10.000 "
                                  "F1.000"}));
    // G1.0004 is G1; the rapid move has its own attributes.
    ASSERT_EQ(rig.run("G1.0004 X1 F60\nG0 X2\nY1\n"), "");
    // Entries 0 and 1 are the two commands of the program start, so the moves begin at 2.
    std::vector<std::string> moves = rig.commands();
    // The previous program ended at (0, 5, 10), yet this line starts at zero: a new run begins
    // with fresh positions and an empty list of commands.
    EXPECT_EQ(moves[2], "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F1.000");
    EXPECT_EQ(moves[3], "Line (1.000 0.000 0.000)->(2.000 0.000 0.000) rapid");
    // "Y1" names no G code and is still rapid, because G0 stays in force from the block before.
    EXPECT_EQ(moves[4], "Line (2.000 0.000 0.000)->(2.000 1.000 0.000) rapid");
}

// Three sources of an exact stop meet here: G60, which lasts, G9, which holds for its own block,
// and the dwell, which stops before it waits.
TEST(BlockProcessing, ExactStopDwellAndDeleteDistanceToGo) {
    ProcessorRig rig;
    // G60 is modal until G0, also in blocks without a move; G9 and G60
    // after G0 in the same block stop the block.
    ASSERT_EQ(rig.run("G60 X0\nG0 X1\nG0 G9 X2\nG0 G60 X3\nG1 X4 F60\nG4 X2\nG4 F2\nG4 F100\n"
                      "G31 G1 X5\nG9 G74\n"),
              "");
    // "G60 X0" still gives a line, of length zero and rapid, as no G1 was programmed yet. G0 ends
    // G60, so the move to 1 has no stop. The G60 beside G0 in the fourth block takes effect after
    // it and lasts into "G1 X4", whose stop is directly followed by that of the first dwell. Each
    // dwell gives one stop and one wait, with no further stop after it, and F and X both set the
    // waiting time. With G31 the DelDtg follows the move and its stop.
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{
                                  "Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]",
                                  "Queryaxes",
                                  "Line (0.000 0.000 0.000)->(0.000 0.000 0.000) rapid",
                                  "AccurateStop",
                                  "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) rapid",
                                  "Line (1.000 0.000 0.000)->(2.000 0.000 0.000) rapid",
                                  "AccurateStop",
                                  "Line (2.000 0.000 0.000)->(3.000 0.000 0.000) rapid",
                                  "AccurateStop",
                                  "Line (3.000 0.000 0.000)->(4.000 0.000 0.000) F1.000",
                                  "AccurateStop",
                                  "AccurateStop",
                                  "Wait 2",
                                  "AccurateStop",
                                  "Wait 2",
                                  "AccurateStop",
                                  "Wait 100",
                                  "Line (4.000 0.000 0.000)->(5.000 0.000 0.000) F1.000",
                                  "AccurateStop",
                                  "DelDtg",
                                  "Sync",
                                  "AccurateStop",
                              }));
    // The dwell's F is no feed; G31 made the machine wait for the sync point.
    EXPECT_EQ(rig.processor.feed, 1.0);
    // Neither a pending request nor a signal is left over, so a later program would not meet the
    // remains of this G31.
    EXPECT_EQ(rig.processor.delDtgPending, 0);
    EXPECT_EQ(rig.machine.signalCount(0), 0);
}

TEST(BlockProcessing, SkipLevelsAndTheDisableMask) {
    ProcessorRig rig;
    // The capture must exist before the program runs, since the lines counted below are written
    // during the run.
    LogCapture log({logDebugGCode});
    // Bit n of the mask switches off level n. Levels are taken modulo 64, so 67 falls on the same
    // bit as 3: 67 - 64 = 3.
    rig.processor.disableMaskSet(uint64_t(1) << 3);
    ASSERT_EQ(rig.run("G1 X1\n/3 X5 G5\n/67 X6\n/ X7\n"), "");
    // Level 3 is dropped (its G5 is never checked) and takes no serial;
    // level 67 counts as 3 as well; levels 0 and unmarked blocks run.
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{
                                  "Updateaxes frame=[0.00,0.00,0.00,0.00,0.00,0.00]", "Queryaxes",
                                  "Line (0.000 0.000 0.000)->(1.000 0.000 0.000) F0.000",
                                  "Line (1.000 0.000 0.000)->(7.000 0.000 0.000) F0.000"}));
    // Two of the four blocks were carried out, which puts the position at 1 + 2 = 3.
    EXPECT_EQ(rig.processor.streamPosition().major, 3u);
    EXPECT_EQ(log.count("[debugGCode] Execution supressed by disablebit"), 2);
    // The block is logged with its words even though it is dropped. G5 shows up here as plain text
    // and raises no error, while in a block that runs it would be refused.
    EXPECT_TRUE(log.contains("[debugGCode] gcodeExecute /3 x=5.00 g=5.00 "));
}

TEST(BlockProcessing, AuxiliaryAxes) {
    ProcessorRig rig;
    // G54 selects the offset with index 0. Its second q offset is 10, which only an absolute Q2
    // word after G54 can show.
    rig.processor.zeroOffsetASet(0, ZeroOffset{0, 0, 0, {0, 10}});
    // Q2=2 gives 2 before G54 and 2 + 10 = 12 after it. Under G91 the last word Q1=3 adds to 1 and
    // gives 4; the earlier Q1=1 has no effect. G91 still holds in the last block, so Q5 goes from
    // 0 to -1. Axes without a word keep their value.
    ASSERT_EQ(rig.run("Q1=1 Q2=2\nG54 G1 F60 Q2=2 X1\nG91 Q1=1 Q1=3\nG0 Q5=-1\n"), "");
    std::vector<std::string> moves;
    // Keeps just the q moves. The program also delivers other commands, such as the line for X1,
    // which are of no interest here.
    for (const auto& command : rig.recorder.delivered)
        if (dynamic_cast<const NCmdInterpolate*>(command.get()))
            moves.push_back(command->toString());
    // Absolute q values add the q offsets of the selected zero offset; the
    // last of two words wins; relative ones add to the current value; in
    // rapid mode the speed is DBL_MAX.
    EXPECT_EQ(moves, (std::vector<std::string>{"Interpolate time=1 from=[0, 0, 0, 0, 0] to=[1, 2, 0, 0, 0] "
                                               "speed=1.79769e+308",
                                               "Interpolate time=2 from=[1, 2, 0, 0, 0] to=[1, 12, 0, 0, 0] "
                                               "speed=1",
                                               "Interpolate time=3 from=[1, 12, 0, 0, 0] to=[4, 12, 0, 0, 0] "
                                               "speed=1",
                                               "Interpolate time=4 from=[4, 12, 0, 0, 0] to=[4, 12, 0, 0, -1] "
                                               "speed=1.79769e+308"}));
    // The stored values must agree with the end of the last delivered move, because the next q
    // move starts from them.
    EXPECT_EQ(rig.processor.auxiliaryAxes.values(), (std::vector<double>{4, 12, 0, 0, -1}));
    // A delete distance to go is satisfied by a q move alone.
    EXPECT_EQ(rig.runError("G31 Q1=1\n"), "(no error)");
    // A q offset that carries a finite word beyond the range.
    rig.processor.zeroOffsetASet(0, ZeroOffset{0, 0, 0, {0, 0, 0, 0, -1.7E308}});
    // An absolute word plus its offset: -1.7E308 twice exceeds the range of a double and gives
    // -inf. Word and offset are finite on their own, so the check has to look at the sum.
    EXPECT_EQ(rig.runError("G54 Q5=-1.7E308\n"), "Invalid value -inf of parameter Q5: not a finite number.");
}

TEST(BlockProcessing, TraceLines) {
    ProcessorRig rig;
    rig.processor.toolTable.typeSet(3, toolTypeMill);
    rig.processor.toolTable.paramSet(3, toolRadius, 2.0);
    // Gives tool 3 a number different from its index. Selecting D3 must then report t=33, which
    // shows that the number from the table is passed on.
    rig.processor.toolTable.numberSet(3, 33);
    LogCapture log({logDebugGProcessor});
    // The program visits the steps in a fixed order that the trace has to keep. The H and M words
    // come out before the move of their block, and G40, G90 and G58 are followed by M30, which
    // synchronises at the end.
    ASSERT_EQ(rig.run("G303 X10 I5 J5 H2\nG700 G91 G0 X1\nG60 G710 G54 G3 X0 Y2 I0 J1 M8\nG4 X1.5\n"
                      "D3 G41 G1 X2 Y2\nX2\nG40 G90 G58 X1 Y2 Z3\nM30\n"),
              "");
    std::vector<std::string> lines;
    for (const std::string& line : log.lines())
        lines.push_back(line.substr(line.find("] ") + 2));
    // The load's reset and the program start's reset log the same three
    // lines; then the program, block by block, in the order of the steps.
    const std::vector<std::string> reset = {
        "ZERO OFFSET SHIFT SELECT index=-1",
        "P ZERO OFFSET SHIFT index=0 zos=[0.00,0.00,0.00],[0.000000,0.000000,0.000000,0.000000,0.000000]",
        "P ZERO OFFSET SHIFT index=1 zos=[0.00,0.00,0.00],[0.000000,0.000000,0.000000,0.000000,0.000000]"};
    // Fatal, because the ranges below reach to begin() + 6 and would run past the end of a shorter
    // log.
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), reset);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 6), reset);
    // G700 makes the relative X1 one inch, so x goes from 10 to 10 + 25.4 = 35.40; G710 then
    // returns to millimetres without moving the position. The two relative X2 words lead on to
    // 37.40 and 39.40. "ACCURATESTOP=1" is the modal switch of G60, while the line without a value
    // is a stop itself. Two such lines stand before SLEEP: one ends the circle block under G60,
    // the other belongs to the dwell. G58 changes the offset with index 0 and gives no move,
    // although its block has X, Y and Z words.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
              (std::vector<std::string>{
                                  "QUERYAXES",
                                  "HST h=2.000000",
                                  "MOVE CIRCLE to=[10.00,0.00,0.00,0.00,0.00,0.00] center=[5.00,0.00,0.00] normal=[0.00,0.00,-1.00] angle=3.141593",
                                  "ACCURATESTOP=0",
                                  "REFERENCE=relative",
                                  "UNITLENGTH=inch",
                                  "UNITSPEED=inch/minute",
                                  "MOVE LINE to=[35.40,0.00,0.00,0.00,0.00,0.00] speed=rapid",
                                  "ACCURATESTOP=1",
                                  "UNITLENGTH=millimeter",
                                  "UNITSPEED=millimeter/minute",
                                  "ZERO OFFSET SHIFT SELECT index=0",
                                  "MFUNC 8.000000",
                                  "MOVE CIRCLE to=[35.40,2.00,0.00,0.00,0.00,0.00] center=[35.40,1.00,0.00] normal=[0.00,0.00,1.00] angle=3.141593",
                                  "ACCURATESTOP",
                                  "ACCURATESTOP",
                                  "SLEEP sec=1.500000",
                                  "HST t=33.000000",
                                  "RADIUSCOMPENSATION rc=1 radius=2.000000",
                                  "MOVE LINE to=[37.40,4.00,0.00,0.00,0.00,0.00]",
                                  "ACCURATESTOP",
                                  "MOVE LINE to=[39.40,4.00,0.00,0.00,0.00,0.00]",
                                  "ACCURATESTOP",
                                  "REFERENCE=absolute",
                                  "RADIUSCOMPENSATION rc=0 radius=0.000000",
                                  "P ZERO OFFSET SHIFT index=0 zos=[1.00,2.00,3.00],[0.000000,0.000000,0.000000,0.000000,0.000000]",
                                  "ACCURATESTOP",
                                  "RADIUSCOMPENSATION rc=0 radius=0.000000",
                                  "MFUNC 30.000000",
                                  "SYNC",
                                  "ACCURATESTOP",
                                  "RADIUSCOMPENSATION rc=0 radius=0.000000",
                              }));
}
