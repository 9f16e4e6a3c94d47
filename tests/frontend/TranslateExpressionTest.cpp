// Expressions and calls: the code they make for the operators and element
// access, the compile-time errors of refused operands, names and
// arguments, and the locations that run-time errors inside expressions
// carry.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "model/TypeSystem.h"
#include "vm/CmdCases.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Places the statements under test behind a common set of declarations and compares what comes
// back as text. errorOf stops after compiling and returns the compiler's message, runError goes on
// to execute the program and returns the machine's message, and other tests compare printed output
// or search the instruction listing. All but the listing test build their sources with program, so
// the positions they expect depend on the number of lines in the declarations.
class TranslateExpression : public ::testing::Test {
protected:
    // Each suite sets up the type system itself, so that it also works when a test filter runs it
    // alone.
    static void SetUpTestSuite() { initTypeSystem(); }
};

// The declarations every case below can use; the statement under test
// stands on line 5.
const std::string declarations =
    "{TYPE Color : (Red, Green); Pt : STRUCT xx : INT; END_STRUCT; END_TYPE\n"
    "VAR ii, jj : INT; di : DINT; lr : LREAL; bo : BOOL; st : STRING; tm : TIME; da : DATE; pi : REF_TO INT;\n"
    " pt : Pt; ar : ARRAY[1..3, 0..4] OF LREAL; qq, rr : DINT; END_VAR\n"
    "VAR CONSTANT kc : DINT := 1; ka : ARRAY[1..2] OF DINT := [1, 2]; kp : Pt := (xx := 1); END_VAR\n";

// The declarations open the brace that this closes. They end with a line feed, so the statements
// start in column 1, and a line added to the declarations would shift every line number in the
// run-time errors below.
std::string program(const std::string& statements) {
    return declarations + statements + "\n}\n";
}

// The compilation's error with the test natives declared, "" without one.
std::string errorOf(const std::string& statements) {
    // The hook has to be set before compile is called, since the calls in the statements are
    // resolved against the declared natives during compilation.
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    // The program is not run. A statement that is accepted by mistake gives the empty string,
    // which matches no expected error.
    return run.compile(program(statements)) ? "" : run.error;
}

// Used by two tables with different content in error: the compile-time cases leave out the "?: "
// prefix, which their loop adds, while the run-time cases give the full text with its location.
struct ErrorCase {
    const char* statements;
    const char* error;
};

// Many cases call divmod, which has five parameters. A formal call may leave some out, so divmod(q
// => kc) gets as far as the check of its target, whereas a nonformal call with two arguments
// already fails on the count. Parameter numbers in messages start at 0: in split_date the refused
// kp.xx is the second argument and is reported as number 1.
TEST_F(TranslateExpression, RefusedOperandsNamesAndArguments) {
    static const ErrorCase cases[] = {
        // Operators whose operand types have no instruction or typing.
        {"lr := ii ** 2;", "Operation Expt is not overloaded for given type."},
        {"ii := NOT ii;", "Operation Inv is not overloaded for given type."},
        {"st := -st;", "Operation Neg is not overloaded for given type."},
        {"lr := lr MOD 2.0;", "Operation Mod is not overloaded for given type."},
        {"bo := st < ii;", "Types 'string[255]' and 'int' can not be combined"},
        {"bo := bo AND ii;", "Types 'bool' and 'int' can not be combined"},
        {"ii := st + ii;", "Types 'string[255]' and 'int' can not be combined"},
        {"da := da + tm;", "Operation 'add' is not overloaded for types 'time' and 'date'"},
        {"tm := tm - da;", "Operation 'sub' is not overloaded for types 'time' and 'date'"},
        {"tm := tm * 2;", "Operation 'mul' is not overloaded for types '<integer literal>' and 'time'"},
        {"tm := 2.0 / tm;", "Operation 'div' is not overloaded for types '<real literal>' and 'time'"},
        {"tm := tm * tm;", "Invalid cast from 'time' to 'lint'."},
        {"bo := bo = Color#Red;", "Types 'bool' and '(green,red)' can not be combined"},
        // Of two faulty operands, + reports the right one, < the left one.
        {"ii := ua + ub;", "Undeclared variable or enumeration value 'ub'."},
        {"bo := ua < ub;", "Undeclared variable or enumeration value 'ua'."},
        // Storage: REF, elements, members, dereference.
        {"pi := REF(5);", "Invalid location"},
        {"pi := REF(ii + 1);", "Invalid location"},
        {"pi := REF(twice(1));", "Invalid location"},
        {"ii := (NULL)^;", "Invalid dereference of NULL."},
        {"ii := ii^;", "Expected pointer-type, but 'int' is given."},
        {"lr := ar[2];", "Expected 2 array-dimensions, but 1 are given."},
        {"lr := ar[1, 2, 3];", "Invalid access on dimension 3 of 2-dimensional array."},
        {"ii := ii[1];", "Expected array-type, but 'int' is given."},
        {"lr := ar['a', 1];", "Invalid implicit conversion from type 'char' to '<addr>'."},
        {"ii := pt.zz;", "Undeclared member 'zz'."},
        {"ii := ii.xx;", "Expected class- or struct-type, but 'int' is given."},
        // Objects outside methods.
        {"ii := THIS.xx;", "Invalid use of THIS outside of method"},
        {"SUPER.run();", "Invalid use of SUPER outside of method"},
        {"pt.run();", " Method 'run' is not declared"},
        {"ii.run();", "Expected class- or struct-type, but 'int' is given."},
        // Enumeration values.
        {"bo := Color#Blue = Color#Red;", "Undeclared enumeration-value 'blue'"},
        {"bo := Pt#xx = Pt#xx;", "Expected enum-type, but 'Struct (xx:int)' is given."},
        {"bo := Shade#Red = Color#Red;", "Undeclared Identifier 'shade'"},
        // Calls and their arguments.
        {"ii := NoSuch(1);", "Undeclared Identifier 'nosuch'"},
        {"bo := divmod(1, b := 2);", "Invalid mixing of formal and nonformal parameters in function call."},
        {"bo := divmod(a := 2, 1);", "Invalid mixing of formal and nonformal parameters in function call."},
        {"bo := divmod(a := 1, a := 2);", "Formal parameter defined twice in function call."},
        {"bo := divmod(q => qq, q => rr);", "Formal output parameter defined twice in function call."},
        {"bo := divmod(q => twice(1));", "Invalid location"},
        {"bo := divmod(q => (qq + 1));", "Invalid location"},
        {"bo := divmod(1, 2);",
         "Number of actual parameters (2) and number of formal parameters (5) do not match in non-formal function "
         "call."},
        {"bo := divmod(1, 2, qq, rr, di);", "Invalid definition of output variable in function call."},
        {"bo := divmod(zz := 1);", "Use of undeclared formal parameter 'zz' in formal call."},
        {"bo := divmod(calls := DINT#5);", "Definition of inout variable is not a valid left-hand-side value."},
        {"bo := divmod(calls := ii);", "Mismatch type of actual and formal inout variable in function call."},
        // The type is checked before the address: a plain literal is of another type.
        {"bo := divmod(calls := 5);", "Mismatch type of actual and formal inout variable in function call."},
        {"ii := MAX(a := 1);", "Call of function 'max' must be nonformal."},
        {"ii := MAX(st, 1);", "Types 'string[255]' and '<integer literal>' can not be combined"},
        {"ii := twice(MAX(1, 2), 3);",
         "Number of actual parameters (2) and number of formal parameters (1) do not match in non-formal function "
         "call."},
        // CONSTANT variables are neither written through a call nor referenced.
        {"bo := divmod(q => kc);", "Variable 'kc' is constant and can not be written."},
        {"bo := divmod(r => ka[1]);", "Variable 'ka' is constant and can not be written."},
        {"bo := divmod(a := 1, calls := kc);", "Variable 'kc' is constant and can not be passed to inout parameter "
                                               "'calls'."},
        {"bo := divmod(calls := ka[2]);", "Variable 'ka' is constant and can not be passed to inout parameter "
                                          "'calls'."},
        {"split_date(da, kp.xx, ii, jj);", "Parameter number 1 is not a valid left hand side value"},
        {"pi := REF(kp.xx);", "Variable 'kp' is constant and can not be referenced."},
        // The empty string literals hold one character.
        {"ii := '';", "Invalid implicit conversion from type 'string[1]' to 'int'."},
        {"ii := \"\";", "Invalid implicit conversion from type 'wstring[1]' to 'int'."},
    };
    // Every case is compiled in a program of its own, so an earlier error can not influence a
    // later case.
    for (const ErrorCase& c : cases)
        EXPECT_EQ(errorOf(c.statements), std::string("?: ") + c.error) << c.statements;
}

TEST_F(TranslateExpression, ConstantsAreReadLikeOtherVariables) {
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    // Created before the run, so that what print writes during the run is captured.
    StdoutCapture output;
    // Reads a constant variable, an element and a member: 1 + 2 + 1 = 4. Constants are also
    // accepted as input arguments, and dividing ka[2] by kc, 2 by 1, stores the quotient 2 in rr.
    ASSERT_TRUE(run.compileAndRun(program("qq := kc + ka[2] + kp.xx; bo := divmod(a := ka[2], b := kc, q => rr);"
                                          " print(qq, ' ', rr);")))
        << run.error;
    EXPECT_EQ(output.text(), "4 2");
    // Writing one element counts as writing the whole variable, so the message names ka.
    EXPECT_EQ(errorOf("ka[1] := 2;"), "?: Variable 'ka' is constant and can not be written.");
    // A constant's storage is not referenced in initial values either.
    EXPECT_EQ(compileError("{VAR CONSTANT kc : INT := 1; END_VAR VAR pk : REF_TO INT := REF(kc); END_VAR}"),
              "?: Variable 'kc' is constant and can not be referenced.");
}

// A native's in-out target is located once, before the other arguments:
// pick() runs once and the element read is the element written.
TEST_F(TranslateExpression, ANativesInOutTargetIsLocatedOnce) {
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    StdoutCapture output;
    // picks starts at 0, so the first call of pick returns 1 and selects cells[1], which goes from
    // 5 to 6. Evaluating the index again for the write would raise picks to 2 and store into
    // cells[2]; printing all three values shows both effects.
    ASSERT_TRUE(run.compileAndRun(program(
        "VAR cells : ARRAY[0..3] OF DINT; picks : INT; END_VAR\n"
        "FUNCTION pick : INT VAR_EXTERNAL picks : INT; END_VAR picks := picks + 1; pick := picks; END_FUNCTION\n"
        "cells[1] := 5; bo := divmod(a := 7, b := 2, calls := cells[pick()]); print(picks, ' ', cells[1], ' ', "
        "cells[2]);")))
        << run.error;
    EXPECT_EQ(output.text(), "1 6 0");
}

// The run-time error of the statement, which runs after the declarations.
std::string runError(const std::string& statements) {
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    // The added "compile: " keeps a statement that was refused too early from passing as a
    // run-time error.
    if (!run.compile(program(statements)))
        return "compile: " + run.error;
    // A run without an error gives the empty string, so a check that did not fire shows up as a
    // mismatch.
    return run.run() ? "" : run.error;
}

// The divisor di and the reference pi are not assigned, so they still hold their defaults, zero
// and null. Locations cover the failing operation and not the whole statement: in rr := 1 + qq /
// di the range 5.20-5.27 is qq / di, with an exclusive end. For a second index the range starts at
// the first one: ar[1, ii] reports 5.13-5.18, the text "1, ii".
TEST_F(TranslateExpression, RunTimeErrorsCarryTheOperationsLocation) {
    static const ErrorCase cases[] = {
        {"qq := 5; rr := 1 + qq / di;", "t.zel: 5.20-5.27: Division by zero"},
        {"qq := 5; rr := (qq MOD di) * 2;", "t.zel: 5.17-5.26: Modulo by zero"},
        {"ii := 4;\nar[ii, 0] := 1.0;", "t.zel: 6.4-6.6: Out of bounds. 4 exceeds range 1..3."},
        {"ii := 5; ar[1, ii] := ar[1, 0];", "t.zel: 5.13-5.18: Out of bounds. 5 exceeds range 0..4."},
        {"tm := T#1s / di;", "t.zel: 5.7-5.16: Division by zero"},
        {"FOR qq := 1 TO 10 / di DO ; END_FOR", "t.zel: 5.16-5.23: Division by zero"},
        {"CASE qq OF 1 / di: ; END_CASE", "t.zel: 5.12-5.18: Division by zero"},
        // The dereference's null check has no location.
        {"ii := pi^ + 1;", "?: Null-Pointer Exception"},
    };
    for (const ErrorCase& c : cases)
        EXPECT_EQ(runError(c.statements), c.error) << c.statements;
}

TEST_F(TranslateExpression, OperandsAreConvertedToTheCommonTypeAndIndicesCheckedPerDimension) {
    CompileRun run;
    // The variables lie at words 1, 2 and 3, which are the addresses in the listing. The INT
    // operand is widened right after it is loaded, while it is still on top of the stack and
    // before yy is pushed. The address of bo follows once the comparison is done.
    ASSERT_TRUE(run.compile("{VAR xx : INT; yy : DINT; bo : BOOL; END_VAR bo := xx < yy;}")) << run.error;
    // Only a part of the listing is searched for, so code before and behind it may differ; on
    // failure the whole listing is printed.
    EXPECT_NE(
        listingOf(run.code).find("ConstLint 1\nLd 1\nCastIntDint \nConstLint 2\nLd 1\nLtDint \nConstLint 3\nSt 1\n"),
        std::string::npos)
        << listingOf(run.code);
    CompileRun element;
    // For aa[2, 3] the code computes (2 - 1) * 5 + (3 - 0) = 8, multiplies by the element size 1
    // and adds the array's address 1, which gives word 9.
    ASSERT_TRUE(element.compile("{VAR aa : ARRAY[1..3, 0..4] OF LREAL; rr : LREAL; END_VAR rr := aa[2, 3];}"))
        << element.error;
    // Each AssertRange has to come before its index is folded into the offset. With a check of the
    // sum alone, aa[1, 5] would pass, because it gives the same offset 5 as aa[2, 0].
    EXPECT_NE(listingOf(element.code)
                  .find("ConstLint 1\nConstLiti 2\nCastLitiLint \nAssertRange 1 3\nConstLint 1\nSubLint \n"
                        "ConstLint 5\nMulLint \nConstLiti 3\nCastLitiLint \nAssertRange 0 4\nConstLint 0\nSubLint \n"
                        "AddLint \nConstLint 1\nMulLint \nAddLint \nLd 1\n"),
              std::string::npos)
        << listingOf(element.code);
}

} // namespace
