// The figures of the ZEL grammar as the generator reads it: counts, the
// LALR(1) automaton without conflicts, the kinds that get an action and
// the states the parser relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LrBuilder.h"
#include "LrGrammar.h"

using namespace KwKesto;

namespace {

bool fileText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return static_cast<bool>(in);
}

} // namespace

TEST(ZelGrammar, Figures) {
    LrGrammar g;
    std::vector<std::string> errors;
    ASSERT_TRUE(lrGrammarRead(KESTO_TEST_DIR "/../src/frontend/zel.grammar", fileText, g, errors)) << errors[0];
    EXPECT_EQ(g.kindCount(), 187u);
    EXPECT_EQ(g.nonTerminalCount(), 193u);
    EXPECT_EQ(g.rules.size(), 454u);
    EXPECT_EQ(g.nonTerminals[g.start], "root");
    EXPECT_EQ(g.endKind, 2u);
    EXPECT_EQ(g.ruleText(366), "root ::= gprogram [366]");
    EXPECT_EQ(g.ruleText(218), "gstatement_3 ::= (empty) [218]");
    EXPECT_EQ(g.ruleText(207), "gexpression ::= gexpression '+' gterm [207]");

    LrTableSet t = lrTablesBuild(g);
    EXPECT_EQ(t.faults, std::vector<std::string>{});
    EXPECT_EQ(t.stateCount, 712u);

    // The kinds without any action: those of no production, and not <end>.
    std::vector<uint32_t> idle;
    for (uint32_t k = 0; k < g.kindCount(); ++k) {
        bool any = false;
        for (uint32_t s = 0; s < t.stateCount; ++s)
            any |= t.action[s * g.kindCount() + k] >= lrShift;
        if (!any)
            idle.push_back(k);
    }
    EXPECT_EQ(idle, (std::vector<uint32_t>{0,   1,   3,   4,   40,  41,  42,  43,  44,  45,  46,  47,  48,
                                           49,  75,  80,  93,  96,  116, 125, 129, 130, 138, 159, 173, 186}));
    EXPECT_EQ(g.kindCount() - idle.size(), 161u);

    // State 2 begins a program; root leads to 0, whose only action shifts
    // <end> into 1, which has none.
    auto row = [&](uint32_t s) {
        std::vector<std::pair<uint32_t, uint16_t>> out;
        for (uint32_t k = 0; k < g.kindCount(); ++k)
            if (uint16_t a = t.action[s * g.kindCount() + k])
                out.emplace_back(k, a);
        return out;
    };
    EXPECT_EQ(t.gotos[2 * g.nonTerminalCount() + 0], lrShift | 0);
    EXPECT_EQ(row(0), (std::vector<std::pair<uint32_t, uint16_t>>{{2, lrShift | 1}}));
    EXPECT_TRUE(row(1).empty());
    EXPECT_EQ(t.kernels[2], std::vector<std::string>{"(accept) ::= . root <end>"});
    // 34 shifts and the empty block-skip mark before an address letter;
    // every other kind is an error there.
    auto start = row(2);
    EXPECT_EQ(start.size(), 35u);
    EXPECT_EQ(std::count_if(start.begin(), start.end(), [](auto e) { return e.second == (lrReduce | 218); }), 1);
}
