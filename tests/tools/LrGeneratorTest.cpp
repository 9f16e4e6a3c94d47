// The table generator on tiny grammars: their LALR(1) tables entry by entry,
// conflicts that canonical LR(1) would not have, the faults of grammar
// files and tables, and the command the build runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "LrBuilder.h"
#include "LrGrammar.h"
#include "LrTool.h"
#include "support/ProcessRun.h"

using namespace KwKesto;

namespace {

// Faults come at two levels: errors holds those of reading the grammar and the files it names,
// tables.faults those found while building, such as conflicts. When the read fails, tables stays
// as constructed, so the tests that use it check errors first.
struct Built {
    LrGrammar grammar;
    LrTableSet tables;
    std::vector<std::string> errors;
};

// Reads "g.grammar" and the tables from the given texts.
Built build(const std::map<std::string, std::string>& files) {
    Built b;
    auto reader = [&](const std::string& path, std::string& text) {
        auto it = files.find(path);
        if (it == files.end())
            return false;
        text = it->second;
        return true;
    };
    if (lrGrammarRead("g.grammar", reader, b.grammar, b.errors))
        b.tables = lrTablesBuild(b.grammar);
    return b;
}

// A row gives number, identifier, name and spelling, and a grammar can refer to a kind by any of
// the last three: Id, <end> or "*". Plus and PlusToo share a spelling on purpose, so the rules
// have to write Plus, and "+" is a fault.
const char* const tokens = R"(// a token table as the build reads it
T(0, Void, "<void>", nullptr)
T(1, End, "<end>", nullptr)
T(2, Id, "<id>", nullptr)
T(3, Star, "'*'", "*")
T(4, Eq, "'='", "=")
T(5, X, "'x'", "x")
T(6, Y, "'y'", "y")
T(7, Z, "'z'", "z")
T(8, Plus, "'+'", "+")
T(9, PlusToo, "'+'", "+")
)";

std::string withHeader(const std::string& rules) {
    return "%tokens \"t.def\" T\n%start s\n%end <end>\n%namespace \"N\"\n" + rules;
}

// "g.grammar" with the header and the rules, beside the token table.
std::map<std::string, std::string> ruleFiles(const std::string& rules) {
    return {{"g.grammar", withHeader(rules)}, {"t.def", tokens}};
}

Built buildRules(const std::string& rules) { return build(ruleFiles(rules)); }

// "state: Kind sN, Kind rP | nonterminal N", actions in kind order, gotos
// in non-terminal order.
std::vector<std::string> tablesRender(const Built& b) {
    const LrGrammar& g = b.grammar;
    std::vector<std::string> out;
    for (uint32_t s = 0; s < b.tables.stateCount; ++s) {
        std::string line = std::to_string(s) + ":", sep = " ";
        // The action table is stored row by row, one row for each state. A zero cell has no action
        // and is left out. The target bits hold the production number in a reduce and the next
        // state in a shift.
        for (uint32_t k = 0; k < g.kindCount(); ++k)
            if (uint16_t a = b.tables.action[s * g.kindCount() + k]) {
                line += sep + g.kinds[k].ident + ((a & lrReduce) ? " r" : " s") + std::to_string(a & lrTargetMask);
                sep = ", ";
            }
        sep = " | ";
        // A goto to state 0 is printed as "s 0", so a goto that is set carries a bit outside
        // lrTargetMask, which tells it from an empty cell.
        for (uint32_t n = 0; n < g.nonTerminalCount(); ++n)
            if (uint16_t to = b.tables.gotos[s * g.nonTerminalCount() + n]) {
                line += sep + g.nonTerminals[n] + " " + std::to_string(to & lrTargetMask);
                sep = ", ";
            }
        out.push_back(line);
    }
    return out;
}

} // namespace

TEST(LrGenerator, ExactLookaheadsWhereFollowSetsConflict) {
    // r ::= l reduces on '=' after "* id" but not in state 5 (s ::= l . = r):
    // follow sets would put '=' there and clash with the shift.
    Built b = buildRules(R"(
s ::= l "=" r [0]
  | r [1]
l ::= "*" r [2] | Id [3]
r ::= l [4]
)");
    ASSERT_EQ(b.errors, std::vector<std::string>{});
    EXPECT_EQ(b.tables.faults, std::vector<std::string>{});
    // State 2 is the start, state 0 is reached over s, and state 1 after the end kind. On "* id =
    // id" the parser shifts to 4 and 3, reduces by 3 and goes to 7, reduces by 4 on '=' and goes
    // to 8, then reduces by 2 and lands in 5, where '=' shifts to 9.
    EXPECT_EQ(tablesRender(b), (std::vector<std::string>{
                                   "0: End s1",
                                   "1:",
                                   "2: Id s3, Star s4 | s 0, l 5, r 6",
                                   "3: End r3, Eq r3",
                                   "4: Id s3, Star s4 | l 7, r 8",
                                   "5: End r4, Eq s9",
                                   "6: End r1",
                                   "7: End r4, Eq r4",
                                   "8: End r2, Eq r2",
                                   "9: Id s3, Star s4 | l 7, r 10",
                                   "10: End r0",
                               }));
    // Only the five written productions are stored, with none added for the start. The ids are s
    // 0, l 1 and r 2, the order in which the grammar introduces them.
    EXPECT_EQ(b.tables.productions.size(), 5u);
    EXPECT_EQ(b.tables.productions[0].length, 3);
    EXPECT_EQ(b.tables.productions[0].lhs, 0);
    EXPECT_EQ(b.tables.productions[2].lhs, 1);
    EXPECT_EQ(b.tables.kernels[5], (std::vector<std::string>{"s ::= l . '=' r [0]", "r ::= l . [4]"}));
}

TEST(LrGenerator, EmptyProductionsReduceOnlyOnTheirLookaheads) {
    // No default reductions: the start state reduces the empty list on x, y
    // and z (z through the empty opt) and rejects everything else, <end>
    // included.
    Built b = buildRules(R"(
s ::= list "x" [0]
list ::= (empty) [1] | list item [2]
item ::= "y" [3] | opt "z" [4]
opt ::= (empty) [5]
)");
    ASSERT_EQ(b.errors, std::vector<std::string>{});
    EXPECT_EQ(b.tables.faults, std::vector<std::string>{});
    // On "z x" the start state reduces the empty list and goes to 3, which reduces the empty opt
    // and goes to 7. Now z shifts to 8, and x brings the reductions by 4 and 2, back to state 3,
    // where x shifts to 4.
    EXPECT_EQ(tablesRender(b), (std::vector<std::string>{
                                   "0: End s1",
                                   "1:",
                                   "2: X r1, Y r1, Z r1 | s 0, list 3",
                                   "3: X s4, Y s5, Z r5 | item 6, opt 7",
                                   "4: End r0",
                                   "5: X r3, Y r3, Z r3",
                                   "6: X r2, Y r2, Z r2",
                                   "7: Z s8",
                                   "8: X r4, Y r4, Z r4",
                               }));
    EXPECT_EQ(b.tables.productions[1].length, 0);
}

TEST(LrGenerator, ConflictsAreReportedWithTheirItems) {
    // LR(1) but not LALR(1): the two states after "c" merge and both
    // reductions claim 'y' and 'z'.
    Built merged = buildRules(R"(
s ::= "x" a "y" [0] | Plus b "y" [1] | "x" b "z" [2] | Plus a "z" [3]
a ::= "*" [4]
b ::= "*" [5]
)");
    ASSERT_TRUE(merged.errors.empty()) << merged.errors[0];
    // After "x" the star reduces to a on 'y' and to b on 'z'; after Plus it is the other way
    // round. Merging gives both items the lookaheads 'y' and 'z', hence one fault for each of
    // these kinds, in kind order.
    ASSERT_EQ(merged.tables.faults.size(), 2u);
    EXPECT_EQ(merged.tables.faults[0],
              "conflict in state 5 on 'y' (Y): reduce by a ::= '*' [4] or reduce by b ::= '*' [5]; the state's items:\n"
              "    a ::= '*' . [4]\n"
              "    b ::= '*' . [5]");
    EXPECT_NE(merged.tables.faults[1].find("on 'z' (Z): reduce by a ::= '*' [4] or reduce by b ::= '*' [5]"),
              std::string::npos);

    // "Id + Id + Id" can group to either side. After s '+' s only '+' is disputed, since the end
    // kind has nothing to shift there; hence a single fault.
    Built ambiguous = buildRules(R"(s ::= s Plus s [0] | Id [1])");
    ASSERT_TRUE(ambiguous.errors.empty());
    ASSERT_EQ(ambiguous.tables.faults.size(), 1u);
    EXPECT_NE(ambiguous.tables.faults[0].find("on '+' (Plus): shift to state 4 or reduce by s ::= s '+' s [0]"),
              std::string::npos)
        << ambiguous.tables.faults[0];
}

TEST(LrGenerator, FaultsOfGrammarAndTables) {
    const std::string nts = "// ids\nN(0, s, None)\nN(1, b, None)\n";
    struct Case {
        const char* title;
        std::map<std::string, std::string> files;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unknown kind", ruleFiles("s ::= Nope [0]"), "g.grammar:5: no token kind is Nope"},
        {"shared spelling", ruleFiles("s ::= \"+\" [0]"),
         "g.grammar:5: \"+\" names the kinds 8 (Plus), 9 (PlusToo); write the kind's identifier"},
        {"unknown name", ruleFiles("s ::= <nope> [0]"), "g.grammar:5: no token kind is <nope>"},
        {"undefined non-terminal", ruleFiles("s ::= x_list [0]"), "g.grammar:5: 'x_list' has no production"},
        {"number twice", ruleFiles("s ::= Id [0]\n  | \"x\" [0]\n"),
         "g.grammar:6: production number 0 is given at line 5 already"},
        {"gap in the numbers", ruleFiles("s ::= Id [0] | \"x\" [2]"),
         "g.grammar:5: production number 2 is not below the count 2"},
        {"missing number", ruleFiles("s ::= Id\nt ::= Id [0]"), "g.grammar:6: expected the production number [n]"},
        {"end kind in a production", ruleFiles("s ::= Id End [0]"),
         "g.grammar:5: the end kind <end> stands in no production"},
        {"split rules", ruleFiles("s ::= Id [0]\nt ::= Id [1]\ns ::= \"x\" [2]"),
         "g.grammar:7: the rules of 's' began at line 5; keep them together"},
        {"unreachable", ruleFiles("s ::= Id [0]\norphan ::= Id [1]"),
         "g.grammar:6: 'orphan' can not be reached from 's'"},
        {"no terminal string", ruleFiles("s ::= s \"x\" [0]"), "g.grammar:5: 's' derives no string of terminals"},
        {"kinds out of order", {{"g.grammar", withHeader("s ::= Id [0]")}, {"t.def", "T(0, A, \"a\", nullptr)\nT(2, B, \"b\", nullptr)\n"}},
         "t.def:2: kind 2 where 1 is due"},
        {"malformed kind row", {{"g.grammar", withHeader("s ::= Id [0]")}, {"t.def", "T(0, A, \"a\")\n"}},
         "t.def:1: T takes (kind, Identifier, \"name\", \"spelling\" or nullptr)"},
        {"missing table", {{"g.grammar", withHeader("s ::= Id [0]")}}, "g.grammar:1: can not read t.def"},
        {"missing directive", {{"g.grammar", "%tokens \"t.def\" T\n%end <end>\n%namespace \"N\"\ns ::= Id [0]"}, {"t.def", tokens}},
         "g.grammar:1: %start is missing"},
        {"left-hand side not in the non-terminal table",
         {{"g.grammar", "%nonterminals \"n.def\" N\n" + withHeader("s ::= b [0]\nb ::= Id [1]\nc ::= Id [2]")},
          {"t.def", tokens}, {"n.def", nts}},
         "g.grammar:8: 'c' is not a non-terminal of n.def"},
        {"non-terminal of the table without production",
         {{"g.grammar", "%nonterminals \"n.def\" N\n" + withHeader("s ::= Id [0]")}, {"t.def", tokens}, {"n.def", nts}},
         "n.def:0: non-terminal 1 'b' has no production in g.grammar"},
    };
    for (const Case& c : cases) {
        Built b = build(c.files);
        // The expected message has to match in full but may stand anywhere in the list, so further
        // errors that follow from the same mistake do no harm.
        EXPECT_NE(std::find(b.errors.begin(), b.errors.end(), c.error), b.errors.end())
            << c.title << ": " << (b.errors.empty() ? std::string("no error") : b.errors[0]);
    }
}

TEST(LrGenerator, NonTerminalTableFixesTheIds) {
    // The table numbers b before s although s comes first in the grammar.
    Built b = build({{"g.grammar", "%nonterminals \"n.def\" N\n" + withHeader("s ::= b b [0]\nb ::= Id [1]")},
                     {"t.def", tokens},
                     {"n.def", "N(0, b, None)\nN(1, s, None)\n"}});
    ASSERT_TRUE(b.errors.empty()) << b.errors[0];
    // The ids come from n.def, so production 0 has left-hand side 1 and the goto for b is printed
    // before the one for s. State 0 is still the goto over s, because %start and not the id
    // decides the start symbol.
    EXPECT_EQ(b.grammar.nonTerminals, (std::vector<std::string>{"b", "s"}));
    EXPECT_EQ(b.tables.productions[0].lhs, 1);
    EXPECT_EQ(tablesRender(b)[2], "2: Id s3 | b 4, s 0");
}

TEST(LrGenerator, CommandWritesTablesAndFailsOnConflicts) {
    KwKestoTest::TempDir dir;
    KwKestoTest::fileWrite(dir.file("t.def"), tokens);
    KwKestoTest::fileWrite(dir.file("g.grammar"), withHeader("s ::= Id [0] | s Plus Id [1]"));
    std::ostringstream out, err;
    // The arguments are the grammar, the output directory and the base name of the files written.
    // The command finds t.def beside the grammar.
    ASSERT_EQ(lrToolRun({dir.file("g.grammar"), dir.path(), "tables"}, out, err), 0) << err.str();
    // rfind with position 0 tests for a prefix, so the text after the sizes is left open. The
    // three kinds with an action are End, Id and Plus. The action table takes 6 states by 10 kinds
    // by 2 bytes, which is 120, and the goto table 6 by 1 by 2, which is 12.
    EXPECT_EQ(out.str().rfind("kesto_lrgen: g.grammar: 1 non-terminals, 2 productions, 6 states, 3 of 10 kinds with an "
                              "action; tables 120 + 12 bytes; ", 0),
              0u)
        << out.str();
    std::string header = KwKestoTest::fileRead(dir.file("tables.h"));
    EXPECT_NE(header.find("namespace N {"), std::string::npos);
    EXPECT_NE(header.find("inline constexpr uint32_t stateCount = 6;"), std::string::npos);
    EXPECT_NE(KwKestoTest::fileRead(dir.file("tables.cpp")).find("#include \"tables.h\""), std::string::npos);
    // This is a make rule: the header depends on the grammar and on the token table it names, so
    // that a change to either runs the generator again.
    EXPECT_EQ(KwKestoTest::fileRead(dir.file("tables.d")),
              dir.file("tables.h") + ": " + dir.file("g.grammar") + " " + dir.file("t.def") + "\n");

    // The right operand is now s itself, which makes the grammar ambiguous. It still reads without
    // error; the conflict in its tables is what makes the command return 1.
    KwKestoTest::fileWrite(dir.file("g.grammar"), withHeader("s ::= Id [0] | s Plus s [1]"));
    std::ostringstream out2, err2;
    EXPECT_EQ(lrToolRun({dir.file("g.grammar"), dir.path(), "tables"}, out2, err2), 1);
    EXPECT_NE(err2.str().find("conflict in state"), std::string::npos) << err2.str();
    EXPECT_NE(err2.str().find("kesto_lrgen: 1 conflict(s) or fault(s) in"), std::string::npos) << err2.str();

    std::ostringstream out3, err3;
    EXPECT_EQ(lrToolRun({dir.file("missing.grammar"), dir.path(), "tables"}, out3, err3), 1);
    EXPECT_NE(err3.str().find("missing.grammar:0: can not be read"), std::string::npos) << err3.str();
}
