// Statements, loops and jumps: the errors they refuse, the code layout of
// IF, CASE, FOR, WHILE and call statements, and a loop that leaves a CASE
// by EXIT and CONTINUE without growing the stack.
#include "support/Regex.h"

#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "model/TypeSystem.h"
#include "vm/CmdCases.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class TranslateStatement : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

const std::string statementDeclarations =
    "{TYPE Color : (Red, Green); END_TYPE\n"
    "VAR ii, jj : INT; di : DINT; lr : LREAL; bo : BOOL; st : STRING; co : Color; pi : REF_TO INT; END_VAR\n"
    "VAR CONSTANT kc : DINT := 1; ks : STRUCT xx : INT; END_STRUCT; END_VAR\n";

std::string statementErrorOf(const std::string& statements) {
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    return run.compile(statementDeclarations + statements + "\n}\n") ? "" : run.error;
}

struct StatementErrorCase {
    const char* statements;
    const char* error;
};

TEST_F(TranslateStatement, RefusedStatementsAndJumps) {
    static const StatementErrorCase cases[] = {
        // Assignments convert the right side to the left side's type.
        {"ii := di;", "Invalid implicit conversion from type 'dint' to 'int'."},
        {"twice(1) := 2;", "Invalid location"},
        {"twice(1) := st;", "Invalid implicit conversion from type 'string[255]' to 'lint'."},
        {"kc := 2;", "Variable 'kc' is constant and can not be written."},
        {"ks.xx := 2;", "Variable 'ks' is constant and can not be written."},
        {"FOR kc := 1 TO 2 DO ; END_FOR", "Variable 'kc' is constant and can not be written."},
        // Assignment attempts need references on both sides.
        {"ii ?= jj;", "Invalid assignment attempt from type 'int' to 'int'. Both must be class references or "
                      "interfaces."},
        {"pi ?= pi;", "Invalid assignment attempt from type 'ref_to int' to 'ref_to int'. Both must be class "
                      "references or interfaces."},
        {"kc ?= pi;", "Invalid assignment attempt from type 'ref_to int' to 'dint'. Both must be class references "
                      "or interfaces."},
        // Jumps without a target.
        {"RETURN;", "Control-flow to undefined location."},
        {"EXIT;", "Control-flow to undefined location."},
        {"IF bo THEN CONTINUE; END_IF", "Control-flow to undefined location."},
        {"CASE ii OF 1: EXIT; END_CASE", "Control-flow to undefined location."},
        // Conditions and selectors.
        {"IF st THEN ; END_IF", "Invalid implicit conversion from type 'string[255]' to 'bool'."},
        {"IF bo THEN ; ELSIF ii THEN ; END_IF", "Invalid implicit conversion from type 'int' to 'bool'."},
        {"WHILE lr DO ; END_WHILE", "Invalid implicit conversion from type 'lreal' to 'bool'."},
        {"REPEAT ; UNTIL ii END_REPEAT", "Invalid implicit conversion from type 'int' to 'bool'."},
        {"CASE bo OF TRUE: ; END_CASE", "Selector in CASE construct has invalid type 'bool'."},
        {"CASE st OF 'a': ; END_CASE", "Selector in CASE construct has invalid type 'string[255]'."},
        {"CASE ii OF 'a': ; END_CASE", "Invalid implicit conversion from type 'char' to 'int'."},
        {"CASE co OF Red..5: ; END_CASE", "Invalid implicit conversion from type '<integer literal>' to "
                                          "'(green,red)'."},
        // FOR: a variable as control, a constant step.
        {"FOR zz := 1 TO 2 DO ; END_FOR", "Undeclared variable or enumeration value 'zz'."},
        {"FOR red := 1 TO 2 DO ; END_FOR", "Expected variable."},
        {"FOR ii := 1 TO 9 BY jj DO ; END_FOR", "Invalid constant expression"},
        {"FOR ii := 1 TO 9 BY st DO ; END_FOR", "Invalid implicit conversion from type 'string[255]' to 'lreal'."},
        {"FOR bo := FALSE TO TRUE DO ; END_FOR", "Loop bound test is not defined for type 'bool'."},
        {"FOR co := Red TO Green DO ; END_FOR", "Loop bound test is not defined for type '(green,red)'."},
        // Labels belong to the body, never to a CASE.
        {"LABEL here; LABEL HERE;", "Multiple declarations of 'here' in scope."},
        {"GOTO Nowhere;", "Undeclared Identifier 'nowhere'"},
        {"CASE ii OF 1: LABEL here; END_CASE", "Use of LABEL in invalid context"},
        {"CASE ii OF 1: ; ELSE WHILE bo DO LABEL here; END_WHILE END_CASE", "Use of LABEL in invalid context"},
        {"LABEL here; CASE ii OF 1: IF bo THEN GOTO here; END_IF END_CASE", "Use of GOTO in invalid context"},
    };
    for (const StatementErrorCase& c : cases)
        EXPECT_EQ(statementErrorOf(c.statements), std::string("?: ") + c.error) << c.statements;
}

TEST_F(TranslateStatement, LabelsAfterACaseAreFoundAgain) {
    EXPECT_EQ(statementErrorOf("CASE ii OF 1: ; END_CASE GOTO later; LABEL later; GOTO later;"), "");
}

// The listing from the first statement to the end of the body (after the
// initialisation of the last variable, at word 2), label ids numbered from
// 1 in order of appearance.
std::string bodyListing(const std::string& source) {
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    EXPECT_TRUE(run.compile(source)) << run.error;
    const std::string all = run.code.toString();
    const std::string start = "ConstLint 2\nSt 1\n";
    std::string body = all.substr(all.find(start) + start.size());
    body = body.substr(0, body.rfind("Jump Label"));
    body = body.substr(0, body.rfind("Label"));
    std::map<std::string, int> ids;
    std::string out;
    std::smatch m;
    static const std::regex label("Label [0-9]+");
    while (std::regex_search(body, m, label)) {
        auto [it, added] = ids.emplace(m.str(), static_cast<int>(ids.size()) + 1);
        out += m.prefix().str() + "L" + std::to_string(it->second);
        body = m.suffix().str();
    }
    return out + body;
}

const std::string twoInts = "{VAR aa, bb : INT; END_VAR\n";

TEST_F(TranslateStatement, IfTestsEveryConditionInOrderAndPlacesThenLast) {
    EXPECT_EQ(bodyListing(twoInts + "IF aa = 1 THEN bb := 1; ELSIF aa = 2 THEN bb := 2; ELSE bb := 3; END_IF}"),
              "ConstLint 1\nLd 1\nConstLiti 1\nCastLitiInt \nEqInt \nBranchTrue L1\n"
              "ConstLint 1\nLd 1\nConstLiti 2\nCastLitiInt \nEqInt \nBranchTrue L2\n"
              "Jump L3\n"
              "L2\nConstLiti 2\nCastLitiInt \nConstLint 2\nSt 1\nJump L4\n"
              "L1\nConstLiti 1\nCastLitiInt \nConstLint 2\nSt 1\nJump L4\n"
              "L3\nConstLiti 3\nCastLitiInt \nConstLint 2\nSt 1\n"
              "L4\n");
}

TEST_F(TranslateStatement, CaseKeepsTheSelectorUntilItsEnd) {
    EXPECT_EQ(bodyListing(twoInts + "CASE aa OF 1, 3..5: bb := 1; END_CASE}"),
              "ConstLint 1\nLd 1\n"
              "Dup 1\nConstLiti 1\nCastLitiInt \nDup 1\nBranchInRangeInt L1\n"
              "Dup 1\nConstLiti 3\nCastLitiInt \nConstLiti 5\nCastLitiInt \nBranchInRangeInt L1\n"
              "Jump L2\n"
              "L1\nConstLiti 1\nCastLitiInt \nConstLint 2\nSt 1\nJump L2\n"
              "L2\nSpAdd -1\n");
    EXPECT_EQ(bodyListing(twoInts + "CASE aa OF END_CASE}"), "ConstLint 1\nLd 1\nJump L1\nL1\nSpAdd -1\n");
}

TEST_F(TranslateStatement, LoopsTestAtTheEndAndExitFromCaseDropsTheSelector) {
    EXPECT_EQ(bodyListing(twoInts + "FOR aa := 1 TO bb DO CASE aa OF 2: EXIT; END_CASE END_FOR}"),
              "ConstLiti 1\nCastLitiInt \nConstLint 1\nSt 1\nJump L1\n"
              "L2\nConstLint 1\nLd 1\nDup 1\nConstLiti 2\nCastLitiInt \nDup 1\nBranchInRangeInt L3\nJump L4\n"
              "L3\nSpAdd -1\nJump L5\nJump L4\nL4\nSpAdd -1\n"
              "L6\nConstLint 1\nLd 1\nConstLiti 1\nCastLitiInt \nAddInt \nConstLint 1\nSt 1\n"
              "L1\nConstLint 1\nLd 1\nConstLint 2\nLd 1\nBranchLtEq L2\n"
              "L5\n");
    EXPECT_EQ(bodyListing(twoInts + "WHILE aa < bb DO CONTINUE; END_WHILE}"),
              "Jump L1\nL2\nJump L1\nL1\nConstLint 1\nLd 1\nConstLint 2\nLd 1\nLtInt \nBranchTrue L2\nL3\n");
}

TEST_F(TranslateStatement, CallStatementsDropTheirResult) {
    EXPECT_EQ(bodyListing(twoInts + "twice(2); print(aa);}"),
              "SpAdd 1\nConstLiti 2\nCastLitiLint \nCallNative twice\nSpAdd -1\nSpAdd -1\n"
              "ConstLint 1\nLd 1\nPrintInt \nSpAdd 0\n");
}

TEST_F(TranslateStatement, LoopsLeavingACaseAMillionTimesKeepTheStackFlat) {
    // Every iteration leaves two nested CASEs by CONTINUE or EXIT.
    const std::string source =
        "{VAR nn, hits : DINT; END_VAR\n"
        "FOR nn := 1 TO 1000000 DO\n"
        "  CASE nn MOD 4 OF\n"
        "  0: CASE nn MOD 8 OF 0: hits := hits + 1; CONTINUE; END_CASE CONTINUE;\n"
        "  ELSE WHILE TRUE DO CASE nn MOD 2 OF 1: EXIT; END_CASE EXIT; END_WHILE CONTINUE;\n"
        "  END_CASE\n"
        "END_FOR\n"
        "REPEAT CASE nn OF 1000001: nn := 0; CONTINUE; ELSE EXIT; END_CASE UNTIL FALSE END_REPEAT\n"
        "print(hits, ' ', nn);}";
    CompileRun run;
    StdoutCapture output;
    ASSERT_TRUE(run.compileAndRun(source)) << run.error;
    EXPECT_EQ(output.text(), "125000 0");
    EXPECT_EQ(run.machine.spGet(), run.machine.stackBase());
}

TEST_F(TranslateStatement, DeeplyNestedStatementsTranslateWithoutRecursion) {
    constexpr int depth = 10000;
    std::string nested = "{VAR nn : DINT; END_VAR\n";
    for (int i = 0; i < depth; ++i)
        nested += "IF nn >= 0 THEN WHILE TRUE DO nn := nn + 1;\n";
    for (int i = 0; i < depth; ++i)
        nested += "EXIT; END_WHILE END_IF\n";
    // One CASE group of many statements nests as deep in the tree.
    nested += "CASE nn OF " + std::to_string(depth) + ":";
    for (int i = 0; i < depth; ++i)
        nested += " nn := nn + 1;";
    nested += " END_CASE print(nn);}";
    CompileRun run;
    StdoutCapture output;
    ASSERT_TRUE(run.compileAndRun(nested)) << run.error;
    EXPECT_EQ(output.text(), std::to_string(2 * depth));
}

} // namespace
