// Constant expressions: evaluated at compile time in array bounds, string
// capacities, subranges and enumeration values, kept as code in initial
// values; the evaluator's refusals and the operators' typing.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "codegen/Emitters.h"
#include "frontend/ConstantEvaluation.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeSubrange.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class ConstantExpression : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

TEST_F(ConstantExpression, BoundsAndEnumerationValuesAreComputedAtCompileTime) {
    // Worked out, the bounds are 2 * 3 + 1 = 7, -(2 - 4) = 2 and (10 MOD 4) + 2 = 4. The subrange
    // runs from -16, since 16#10 is 16, to 7 / 2 = 3, an integer division. In the enumeration, Y
    // and Z use the value X that the same list has just defined: 16 + 1 and 16 - 1.
    Translation t("{TYPE a : ARRAY[0..2 * 3 + 1, -(2 - 4)..(10 MOD 4) + 2] OF INT; sub : DINT(-16#10..7 / 2);\n"
                  "e : (X := 16#10, Y := X + 1, Z := X - 1); END_TYPE}\n");
    ASSERT_EQ(t.error, "");
    TypeArray* a = t.type("a")->asArray();
    EXPECT_EQ(a->lowerBound(0), 0);
    EXPECT_EQ(a->upperBound(0), 7);
    EXPECT_EQ(a->lowerBound(1), 2);
    EXPECT_EQ(a->upperBound(1), 4);
    TypeSubrange* sub = t.type("sub")->asSubrange();
    EXPECT_EQ(sub->lo(), -16);
    EXPECT_EQ(sub->hi(), 3);
    TypeEnum* e = t.type("e")->asEnum();
    // Names are looked up in lower case, although the source writes them in capitals.
    EXPECT_EQ(e->findValue("x")->value(), 16);
    EXPECT_EQ(e->findValue("y")->value(), 17);
    EXPECT_EQ(e->findValue("z")->value(), 15);
}

TEST_F(ConstantExpression, InitialValuesRunWhenTheVariablesAreInitialised) {
    // n is read when x is initialised; its own initial value was stored first.
    CompileRun run;
    // Expected values: x = 4 + 1 = 5, y = 8, b is false because 1 = 2 does not hold, c is stored
    // as 1, and -7 MOD 3 is -1, the remainder taking the sign of the dividend.
    ASSERT_TRUE(run.compileAndRun("{VAR n : INT := 4; x : INT := n + 1; y : LREAL := 2.0 ** 3; b : BOOL := 1 = 2;"
                                  " c : BOOL := TRUE AND 5; mo : INT := -7 MOD 3; END_VAR}\n"
                                  "X=X Y=Y\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=5 y=8 @2.1-3.1"}));
    // Globals are numbered from 1 in the order of declaration, so b, c and mo are 4, 5 and 6.
    EXPECT_EQ(run.global<st::U1>(4), 0);
    EXPECT_EQ(run.global<st::U1>(5), 1);
    EXPECT_EQ(run.global<st::S16>(6), -1);
}

TEST_F(ConstantExpression, CompileTimeErrors) {
    // Each source is a whole program and each error the complete message. Some rows refuse what is
    // accepted elsewhere: a variable, even a VAR CONSTANT, may stand in an initial value but not
    // in an array bound, and the power operator works on 2.0 ** 3 but has no form for two
    // integers. A comparison gives bool, which does not convert to the dint an enumeration value
    // needs.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{VAR n : INT; a : ARRAY[0..n] OF INT; END_VAR}", "?: Invalid constant expression"},
        {"{VAR CONSTANT n : INT := 3; END_VAR VAR a : ARRAY[0..n] OF INT; END_VAR}", "?: Invalid constant expression"},
        {"{TYPE a : ARRAY[0..10 / 0] OF INT; END_TYPE}", "?: Division by zero"},
        {"{TYPE e : (X := 1 MOD 0); END_TYPE}", "?: Modulo by zero"},
        {"{TYPE a : ARRAY[0..2.5] OF INT; END_TYPE}",
         "?: Invalid implicit conversion from type '<real literal>' to 'dint'."},
        {"{TYPE e : (X := 1 = 2); END_TYPE}", "?: Invalid implicit conversion from type 'bool' to 'dint'."},
        {"{TYPE e : (X := T#1s + T#2s); END_TYPE}", "?: Operation Add is not overloaded for given type."},
        {"{TYPE e : (X := 2 ** 3); END_TYPE}", "?: Operation Expt is not overloaded for given type."},
        {"{TYPE e : (X := 'a' + 1); END_TYPE}", "?: Types 'char' and '<integer literal>' can not be combined"},
        {"{TYPE c : (Red); END_TYPE VAR p : REF_TO c := REF(c#Red); END_VAR}", "?: Invalid location"},
        {"{VAR x : INT; p : REF_TO INT := REF(-x); END_VAR}", "?: Invalid location"},
        {"{VAR p : REF_TO INT := REF(1); END_VAR}", "?: Invalid location"},
        {"{TYPE c : STRUCT a : INT; END_STRUCT; e : (X := c#Red); END_TYPE}",
         "?: Expected enum-type, but 'Struct (a:int)' is given."},
        {"{TYPE c : (Red); e : (X := C#Purple); END_TYPE}", "?: Undeclared enumeration-value 'purple'"},
        {"{TYPE e : (X := nothing#Red); END_TYPE}", "?: Undeclared Identifier 'nothing'"},
        {"{TYPE c : (Red); END_TYPE VAR red : INT; x : INT := red; END_VAR}",
         "?: Ambiguity between enumeration value and variable name for identifier 'red'."},
        {"{TYPE c : (Red); dd : (Red, Blue); END_TYPE VAR x : dd := red; END_VAR}",
         "?: Enumeration value 'red' is ambiguous."},
        {"{VAR x : INT := y; END_VAR}", "?: Undeclared variable or enumeration value 'y'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.source), c.error) << c.source;
    // The qualified name still names a value that two enumerations share.
    EXPECT_EQ(compileError("{TYPE c : (Red); dd : (Red, Blue); END_TYPE VAR x : dd := dd#red; END_VAR}"), "");
}

TEST_F(ConstantExpression, ReferencesGivePointersToTheNamedVariable) {
    CompileRun run;
    ASSERT_TRUE(run.compileAndRun("{VAR x : INT; p : REF_TO INT := REF(x); q : REF_TO INT := REF((x)); END_VAR}\n"))
        << run.error;
    // Both pointers hold 1, the number of the global x; the parentheses in REF((x)) do not turn
    // the variable into a mere value, unlike the minus sign in REF(-x).
    EXPECT_EQ(run.global<st::S64>(2), 1);
    EXPECT_EQ(run.global<st::S64>(3), 1);
}

TEST_F(ConstantExpression, AnRParameterIsNoConstant) {
    // The evaluator has no shared block: it refuses the read instead of
    // reading through a missing block.
    MemoryShared shared;
    Variable r1(&shared, "r1", lrealType, varRParameter, accessNone);
    Variable r2(&shared, "r2", intType, varRParameter, accessNone);
    CompileRun run;
    // The bound needs the value of r2, which is not available while compiling, so the message is
    // the same as for an ordinary variable in a bound.
    EXPECT_FALSE(run.compile("{TYPE a : ARRAY[0..r2] OF INT; END_TYPE}\n", {&r1, &r2}));
    EXPECT_EQ(run.error, "?: Invalid constant expression");
    CompileRun refer;
    // Here only references to r1 are compared, and what is refused is the bool result as an
    // enumeration value. The error therefore comes from the typing and not from an attempt to read
    // r1.
    EXPECT_FALSE(refer.compile("{TYPE e : (X := REF(r1) = REF(r1)); END_TYPE}\n", {&r1, &r2}));
    EXPECT_EQ(refer.error, "?: Invalid implicit conversion from type 'bool' to 'dint'.");
}

TEST_F(ConstantExpression, EvaluatorEntryPoints) {
    Code sum, two, three, add;
    genConstInteger(two, 2, *intType, SourceRange());
    genConstInteger(three, 3, *intType, SourceRange());
    genAdd(add, *intType, SourceRange());
    // The order is that of a stack machine: both operands are pushed before the addition takes
    // them.
    sum = joinCodes({two, three, add});
    // Captures the stack machine's trace channels, to show that evaluating a constant writes
    // nothing to them.
    LogCapture trace({logDebugStackmachine, logDebugStackOp});
    // The same code is evaluated twice, first as dint and then as lreal, so an evaluation must
    // leave the code usable; the int result widens to 5.0.
    EXPECT_EQ(evalConstDint(sum, *intType), 5);
    EXPECT_EQ(evalConstLreal(sum, *intType), 5.0);
    EXPECT_TRUE(trace.lines().empty());
    Code real;
    genConstFloat(real, 2.5, *realType, SourceRange());
    try {
        // The type passed in decides: a real result is refused for a dint and not rounded.
        evalConstDint(real, *realType);
        FAIL();
    } catch (const ExceptionSemantic& e) {
        EXPECT_STREQ(e.what(), "?: Invalid implicit conversion from type 'real' to 'dint'.");
    }
    // A label alone, without any jump to it, already counts as control flow.
    Code withLabel = joinCode(two, Code(new Label));
    try {
        evalConstDint(withLabel, *intType);
        FAIL();
    } catch (const ExceptionSemantic& e) {
        EXPECT_STREQ(e.what(), "?: Constant expression must not contain control-flow");
    }
}

} // namespace
