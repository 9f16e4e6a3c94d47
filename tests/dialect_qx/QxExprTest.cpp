// Expressions, literals and constants of the dialect, seen through the words
// of G-code blocks they feed (each value reaches the block as an LREAL) and
// through the messages of the faults the translation reports.
#include "QxProgramRun.h"

#include <gtest/gtest.h>

using namespace KwKestoTest;

namespace {

// One block per line, its word x the value of the expression. (BOOL
// values reach a word through SEL.)
std::vector<std::string> values(const std::vector<std::string>& expressions) {
    // All expressions go into one program, so a single one that fails to compile leaves no blocks
    // at all.
    std::string source;
    // Each expression gets its own line, so block i belongs to expression i. For "+4" the line is
    // X{+4} and its block reads "x=4".
    for (const std::string& e : expressions)
        source += "X{" + e + "}\n";
    QxProgramRun run;
    // This has to be an EXPECT, because the ASSERT macros of gtest need a function that returns
    // void. After a failure the function still returns whatever blocks were recorded, so callers
    // must check the count before they index.
    EXPECT_TRUE(run.compileAndRun(source)) << run.error;
    return run.blocks();
}

// SEL(condition, 0, 1) yields 1 when the condition holds, which turns a BOOL into a number.
// Integer literals divide as integers: 7 MOD 4 - 10 / 4 is 3 - 2 = 1. The mixed-base sum is 1000 +
// 65535 + 5 + 15 = 66555, with the underscores skipped.
TEST(QxExpr, LiteralsAndOperatorsGiveTheirValues) {
    struct Case {
        const char* expression;
        const char* block;
    } cases[] = {
        {"1 + 2 * 3", "x=7"},
        {"(1 + 2) * 3", "x=9"},
        {"7 MOD 4 - 10 / 4", "x=1"},
        {"2.0 ** 3", "x=8"},
        {"-(2 - 5)", "x=3"},
        {"+4", "x=4"},
        {"1_000 + 16#FF_FF + 2#101 + 8#17", "x=66555"},
        {"INT#-5", "x=-5"},
        {"INT#16#FF", "x=255"},
        {"REAL#1.5 + LREAL#0.25", "x=1.75"},
        {"SEL(" "BYTE#16#0F = BYTE#15" ", 0, 1)", "x=1"},
        {"UINT#3 + INT#4", "x=7"},
        {"SEL(" "T#1s + T#2s = T#3s" ", 0, 1)", "x=1"},
        {"SEL(" "TOD#12:00:00 + T#1h > TOD#12:30:00" ", 0, 1)", "x=1"},
        {"SEL(" "DT#2020-01-02-00:00:00 - DT#2020-01-01-00:00:00 = T#24h" ", 0, 1)", "x=1"},
        {"SEL(" "T#1s * INT#2 = TIME#2S" ", 0, 1)", "x=1"},
        {"SEL(" "1 = 1.0" ", 0, 1)", "x=1"},
        {"SEL(" "1 < 2 AND 3 <> 4 & NOT FALSE" ", 0, 1)", "x=1"},
        {"SEL(" "TRUE XOR TRUE OR BOOL#0" ", 0, 1)", "x=0"},
        {"SEL(" "BOOL#1 AND BOOL#TRUE" ", 0, 1)", "x=1"},
        {"SEL(" "(WORD#16#F0F0 AND WORD#16#FF00) = WORD#16#F000" ", 0, 1)", "x=1"},
        {"SEL(" "'ab' < 'b'" ", 0, 1)", "x=1"},
        {"SEL(" "\"ab\" = WSTRING#\"ab\"" ", 0, 1)", "x=1"},
        {"SEL(" "STRING#'a' = 'a'" ", 0, 1)", "x=1"},
        {"SEL(" "CHAR#'a' = 'a'" ", 0, 1)", "x=1"},
        {"SEL(" "WCHAR#\"b\" = \"b\"" ", 0, 1)", "x=1"},
        {"SEL(" "NULL = NULL" ", 0, 1)", "x=1"},
        {"SEL(" "and(TRUE, FALSE) OR xor(TRUE, FALSE)" ", 0, 1)", "x=1"},
        {"mod(7, 3)", "x=1"},
    };
    // Both vectors are filled in the order of cases, so one index names the expression, its block
    // and its expected text.
    std::vector<std::string> expressions, expected;
    for (const Case& c : cases) {
        expressions.push_back(c.expression);
        expected.push_back(c.block);
    }
    const std::vector<std::string> got = values(expressions);
    // Stops the test here, since the loop below indexes expected and cases by the positions of
    // got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << cases[i].expression;
}

// Every case is compiled by itself, because a compilation ends at its first fault and reports only
// that one. Names appear in lower case in the messages, so A is reported as 'a'. The literal
// 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer can hold.
TEST(QxExpr, FaultsAndTheirMessages) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        // The right operand of + is translated first, the left one of <.
        {"X{a + b}\n", "?: Undeclared variable or enumeration value 'b'."},
        {"X{A < B}\n", "?: Undeclared variable or enumeration value 'a'."},
        {"X{2 ** 3}\n", "?: Operation Expt is not overloaded for given type."},
        {"X{7.0 MOD 2.0}\n", "?: Operation Mod is not overloaded for given type."},
        {"X{NOT 5}\n", "?: Operation Inv is not overloaded for given type."},
        {"X{INT#1 OR INT#2}\n", "?: Operation Or is not overloaded for given type."},
        {"X{T#1s * 2}\n", "?: Operation 'mul' is not overloaded for types '<integer literal>' and 'time'"},
        {"X{INT#2 / T#1s}\n", "?: Operation 'div' is not overloaded for types 'int' and 'time'"},
        {"X{1 + 'a'}\n", "?: Types '<integer literal>' and 'char' can not be combined"},
        {"X{2.0 ** 'a'}\n", "?: Invalid cast from 'char' to '<real literal>'."},
        {"X{BOOL#2}\n", "?: Invalid boolean literal"},
        {"X{BOOL#01}\n", "?: Invalid boolean literal"},
        {"X{18446744073709551616}\n", "?: Invalid literal '18446744073709551616'"},
        {"X{WSTRING#'a' = WSTRING#'a'}\n", "?: Invalid cast from 'char' to 'wstring[255]'."},
        {"X{WCHAR#'ab'}\n", "?: Invalid cast from 'string[2]' to 'wchar'."},
        {"X{REF(1 + 2) = NULL}\n", "?: Invalid location"},
        {"X{THIS = THIS}\n", "?: Invalid use of THIS outside of method"},
        {"X{SUPER.go()}\n", "?: Invalid use of SUPER outside of method"},
        {"X{(5)^}\n", "?: Expected pointer-type, but '<integer literal>' is given."},
        {"X{(NULL)^}\n", "?: Invalid dereference of NULL."},
        {"X{e#v}\n", "?: Undeclared Identifier 'e'"},
        {"X{nofunction(1)}\n", "?: Undeclared Identifier 'nofunction'"},
        {"X{'abc'}\n", "?: Invalid implicit conversion from type 'string[3]' to 'lreal'."},
        // The empty string literals hold one character.
        {"X{''}\n", "?: Invalid implicit conversion from type 'string[1]' to 'lreal'."},
        {"X{\"\"}\n", "?: Invalid implicit conversion from type 'wstring[1]' to 'lreal'."},
    };
    // qxCompileError returns "" for a source that compiles, so a case that is wrongly accepted
    // fails here too.
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

// A long operator chain and deep parentheses make deep trees; translating
// them takes no recursion.
TEST(QxExpr, DeepExpressions) {
    // The chain starts with one "1" and the loop appends 19999 more, hence the start at i = 1 and
    // the sum of 20000.
    std::string chain = "1";
    for (int i = 1; i < 20000; ++i)
        chain += "+1";
    // Ten thousand parentheses around a single 2 leave its value unchanged, so only the nesting is
    // tested.
    const std::string nested = std::string(10000, '(') + "2" + std::string(10000, ')');
    // Blocks print their values with %g, which keeps six significant digits. 20000 still prints in
    // full, but a sum of a million would come out as 1e+06 and the expected text would have to
    // change.
    EXPECT_EQ(values({chain, nested}), (std::vector<std::string>{"x=20000", "x=2"}));
}

} // namespace
