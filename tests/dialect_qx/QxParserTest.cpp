// The dialect parser on the generated tables: the reductions of a short
// program, the two fixed-format lines, what the grammar refuses, the exact
// syntax-error messages with their expected kinds, and the parser's states
// before begin and after acceptance.
#include <gtest/gtest.h>

#include "QxTestSupport.h"
#include "dialect_qx/ZelQxParserTables.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Mixes the forms an argument can take: a plain or negative number, a float, "=" with a G-code
// expression, an address word and braces with Structured Text.
const char* const g36Line =
    "G36 P1 1 P2 =2*R1 P3 X1 Y-2 Z=R3 P4 {a+1} P5 A5 P6 B6 P7 7.5 P8 -8 P9 9 P10 10 P11 11\n";
const char* const g38Line = "G38 P1 1 P2 2 P3 X1 Y2 Z3 P4 4 P5 5 P6 6 P7 7 P8 8\n";

bool contains(const std::vector<uint32_t>& v, uint32_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

// The production and state numbers expected in the tests below are indexes into these tables. When
// the grammar changes and these figures move, those numbers have to be checked as well.
TEST(QxParser, TablesHaveTheGrammarsFigures) {
    EXPECT_EQ(ZelQxParserTables::stateCount, 685u);
    EXPECT_EQ(ZelQxParserTables::kindCount, 190u);
    EXPECT_EQ(ZelQxParserTables::nonTerminalCount, 177u);
    EXPECT_EQ(ZelQxParserTables::productionCount, 422u);
}

// "G1 X10" is the smallest useful block, two words and a line end, so its whole reduction order
// can be written out.
TEST(QxParser, ReductionsOfAShortProgram) {
    QxRun run("G1 X10\n");
    // An empty string from parse() means the text was accepted. The test stops otherwise, as there
    // would be no tree to look at.
    ASSERT_EQ(run.parse(), "");
    const AstNode* root = run.parser.root();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(dynamic_cast<const ZelQxParserAst::AstNode_root*>(root), nullptr);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_TRUE(run.parser.stack().empty());
    EXPECT_EQ(run.parser.lastToken()->kind(), tokEnd);

    // Each entry reads "production@lookahead", the lookahead being the token that was next when
    // the reduction took place. The end token is written <end>.
    std::vector<std::string> seen;
    for (const AstNode* n : reducedNodes(root))
        seen.push_back(std::to_string(n->production) + "@" + (n->lookahead->isEnd() ? "<end>" : n->lookahead->text));
    // Productions 192, 209 and 215 occur once per word: for G1 when X is next, for X10 when the
    // line end is next. 216 follows the first word and 217 the second. The block itself, 200, is
    // reduced only once the end token has been seen.
    EXPECT_EQ(seen, (std::vector<std::string>{"201@G", "192@X", "209@X", "215@X", "216@X", "192@\n", "209@\n",
                                              "215@\n", "217@\n", "200@<end>", "198@<end>", "382@<end>",
                                              "383@<end>", "385@<end>", "196@<end>", "341@<end>"}));

    // The empty block-skip part spans from its lookahead back to the token
    // before it (none here); the block spans its words and the line end.
    const AstNode* skip = reducedNodes(root)[0];
    // The first reduction is the block's skip part, which matches no token because the line has no
    // "/".
    EXPECT_NE(dynamic_cast<const ZelQxParserAst::AstNode_gstatement_3*>(skip), nullptr);
    EXPECT_EQ(skip->first->text, "G");
    EXPECT_EQ(skip->last, nullptr);
    // Index 9 is the entry 200@<end> in the list above, so this index has to follow any change in
    // that order.
    const AstNode* block = reducedNodes(root)[9];
    EXPECT_EQ(block->first->text, "G");
    EXPECT_EQ(block->last->text, "\n");
    ASSERT_EQ(block->children.size(), 3u);
    // The third child is the line end. A token in the tree is a node too, marked by
    // astTerminalProduction instead of a grammar production.
    EXPECT_EQ(block->children[2]->production, astTerminalProduction);
    // Parent and index lead back from a child to its place: block->children[2] is this node.
    EXPECT_EQ(block->children[2]->parent, block);
    EXPECT_EQ(block->children[2]->index, 2u);
}

TEST(QxParser, FixedFormatLinesAndWhatTheGrammarRefuses) {
    struct Case {
        std::string text;
        std::string error; // "" when accepted; else the message's start
        // The default matches no production and is not read for the refused cases, which give only
        // a text and an error.
        uint32_t production = UINT32_MAX; // reduced when accepted
    };
    // Some refusals are easily mistaken for errors in the test. The name d is refused as a
    // variable because the scanner takes it as the keyword D, and two signs in a row need
    // parentheses, so -(-1) passes while - - 1 does not.
    const std::vector<Case> cases = {
        {g36Line, "", 269},
        {g38Line, "", 270},
        {"/2 G1\n", "", 203},
        {"/ G1\n", "", 202},
        {"!x := -(-1);", "", 162},
        {"!VAR x : INT; END_VAR", "", 311},
        {"{ r := f(a, b := 2, c => dd); o.mm(); SUPER.n(); RETURN; p ?= q; }", "", 277},
        {"!TYPE e : (a, b := 2); st : STRUCT mm : ARRAY[1..2] OF REAL := [1, 2]; END_STRUCT; END_TYPE", "", 365},
        {"{ NAMESPACE n CLASS c IMPLEMENTS i METHOD PUBLIC mm ; END_METHOD END_CLASS END_NAMESPACE }", "", 278},
        {"!IF x THEN", "Unexpected 'IF'."},
        {"!x := - - 1;", "Unexpected '-'."},
        {"!VAR d : INT; END_VAR", "Unexpected 'd'."},
        {"!WHILE", "Unexpected 'WHILE'."},
        {"G38 P1 1 P2 2 P3 X1 Y2 P4 4\n", "Unexpected 'P4'. Expected <G-Code address letter>"},
    };
    for (const Case& c : cases) {
        QxRun run(c.text);
        std::string error = run.parse();
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.text;
            // The EXPECT above does not end the test, so a text that was wrongly refused still
            // gets here and may have no root.
            if (run.parser.root()) {
                // The production only has to occur somewhere among the reductions, so a case does
                // not depend on the rest of its tree.
                EXPECT_TRUE(contains(reductionOrder(run.parser.root()), c.production)) << c.text;
            }
        } else {
            // Compares only as much of the message as the case gives. "Unexpected 'IF'." therefore
            // matches whatever list of expected kinds follows it.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text << "\n" << error;
        }
    }
}

// Whole messages are compared here, including the order of the kinds and the "or" before the last.
// The empty text has the end token as its unexpected one, which shows as ''.
TEST(QxParser, SyntaxErrorMessagesListTheExpectedKinds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"",
         "Unexpected ''. Expected <newline>, '/', <G-Code address letter>, '(', ';', '&', B, CLASS, FUNCTION, I, "
         "INTERFACE, L, MOD, NAMESPACE, OR, Q, REF, RETURN, SUPER, THIS, TYPE, VAR, W, X, XOR, <identifier>, G36 or "
         "G38"},
        {"G1 ;\n", "Unexpected ';'. Expected <newline> or <G-Code address letter>"},
        {"G36 P1 1 P2 2 P3 X1 Y2 Z3 P4 4 P5 A5 P6 B6 P7 7 P8 8 P9 9 P10 10\n", "Unexpected '\n'. Expected P<integer>"},
        {"G1 X=R1 ;", "Unexpected ';'. Expected <newline>, '+', '-', '*', '/' or <G-Code address letter>"},
        // After "=" a G-code or a Structured Text expression may follow:
        // "'-'" stands for kind 10 and for kind 23.
        {"G1 X= ;", "Unexpected ';'. Expected <integer>, <float>, '-', <G-Code address letter>, '(', '+', '-', '&', "
                    "B, BOOL, BYTE, CHAR, DINT, DWORD, FALSE, I, INT, L, LINT, LREAL, LWORD, MOD, NOT, NULL, OR, Q, "
                    "REAL, REF, SINT, STRING, SUPER, THIS, TRUE, UDINT, UINT, ULINT, USINT, W, WCHAR, WORD, "
                    "WSTRING, X, XOR, <identifier>, <date>, <date and time>, <decimal integer>, <binary integer>, "
                    "<octal integer>, <hexadecimal integer>, <real number>, <1-byte string>, <2-byte string>, "
                    "<time> or <time of day>"},
    };
    for (const auto& [text, message] : cases) {
        QxRun run(text);
        EXPECT_EQ(run.parse(), message) << text;
    }

    // The error carries the token's range; the stack stays as it was.
    QxRun run("G1 ;\n");
    // Calls the parser directly, since run.parse() hands back only a text and the location is
    // needed here. FAIL catches the case that nothing is thrown.
    try {
        run.parser.parse(run.scanner, ZelQxParser::programStartState);
        FAIL();
    } catch (const ExceptionSyntax& e) {
        // The semicolon is the fourth character of "G1 ;", and the end of a range is one past it.
        EXPECT_EQ(e.location().toString(), "t.qx: 1.4-1.5");
    }
    EXPECT_GT(run.parser.stack().size(), 1u);
    // After "G1" a line end can follow but a semicolon cannot, which agrees with the message for
    // the same text above. qxTokenKindCount is one past the last kind, so a number outside the
    // tables also has to give false.
    EXPECT_TRUE(canShiftQxTerminal(run.parser, tokNewline));
    EXPECT_FALSE(canShiftQxTerminal(run.parser, tokSemicolon));
    EXPECT_FALSE(canShiftQxTerminal(run.parser, qxTokenKindCount));
}

TEST(QxParser, TokensOutsideAParseAreOnlyRecorded) {
    ScannerInputText input("G1\n", "t.qx");
    ZelQxScanner scanner(input);
    ZelQxParser parser;
    // Before any begin.
    Scanner::Token* g = scanner.next();
    // Without begin there is no state to act on: the token is remembered as the last one, but
    // nothing is shifted.
    parser.pushToken(g);
    EXPECT_EQ(parser.lastToken(), g);
    EXPECT_TRUE(parser.stack().empty());
    EXPECT_EQ(parser.root(), nullptr);

    // begin forgets the token recorded earlier and puts a single entry on the stack, the start
    // state without a node.
    parser.begin(ZelQxParser::programStartState);
    EXPECT_EQ(parser.lastToken(), nullptr);
    ASSERT_EQ(parser.stack().size(), 1u);
    EXPECT_EQ(parser.stack()[0].state, 2u);
    EXPECT_EQ(parser.stack()[0].node, nullptr);
    // Starts with g again, because its first push had no effect on the parse. The end token must
    // be pushed before leaving the loop, since the program is accepted only on it.
    for (Scanner::Token* t = g;; t = scanner.next()) {
        parser.pushToken(t);
        if (t->isEnd())
            break;
    }
    ASSERT_NE(parser.root(), nullptr);
    // After acceptance.
    AstNode* root = parser.root();
    // The scanner can still be asked after its end token. The extra token is recorded like the one
    // before begin, and the finished tree keeps its root.
    Scanner::Token* more = scanner.next();
    parser.pushToken(more);
    EXPECT_EQ(parser.lastToken(), more);
    EXPECT_EQ(parser.root(), root);
    checkQxProduction(root);

    // clear brings back the condition before begin: no root, no stack and no last token.
    parser.clear();
    EXPECT_EQ(parser.root(), nullptr);
    EXPECT_TRUE(parser.stack().empty());
    EXPECT_EQ(parser.lastToken(), nullptr);
}
