// Constant expressions of the dialect (bounds, enumeration values, initial
// values), and the l-value rules of names, parentheses, REF and
// enumeration values in ordinary expressions.
#include "QxProgramRun.h"

#include <gtest/gtest.h>

using namespace KwKestoTest;

namespace {

TEST(QxExprConstant, BoundsEnumerationValuesAndInitialValues) {
    QxProgramRun run;
    // The bound 2*5-1 gives 9, so arr[9] is the last element, and k starts at 5. The explicit b :=
    // 3 + 4 does not move the implicit count of e: a is 0 and c is 1. E#b finds the same value as
    // e#b would, so sr runs from 1 to 7 and takes its upper limit.
    ASSERT_TRUE(run.compileAndRun("{TYPE e : (a, b := 3 + 4, c); END_TYPE\n"
                                  "VAR arr : ARRAY[0..2*5-1] OF INT; k : INT := 2 * 3 - 1; v : e := e#c; "
                                  "sr : INT(1..E#b); END_VAR\n"
                                  "arr[9] := k; sr := 7;}\n"
                                  "X{arr[9]} Y{v} Z{sr}\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=5 y=1 z=7"}));
}

// Bounds must convert implicitly to DINT, which LINT and BOOL do not. In 0..1 < 2 the upper bound
// is the whole comparison 1 < 2, hence the BOOL. An unknown name before # and an unknown value of
// a known enumeration give different messages.
TEST(QxExprConstant, Faults) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{VAR a : ARRAY[0..10/0] OF INT; END_VAR}\n", "?: Division by zero"},
        {"{VAR a : ARRAY[0..LINT#5] OF INT; END_VAR}\n", "?: Invalid implicit conversion from type 'lint' to 'dint'."},
        {"{VAR a : ARRAY[0..1 < 2] OF INT; END_VAR}\n", "?: Invalid implicit conversion from type 'bool' to 'dint'."},
        {"{VAR t : TIME := T#1s + T#2s; END_VAR}\n", "?: Operation Add is not overloaded for given type."},
        {"{VAR a : ARRAY[0..n] OF INT; END_VAR}\n", "?: Undeclared variable or enumeration value 'n'."},
        {"{VAR i : INT := e#x; END_VAR}\n", "?: Undeclared Identifier 'e'"},
        {"{TYPE e : (a); END_TYPE VAR i : INT := e#x; END_VAR}\n", "?: Undeclared enumeration-value 'x'"},
        {"{VAR i : INT := INT#2 ** 2; END_VAR}\n", "?: Operation Expt is not overloaded for given type."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

TEST(QxExprConstant, NamesParenthesesAndReferences) {
    // Variables may be named like the keywords that double as names; a
    // parenthesised variable stays an l-value.
    QxProgramRun run;
    // x becomes 7 MOD 2 = 1, then 2 through the parenthesised target. p points at y itself, so
    // adding 4 through p^ turns its 1 into 5.
    ASSERT_TRUE(run.compileAndRun("{VAR mod : INT := 7; and : INT := 2; x : INT; y : INT := 1; p : REF_TO INT; "
                                  "END_VAR\n"
                                  "x := mod MOD and; p := REF((y)); p^ := p^ + 4; (x) := x + 1;}\n"
                                  "X{x} Y{y}\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=2 y=5"}));

    // REF needs a location; an operator, even unary plus, leaves a plain value. Before #, the
    // variable y is not found as a type, while rec is found but is no enumeration.
    struct Case {
        const char* statement;
        const char* error;
    } cases[] = {
        {"p := REF(y + 0);", "?: Invalid location"},
        {"p := REF(-y);", "?: Invalid location"},
        {"p := REF(+y);", "?: Invalid location"},
        {"y := REF(e#a);", "?: Invalid location"},
        {"y := a;", "?: Ambiguity between enumeration value and variable name for identifier 'a'."},
        {"y := b;", "?: Enumeration value 'b' is ambiguous."},
        {"y := e#z;", "?: Undeclared enumeration-value 'z'"},
        {"y := y#a;", "?: Undeclared Identifier 'y'"},
        {"y := rec#a;", "?: Expected enum-type, but 'Struct (mem:int)' is given."},
    };
    // a is both an enumeration value and a variable, and b belongs to both e and f, for the two
    // ambiguity rows. The block stays open until a row adds its statement and the brace.
    const std::string declarations = "{TYPE e : (a, b); f : (b); rec : STRUCT mem : INT; END_STRUCT; END_TYPE\n"
                                     "VAR a : INT; y : INT; p : REF_TO INT; END_VAR\n";
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(declarations + c.statement + "}\n"), c.error) << c.statement;
}

} // namespace
