// Statements of the dialect (assignments, "?=", RETURN, calls as
// statements), function calls with their argument lists, l-values (array
// elements, members, dereference) and their faults.
#include "QxProgramRun.h"

#include <gtest/gtest.h>

using namespace KwKestoTest;

namespace {

TEST(QxStatement, AssignmentsCallsAndReturnRun) {
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun(
        "{VAR i : DINT; r : LREAL; str : STRING; n : DINT; END_VAR\n"
        "FUNCTION twice : LREAL VAR_INPUT a : LREAL; END_VAR twice := a * 2; RETURN; twice := 0; END_FUNCTION\n"
        "FUNCTION split : BOOL VAR_INPUT a : DINT; b : DINT := 10; END_VAR VAR_OUTPUT q : DINT; END_VAR\n"
        "  VAR_IN_OUT calls : DINT; END_VAR q := a / b; calls := calls + 1; split := TRUE; END_FUNCTION\n"
        "FUNCTION defaults : DINT VAR_INPUT a : DINT := 5; b : DINT; END_VAR defaults := a + b; END_FUNCTION\n"
        "i := 3; r := twice(twice(i) / 2); twice(1); ;\n"
        "str := 'abc';\n"
        "split(a := 45, q => i, calls := n); SPLIT(A := 7, B := 7, calls := n, q => n);}\n"
        "X{i} Y{r} Z{n} A{SEL(str = 'abc', 0, 1)} B{defaults()}\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=4 y=6 z=1 a=1 b=5"}));
}

TEST(QxStatement, ListingsOfSmallPrograms) {
    // Each program's statement code, as it stands after the variables'
    // initialisation. (Listings show constants as whole numbers.)
    struct Case {
        const char* source;
        const char* code;
    } cases[] = {
        // The literal, its conversion to INT, the address of x, a store of
        // one word.
        {"{VAR x : INT; END_VAR x := 1;}\n", "ConstLiti 1\nCastLitiInt \nConstLint 1\nSt 1\nLabel\n"},
        // Three characters, the length word, the conversion to the capacity
        // of STRING, a store of 256 words.
        {"{VAR str : STRING; END_VAR str := 'abc';}\n",
         "ConstUint 97\nConstUint 98\nConstUint 99\nConstLint 3\nCastStr 3 255\nConstLint 1\nSt 256\nLabel\n"},
        // (2 - 1) * 5 + (4 - 0), each subscript checked, times the element
        // size, added to the array's address.
        {"{VAR a : ARRAY[1..3, 0..4] OF INT; END_VAR a[2, 4] := 1;}\n",
         "ConstLiti 1\nCastLitiInt \nConstLint 1\nConstLiti 2\nCastLitiLint \nAssertRange 1 3\nConstLint 1\n"
         "SubLint \nConstLint 5\nMulLint \nConstLiti 4\nCastLitiLint \nAssertRange 0 4\nConstLint 0\nSubLint \n"
         "AddLint \nConstLint 1\nMulLint \nAddLint \nSt 1\nLabel\n"},
        // The result slot, the call, the result dropped.
        {"{FUNCTION f : LREAL ; END_FUNCTION f();}\n", "Label\nConstLreal 0\nJumpSub Label\nSpAdd -1\nLabel\n"},
        // Load r1, 2.0, multiply, load r2, 4.0, divide, add, the block.
        {"{VAR r1 : LREAL; r2 : LREAL; END_VAR}\nX=R1*2+R2/4\n",
         "ConstLint 1\nLd 1\nConstLreal 2\nMulLreal \nConstLint 2\nLd 1\nConstLreal 4\nDivLreal \nAddLreal \n"
         "Gcode 1\nLabel\n"},
        // An enumeration value is a constant of its base type.
        {"{TYPE e : (red, green := 5); END_TYPE VAR v : e; END_VAR v := e#green;}\n",
         "St 1\nConstLint 5\nConstLint 1\nSt 1\nLabel\n"},
    };
    for (const Case& c : cases) {
        QxProgramRun run;
        ASSERT_TRUE(run.compile(c.source)) << run.error;
        EXPECT_NE(run.listing().find(c.code), std::string::npos) << c.source << run.listing();
    }
}

TEST(QxStatement, ArrayElementsMembersAndPointers) {
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun(
        "{TYPE point : STRUCT x : LREAL; y : LREAL; END_STRUCT; END_TYPE\n"
        "VAR a : ARRAY[1..3, 0..4] OF INT; p : point; q : REF_TO point; k : INT := 2; END_VAR\n"
        "a[2, 4] := 9; a[k + 1, k] := a[2, 4] + 1; p.y := 1.5; q := REF(p); q^.x := q^.y * 2;}\n"
        "X{a[2, 4]} Y{a[3, 2]} Z{p.x} A{(p).y}\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=9 y=10 z=3 a=1.5"}));

    // A subscript outside its dimension stops the machine.
    QxProgramRun bounds;
    ASSERT_TRUE(bounds.compile("{VAR a : ARRAY[1..3, 0..4] OF INT; i : INT := 4; END_VAR a[i, 0] := 1;}\n"))
        << bounds.error;
    EXPECT_FALSE(bounds.run());
    EXPECT_EQ(bounds.error, "t.zelqx: 1.60-1.61: Out of bounds. 4 exceeds range 1..3.");
}

TEST(QxStatement, FaultsAndTheirMessages) {
    const std::string declarations =
        "{TYPE rec : STRUCT x : INT; END_STRUCT; END_TYPE\n"
        "VAR i : INT; r : REAL; a : ARRAY[1..3, 0..4] OF INT; v : rec; END_VAR\n"
        "FUNCTION f : rec VAR_INPUT a : INT; b : INT; END_VAR ; END_FUNCTION\n"
        "VAR CONSTANT k : INT := 1; END_VAR\n";
    struct Case {
        const char* statement;
        const char* error;
    } cases[] = {
        {"(1) := 2;", "?: Invalid location"},
        {"f() := v;", "?: Invalid location"},
        {"i := 'abc';", "?: Invalid implicit conversion from type 'string[3]' to 'int'."},
        {"RETURN;", "?: Control-flow to undefined location."},
        {"i ?= i;", "?: Invalid assignment attempt from type 'int' to 'int'. Both must be class references or "
                    "interfaces."},
        {"f(1, a := 2);", "?: Invalid mixing of formal and nonformal parameters in function call."},
        {"f(a := 2, 1);", "?: Invalid mixing of formal and nonformal parameters in function call."},
        {"f(a := 1, a := 2);", "?: Formal parameter defined twice in function call."},
        {"f(a := 1, a => i);", "?: Formal output parameter defined twice in function call."},
        {"f(a => f());", "?: Invalid location"},
        {"f(1);", "?: Number of actual parameters (1) and number of formal parameters (2) do not match in "
                  "non-formal function call."},
        {"f(c := 1);", "?: Use of undeclared formal parameter 'c' in formal call."},
        {"G(1);", "?: Undeclared Identifier 'g'"},
        {"i := f(1, 2).x;", "?: Invalid location"},
        {"i := v.y;", "?: Undeclared member 'y'."},
        {"v.go();", "?:  Method 'go' is not declared"},
        {"i := a[1];", "?: Expected 2 array-dimensions, but 1 are given."},
        {"i := a[1, 2, 3];", "?: Invalid access on dimension 3 of 2-dimensional array."},
        {"i := a[r, 1];", "?: Invalid implicit conversion from type 'real' to '<addr>'."},
        {"i := i[1];", "?: Expected array-type, but 'int' is given."},
        {"i := i.x;", "?: Expected class- or struct-type, but 'int' is given."},
        // The checks of CONSTANT variables are the language's.
        {"k := 2;", "?: Variable 'k' is constant and can not be written."},
        {"i := REF(k)^;", "?: Variable 'k' is constant and can not be referenced."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(declarations + c.statement + "}\n"), c.error) << c.statement;
}

} // namespace
