// The figures of the ZEL and ZelQx grammars as the generator reads them:
// counts, the LALR(1) automaton without conflicts, the kinds that get an
// action and the states the parser relies on.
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

// The kinds that get no action in any state.
std::vector<uint32_t> idleKinds(const LrGrammar& g, const LrTableSet& t) {
    std::vector<uint32_t> idle;
    for (uint32_t k = 0; k < g.kindCount(); ++k) {
        bool any = false;
        for (uint32_t s = 0; s < t.stateCount; ++s)
            any |= t.action[s * g.kindCount() + k] >= lrShift;
        if (!any)
            idle.push_back(k);
    }
    return idle;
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
    std::vector<uint32_t> idle = idleKinds(g, t);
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

// The dialect's grammar reads the token kinds of two tables, ZEL's and its own.
TEST(QxGrammar, Figures) {
    LrGrammar g;
    std::vector<std::string> errors;
    ASSERT_TRUE(lrGrammarRead(KESTO_TEST_DIR "/../src/dialect_qx/zelqx.grammar", fileText, g, errors)) << errors[0];
    EXPECT_EQ(g.kindCount(), 190u);
    EXPECT_EQ(g.kinds[186].name, "<invalid>");
    EXPECT_EQ(g.kinds[187].name, "P<integer>");
    EXPECT_EQ(g.kinds[189].spelling, "g38");
    EXPECT_EQ(g.nonTerminalCount(), 177u);
    EXPECT_EQ(g.rules.size(), 422u);
    EXPECT_EQ(g.nonTerminals[g.start], "root");
    EXPECT_EQ(g.ruleText(341), "root ::= gprogram [341]");
    EXPECT_EQ(g.ruleText(270), "qx_statement ::= G38 P<integer> qx_value P<integer> qx_value P<integer> qx_word "
                               "qx_word qx_word P<integer> qx_value P<integer> qx_value P<integer> qx_value "
                               "P<integer> qx_value P<integer> qx_value <newline> [270]");

    LrTableSet t = lrTablesBuild(g);
    EXPECT_EQ(t.faults, std::vector<std::string>{});
    EXPECT_EQ(t.stateCount, 685u);

    // The kinds of no production (ZEL's control flow among them) and the
    // kinds the scanner never makes get no action.
    EXPECT_EQ(idleKinds(g, t),
              (std::vector<uint32_t>{0,  1,  3,  4,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  55,  57,
                                     61, 66, 69, 70, 71,  73,  75,  76,  80,  81,  85,  86,  89,  93,  95,  96,
                                     98, 103, 116, 125, 129, 130, 134, 138, 143, 147, 154, 159, 166, 173, 186}));
}
