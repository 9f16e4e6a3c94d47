// G-code blocks, words, G-code expressions and skip levels of the dialect,
// and its G36 and G38 lines, which call the program's own dalvorn_g36 and
// dalvorn_g38.
#include "QxProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace KwKestoTest;

namespace {

// The source has seven lines but gives five blocks, as the empty line makes none and the last two
// lines hold one each. Division in a G-code expression keeps its fraction: 2*3+4/8-1 is 6 + 0.5 -
// 1 = 5.5, whereas 10 / 4 between integers in Structured Text gives 2.
TEST(QxGcode, BlocksWithSkipLevelsAndWordValues) {
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun("G01 X10 Y-5\n/2 X1\n/ X1\n\nXAB1=5 R1=5 X1_000 N10 Z.5 A1e3 B01\n"
                                  "X=2*3+4/8-1 Y=-2*-3 Z{1 + INT#2}\n"))
        << run.error;
    // A block without a skip mark has a negative level and prints none. A bare "/" is level 0 and
    // prints without a number, and "/2" prints its level.
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"g=1 x=10 y=-5", "/2 x=1", "/ x=1",
                                                      "xab1=5 r1=5 x=1000 n=10 z=0.5 a=1000 b=1",
                                                      "x=5.5 y=6 z=3"}));
    // A block runs from its first token to its end of line.
    auto block = std::find_if(run.sink.events.begin(), run.sink.events.end(),
                              [](const SinkEvent& e) { return e.what == "block"; });
    // The iterator is dereferenced next, which is undefined when no block event was found, so the
    // test must stop here.
    ASSERT_NE(block, run.sink.events.end());
    // The range ends at 2.1, the start of the next line, because the line end itself belongs to
    // the block. The file name is the one QxProgramRun::compile gives its input.
    EXPECT_EQ(block->range.toString(), "t.zelqx: 1.1-2.1");
}

TEST(QxGcode, ListingOfABlock) {
    // The numbers are LREAL constants, a minus one negation; one block
    // instruction pops all words. (Listings show constants as whole numbers.)
    QxProgramRun run;
    ASSERT_TRUE(run.compile("G01 X10 Y-5\n\n")) << run.error;
    // Values are pushed in the order of the words. NegLreal follows ConstLreal 5 and turns the
    // value just pushed into -5, and Gcode 3 then takes the values of G, X and Y. Label ids are
    // removed by listing(), so the text does not depend on their numbering.
    EXPECT_EQ(run.listing(), "Label\n"
                             "ConstLreal 1\n"
                             "ConstLreal 10\n"
                             "ConstLreal 5\n"
                             "NegLreal \n"
                             "Gcode 3\n"
                             "Label\n"
                             "Jump Label\n"
                             "Label\n"
                             "Label\n"
                             "Halt\n");
}

// Declarations stand in a braced block on the line before the word that uses them. An enumeration
// value such as q3 is a declared name, yet a G-code expression refuses it because it accepts only
// variables there.
TEST(QxGcode, FaultsOfWordValues) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"X=Q2\n", "?: Undeclared variable or enumeration value 'q2'."},
        {"X=R1+Q2\n", "?: Undeclared variable or enumeration value 'q2'."},
        {"X{TRUE}\n", "?: Invalid implicit conversion from type 'bool' to 'lreal'."},
        {"{TYPE e : (q3); END_TYPE}\nX=Q3\n", "?: Expected variable."},
        {"{VAR r2 : WORD; END_VAR}\nX=-R2\n", "?: Operation Neg is not overloaded for given type."},
        {"{VAR r1 : LREAL; r3 : CHAR; END_VAR}\nX=R1+R3\n", "?: Types 'lreal' and 'char' can not be combined"},
        {"/99999999999999999999 X1\n", "?: Invalid literal '99999999999999999999'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

// P1 =Q9 names a variable that is not declared either, so the message shows which of the two
// faults is found first.
TEST(QxGcode, LinesWithoutTheirFunctionAreUndeclared) {
    // Reported before any value is looked at.
    EXPECT_EQ(qxCompileError("G36 P1 =Q9 P2 2 P3 X1 Y2 Z3 P4 4 P5 A1 P6 B2 P7 7 P8 8 P9 9 P10 10 P11 11\n"),
              "?: Undeclared Identifier 'dalvorn_g36'");
    EXPECT_EQ(qxCompileError("G38 P1 1 P2 2 P3 X1 Y2 Z3 P4 4 P5 5 P6 6 P7 7 P8 8\n"),
              "?: Undeclared Identifier 'dalvorn_g38'");
}

// The program's dalvorn_g36 keeps its 13 arguments in got[1..13] and
// dalvorn_g38 its 10; a block shows what they received.
std::string lineFunctions() {
    // The variables belong to the program, so each function has to name them in VAR_EXTERNAL
    // before it can write to them.
    const std::string externals = "VAR_EXTERNAL got : values; calls : INT; END_VAR\n";
    // The opening brace starts one Structured Text block that holds the types, variables and both
    // functions. It is closed only by the last line of this function, so anything added between
    // must be Structured Text.
    std::string source = "{TYPE values : ARRAY[1..13] OF LREAL; END_TYPE VAR got : values; calls : INT; END_VAR\n"
                         "FUNCTION dalvorn_g36 : LREAL " + externals + "VAR_INPUT ";
    // Builds the list "p1, p2, ..., p13 : LREAL; END_VAR", where the last name takes the type
    // instead of a comma.
    for (int i = 1; i <= 13; ++i)
        source += "p" + std::to_string(i) + (i < 13 ? ", " : " : LREAL; END_VAR\n");
    // Each parameter is stored under its own position, as in got[3] := p3, so a swapped argument
    // shows up as a swapped word.
    for (int i = 1; i <= 13; ++i)
        source += "got[" + std::to_string(i) + "] := p" + std::to_string(i) + ";";
    // Only dalvorn_g36 counts its calls and returns a value. dalvorn_g38 has no result type, so
    // the two lines cover both kinds of function.
    source += "calls := calls + 1; dalvorn_g36 := 1; END_FUNCTION\nFUNCTION dalvorn_g38 " + externals + "VAR_INPUT ";
    for (int i = 1; i <= 10; ++i)
        source += "p" + std::to_string(i) + (i < 10 ? ", " : " : LREAL; END_VAR\n");
    for (int i = 1; i <= 10; ++i)
        source += "got[" + std::to_string(i) + "] := p" + std::to_string(i) + ";";
    // With r1 at 1.5, the argument =R1*2 arrives as 3, a value that differs from the number of its
    // P word.
    return source + "END_FUNCTION\nVAR r1 : LREAL := 1.5; END_VAR}\n";
}

// For a count of 2 this gives N{calls} A{got[1]} A{got[2]}, one block that shows the call counter
// and then the arguments. Every word may use the address A, since blocks() lists the words in
// order.
std::string shownArguments(int count) {
    std::string block = "N{calls}";
    for (int i = 1; i <= count; ++i)
        block += " A{got[" + std::to_string(i) + "]}";
    return block + "\n";
}

// A G36 line carries 13 values: P3 brings three, P5 and P6 bring one word each, and the other
// eight P words one number each. A G38 line carries 10 in the same way.
TEST(QxGcode, LinesCallTheirFunctionsWithTheValuesInOrder) {
    // The P numbers and the address letters of the words are not read; the
    // G36 function's result is dropped each time.
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun(
        lineFunctions() +
        "G36 P1 1 P2 2 P3 X1 Y2 Z3 P4 4 P5 A1 P6 B2 P7 7 P8 8 P9 9 P10 10 P11 11\n" + shownArguments(13) +
        "G36 P9 -1 P2 =R1*2 P3 A1 A2 A3 P4 {INT#4} P5 A=-5 P6 B6 P7 7 P8 8 P9 9 P10 10 P11 11\n" +
        shownArguments(13) + "G38 P1 =R1*2 P2 -3 P3 X1 Y2 Z3 P4 4 P5 5 P6 6 P7 7 P8 8\n" + shownArguments(10)))
        << run.error;
    // The third block still shows n=2 because dalvorn_g38 does not count. After that call got[11]
    // to got[13] hold values left by the second G36 line, which is why only ten arguments are
    // shown.
    EXPECT_EQ(run.blocks(),
              (std::vector<std::string>{
                  "n=1 a=1 a=2 a=1 a=2 a=3 a=4 a=1 a=2 a=7 a=8 a=9 a=10 a=11",
                  "n=2 a=-1 a=3 a=1 a=2 a=3 a=4 a=-5 a=6 a=7 a=8 a=9 a=10 a=11",
                  "n=2 a=3 a=-3 a=1 a=2 a=3 a=4 a=5 a=6 a=7 a=8",
              }));
    // The stack ends as high as without the lines.
    QxProgramRun none;
    // This program has the same declarations but no lines that call them. A result left behind by
    // either G36 call would make the first machine's stack pointer differ.
    ASSERT_TRUE(none.compileAndRun(lineFunctions())) << none.error;
    EXPECT_EQ(run.machine.spGet(), none.machine.spGet());
}

// The line passes its ten LREAL values by position, so the function needs ten inputs that an LREAL
// converts to implicitly. The cases break this by count, by an output in the tenth place and by an
// INT in the tenth place.
TEST(QxGcode, LinesWhoseFunctionDoesNotTakeTheValues) {
    struct Case {
        const char* function;
        const char* error;
    } cases[] = {
        {"FUNCTION dalvorn_g38 VAR_INPUT a : LREAL; END_VAR ; END_FUNCTION",
         "?: Number of actual parameters (10) and number of formal parameters (1) do not match in non-formal "
         "function call."},
        {"FUNCTION dalvorn_g38 VAR_INPUT p1, p2, p3, p4, p5, p6, p7, p8, p9 : LREAL; END_VAR "
         "VAR_OUTPUT p10 : LREAL; END_VAR ; END_FUNCTION",
         "?: Invalid definition of output variable in function call."},
        {"FUNCTION dalvorn_g38 VAR_INPUT p1, p2, p3, p4, p5, p6, p7, p8, p9 : LREAL; p10 : INT; END_VAR ; "
         "END_FUNCTION",
         "?: Invalid implicit conversion from type 'lreal' to 'int'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(std::string("{") + c.function + "}\nG38 P1 1 P2 2 P3 X1 Y2 Z3 P4 4 P5 5 P6 6 P7 7 P8 8\n"),
                  c.error)
            << c.function;
}

} // namespace
