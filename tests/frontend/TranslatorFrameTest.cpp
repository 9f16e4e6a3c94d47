// The translator's frame: the plan table agrees with the grammar, deep
// sources translate without deep C++ recursion, the two passes and the
// program-level scopes, and the translator's errors without location.
#include <gtest/gtest.h>

#include <set>

#include "CompileDriver.h"
#include "frontend/Program.h"
#include "frontend/Translator.h"
#include "frontend/ZelParserTables.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class TranslatorFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

TEST_F(TranslatorFrame, EveryPlanRowNamesAProductionOfItsNonTerminalOnce) {
    std::set<uint16_t> seen;
    for (const PlanRow& row : planRows()) {
        ASSERT_LT(row.production, ZelParserTables::productionCount);
        EXPECT_EQ(ZelParserTables::productions[row.production].lhs, row.nonTerminal) << row.production;
        EXPECT_TRUE(seen.insert(row.production).second) << row.production;
        EXPECT_NE(row.plan, nullptr) << row.production;
    }
}

// No construct of the grammar answers "Unsupported construct".
TEST_F(TranslatorFrame, EveryProductionHasAPlan) {
    std::set<uint16_t> planned;
    for (const PlanRow& row : planRows())
        planned.insert(row.production);
    std::set<std::string> without;
    for (uint16_t p = 0; p < ZelParserTables::productionCount; ++p)
        if (!planned.count(p))
            without.insert(astNonTerminalName(ZelParserTables::productions[p].lhs));
    EXPECT_EQ(without, std::set<std::string>());
}

TEST_F(TranslatorFrame, DeepNestingTranslatesWithoutRecursion) {
    constexpr int depth = 100000;
    std::string nested = "{VAR ab : INT := " + std::string(depth, '(') + "7" + std::string(depth, ')') +
                         "; cd : INT := " + std::string(depth, '(') + "-(" + "2" + ")" + std::string(depth, ')') +
                         "; END_VAR}\nX=AB Y=CD\n";
    CompileRun run;
    ASSERT_TRUE(run.compileAndRun(nested)) << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=7 y=-2 @2.1-3.1"}));

    std::string lines;
    for (int i = 0; i < depth; ++i)
        lines += "X" + std::to_string(i % 10) + "\n";
    CompileRun many;
    ASSERT_TRUE(many.compileAndRun(lines)) << many.error;
    ASSERT_EQ(many.blocks().size(), static_cast<size_t>(depth));
    EXPECT_EQ(many.blocks().back(), "x=9 @100000.1-100001.1");
}

TEST_F(TranslatorFrame, ProgramLevelScopesFollowTheDeclarations) {
    // A statement sees the VAR blocks and TYPE blocks before it, and a
    // later block chains to the earlier ones.
    Translation t("{VAR ab : INT := 1; END_VAR}\nX=AB\n{TYPE t : INT; END_TYPE VAR cd : t; END_VAR}\nY=CD\n");
    ASSERT_EQ(t.error, "");
    ASSERT_NE(t.variable("ab"), nullptr);
    ASSERT_NE(t.variable("cd"), nullptr);
    EXPECT_EQ(t.type("t"), intType);
    Translation statementsOnly("X1\n");
    ASSERT_EQ(statementsOnly.error, "");
    EXPECT_EQ(statementsOnly.program()->variables, statementsOnly.parser.symbolTable().variables());
    EXPECT_EQ(statementsOnly.program()->types, statementsOnly.parser.symbolTable().types());
}

TEST_F(TranslatorFrame, TranslatorErrorsHaveNoLocationAndLeaveNoProgram) {
    Translation t("X1\n{VAR ab : INT := 1; END_VAR}\nX=CD\n");
    EXPECT_EQ(t.error, "?: Undeclared variable or enumeration value 'cd'.");
    EXPECT_EQ(t.program(), nullptr);
}

} // namespace
