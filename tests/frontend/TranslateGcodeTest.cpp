// G-code programs end to end: blocks compiled from source reach the block
// sink with their words, skip levels and ranges, the machine traces them;
// word values from numbers, G-code arithmetic and variables; the errors of
// G-code values.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "model/Memory.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class TranslateGcode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

TEST_F(TranslateGcode, BlocksReachTheSinkWithWordsSkipLevelsAndRanges) {
    CompileRun run;
    LogCapture trace({logDebugGCode});
    ASSERT_TRUE(run.compileAndRun("G01 X10 F100\n/2 x-2.5\n\n/ Y1\n")) << run.error;
    // A block runs from its first token to its end of line; the empty line
    // belongs to the line end before it and makes no block.
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"g=1 x=10 f=100 @1.1-2.1", "/2 x=-2.5 @2.1-4.1",
                                                      "/ y=1 @4.1-5.1"}));
    EXPECT_EQ(run.processor.names(), (std::vector<std::string>{"reset", "start", "block", "block", "block", "end"}));
    EXPECT_EQ(run.processor.events[2].level, -1);
    EXPECT_EQ(run.processor.events[3].level, 2);
    EXPECT_EQ(run.processor.events[4].level, 0);
    EXPECT_EQ(run.processor.events[2].range.toString(), "t.zel: 1.1-2.1");
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"[debugGCode] gcodeExecute g=1.00 x=10.00 f=100.00 ",
                                                       "[debugGCode] gcodeExecute /2 x=-2.50 ",
                                                       "[debugGCode] gcodeExecute / y=1.00 "}));
}

TEST_F(TranslateGcode, EachWordPushesOneLrealBeforeTheBlock) {
    // (Listings show constants as whole numbers.)
    CompileRun run;
    ASSERT_TRUE(run.compile("/5 X10\nX-2.5\n")) << run.error;
    EXPECT_EQ(listingOf(run.code), "Label\n"
                                   "ConstLreal 10\n"
                                   "Gcode 1\n"
                                   "ConstLreal 2\n"
                                   "NegLreal \n"
                                   "Gcode 1\n"
                                   "Label\n"
                                   "Jump Label\n"
                                   "Label\n"
                                   "Label\n"
                                   "Halt\n");
}

TEST_F(TranslateGcode, ArithmeticOnNumbersAndVariables) {
    // r1 is an INT: its value is converted to LREAL, the common type, before
    // the arithmetic; "-" binds to one primary; operators go left to right.
    CompileRun run;
    ASSERT_TRUE(run.compileAndRun("{VAR r1 : INT := 3; ab : LREAL := 0.25; END_VAR}\n"
                                  "X=R1+2 Y=-R1*2 Z=R1/2-1 A=AB*-4 B=10-2-3 C=2-AB/2*4\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=5 y=-6 z=0.5 a=-1 b=5 c=1.5 @2.1-3.1"}));
}

TEST_F(TranslateGcode, WordsReadRParametersInSharedMemory) {
    MemoryShared shared;
    Variable r1(&shared, "r1", lrealType, varRParameter, accessNone);
    uint64_t words[1] = {std::bit_cast<uint64_t>(1.5)};
    CompileRun run;
    ASSERT_TRUE(run.compile("Q1=R1*2\n", {&r1})) << run.error;
    run.machine.attachSharedMemory(words, 1, {&r1});
    ASSERT_TRUE(run.run()) << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"q1=3 @1.1-2.1"}));
}

TEST_F(TranslateGcode, ErrorsOfWordValues) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"X=Q\n", "?: Undeclared variable or enumeration value 'q'."},
        {"{TYPE e : (ab, cd); END_TYPE}\nX=AB\n", "?: Expected variable."},
        {"{TYPE e : (ab, cd); END_TYPE VAR ab : INT; END_VAR}\nX=AB\n",
         "?: Ambiguity between enumeration value and variable name for identifier 'ab'."},
        {"{VAR st : STRING; END_VAR}\nX=ST\n", "?: Invalid implicit conversion from type 'string[255]' to 'lreal'."},
        {"{VAR bo : BOOL; END_VAR}\nX=BO+1\n", "?: Types 'bool' and 'lreal' can not be combined"},
        {"{VAR bo : BOOL; END_VAR}\nX=-BO\n", "?: Operation Neg is not overloaded for given type."},
        {"/99999999999999999999999 X1\n", "?: Invalid literal '99999999999999999999999'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.source), c.error) << c.source;
}

TEST_F(TranslateGcode, AProcessorErrorCarriesTheBlocksRange) {
    CompileRun run;
    int blocks = 0;
    run.processor.onBlock = [&] { runtimeAssert(++blocks < 2, "Invalid address"); };
    ASSERT_TRUE(run.compile("X1\nG1 X2\nX3\n")) << run.error;
    EXPECT_FALSE(run.run());
    EXPECT_EQ(run.error, "t.zel: 2.1-3.1: Invalid address");
    EXPECT_EQ(run.blocks().size(), 1u);
}

TEST_F(TranslateGcode, SyntaxErrorsCarryTheTokensRange) {
    EXPECT_EQ(compileError("X1\nG1 X2 )\n"),
              "t.zel: 2.7-2.8: Unexpected ')'. Expected <newline> or <G-Code address letter>");
}

} // namespace
