// The ZEL parser through the scanner: the generated tables, programs the
// grammar accepts and the trees they give (production numbers, tokens of
// inner, leaf and empty nodes), syntax errors with their expected lists,
// deep and big inputs, and the parser's life around begin, accept and errors.
#include <gtest/gtest.h>

#include <memory>

#include "FrontendTestSupport.h"
#include "base/ExceptionKesto.h"
#include "support/ProcessRun.h"
#include "frontend/AstNodes.h"
#include "frontend/ScannerInputFile.h"
#include "frontend/ZelParser.h"
#include "frontend/ZelParserTables.h"
#include "frontend/ZelScanner.h"

using namespace KwKesto;
using KwKestoTest::CodesInput;

namespace {

// Source, scanner and parser of one input; the parser goes first, so the
// scanner's tokens outlive the tree.
class ParseRun {
public:
    explicit ParseRun(std::unique_ptr<ScannerInput> input) : input_(std::move(input)), scanner_(*input_, true) {}
    explicit ParseRun(const std::string& text) : ParseRun(std::make_unique<CodesInput>(text)) {}
    explicit ParseRun(std::vector<uint16_t> codes) : ParseRun(std::make_unique<CodesInput>(std::move(codes))) {}

    // The syntax error's message, or "" when the input is accepted.
    std::string parse() {
        try {
            parser.parseTree(scanner_, ZelParser::programStartState);
        } catch (const ExceptionSyntax& e) {
            error = std::make_unique<ExceptionSyntax>(e);
            return e.message();
        }
        return "";
    }

    ZelScanner& scanner() { return scanner_; }

private:
    std::unique_ptr<ScannerInput> input_;
    ZelScanner scanner_;

public:
    ZelParser parser;
    std::unique_ptr<ExceptionSyntax> error;
};

// Inner nodes as "production(children)", leaves as their quoted text.
// Collapsed, a node with a single child shows only that child.
std::string treeText(const AstNode* root, bool collapse) {
    std::string out;
    std::vector<std::pair<const AstNode*, size_t>> work{{root, 0}};
    while (!work.empty()) {
        auto& [node, next] = work.back();
        if (next == 0) {
            if (node->production == astTerminalProduction) {
                out += "'" + node->first->text + "'";
                work.pop_back();
                continue;
            }
            if (collapse && node->children.size() == 1) {
                node = node->children[0];
                continue;
            }
            out += std::to_string(node->production) + "(";
        }
        if (next == node->children.size()) {
            out += ")";
            work.pop_back();
            continue;
        }
        if (next > 0)
            out += " ";
        const AstNode* child = node->children[next++];
        work.push_back({child, 0});
    }
    return out;
}

// The first node built by the production, in pre-order.
const AstNode* nodeFind(const AstNode* root, uint32_t production) {
    std::vector<const AstNode*> work{root};
    while (!work.empty()) {
        const AstNode* n = work.back();
        work.pop_back();
        if (n->production == production)
            return n;
        work.insert(work.end(), n->children.rbegin(), n->children.rend());
    }
    return nullptr;
}

size_t nodeCount(const AstNode* root) {
    size_t count = 0;
    std::vector<const AstNode*> work{root};
    while (!work.empty()) {
        const AstNode* n = work.back();
        work.pop_back();
        ++count;
        work.insert(work.end(), n->children.begin(), n->children.end());
    }
    return count;
}

// Large sources go through the file input, which finds a position without
// rescanning the text before it.
std::unique_ptr<ScannerInput> fileInput(const KwKestoTest::TempDir& dir, const std::string& text) {
    KwKestoTest::fileWrite(dir.file("big.zel"), text);
    auto input = std::make_unique<ScannerInputFile>();
    input->open(dir.file("big.zel"));
    return input;
}

std::string repeated(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// What a program may begin with.
const std::string programStart =
    "Expected <newline>, '/', <G-Code address letter>, '(', ';', '&', B, CASE, CLASS, CONTINUE, EXIT, FOR, "
    "FUNCTION, 'GOTO', I, IF, INTERFACE, L, 'LABEL', MOD, NAMESPACE, OR, Q, REF, REPEAT, RETURN, SUPER, THIS, "
    "TYPE, VAR, W, WHILE, X, XOR or <identifier>";

} // namespace

TEST(ZelParser, GeneratedTables) {
    using namespace ZelParserTables;
    EXPECT_EQ(stateCount, 712u);
    EXPECT_EQ(productionCount, 454u);
    EXPECT_EQ(startState, 2);
    EXPECT_EQ(gotos[startState * nonTerminalCount + ZelParserAst::nt_root], lrShift | 0);
    size_t withAction = 0;
    for (uint32_t k = 0; k < kindCount; ++k) {
        EXPECT_EQ(action[0 * kindCount + k], k == tokEnd ? lrShift | 1 : 0) << k;
        EXPECT_EQ(action[1 * kindCount + k], 0) << k;
        bool any = false;
        for (uint32_t s = 0; s < stateCount; ++s)
            any |= action[s * kindCount + k] >= lrShift;
        withAction += any;
    }
    EXPECT_EQ(withAction, 161u);
    EXPECT_EQ(productions[366].length, 1);
    EXPECT_EQ(productions[366].lhs, ZelParserAst::nt_root);
    EXPECT_EQ(productions[218].length, 0);
    EXPECT_EQ(productions[46].length, 9);
}

TEST(ZelParser, AcceptsPrograms) {
    const char* const programs[] = {
        "\n",
        "G01 X10.5 Y-5 F100\n/ X1\n/3 M30\n",
        "X=1+2*3-4/5 Y=-R1*2 Z=R1 A={a + 1} B{b[1]} C{-1}\n",
        "!x := 1;\n",
        "G1\n!x := 1;\nG2\n",
        "{VAR CONSTANT PUBLIC x, y : INT := 1; str : STRING[10] := 'x'; z AT %I X 1 . 2 : BOOL; w AT %Q* : BOOL;"
        " e : BOOL R_EDGE; END_VAR}",
        "{IF x > 0 THEN x := 2; ELSIF x < 0 THEN x := 3; ELSIF x = 0 THEN ; ELSE x := 4; END_IF}",
        "{CASE x OF 1, 2: y := 1; 3..4: y := 2; z := 1; 5: ELSE y := 3; END_CASE CASE x OF END_CASE}",
        "{FOR i := 1 TO 10 BY 2 DO x := x + i; END_FOR WHILE x > 0 DO x := x - 1; EXIT; END_WHILE"
        " REPEAT x := x + 1; CONTINUE UNTIL x > 5 END_REPEAT}",
        "{FUNCTION f : INT VAR_INPUT a : INT; END_VAR VAR_OUTPUT o : INT; END_VAR VAR_IN_OUT io : INT; END_VAR"
        " VAR_TEMP t : INT; END_VAR VAR_EXTERNAL CONSTANT g : INT; END_VAR f := a * 2; RETURN; END_FUNCTION}",
        "{TYPE t : STRUCT a : INT := 1; b : ARRAY [1..3, 0..c-1] OF REAL; END_STRUCT; e : (red, green := 2);"
        " r : INT(1..5); p : REF_TO t; str : STRING[10] := 'x'; a : ARRAY [1..2] OF t := [2(1), (a := 1), 3()];"
        " END_TYPE}",
        "{CLASS FINAL c USING n.k; EXTENDS b IMPLEMENTS i1, ns.i2 VAR PUBLIC x : INT; END_VAR"
        " VAR_EXTERNAL g : INT; END_VAR METHOD PUBLIC OVERRIDE mth : INT VAR_INPUT a : INT; END_VAR"
        " mth := THIS.x + a; END_METHOD METHOD PRIVATE ABSTRACT n ; END_METHOD END_CLASS}",
        "{INTERFACE i EXTENDS j, k.l METHOD mth : INT VAR_INPUT a : INT; END_VAR END_METHOD END_INTERFACE}",
        "{NAMESPACE INTERNAL a.b USING c.k, e; TYPE t : INT; END_TYPE NAMESPACE c FUNCTION f x := 1;"
        " END_FUNCTION END_NAMESPACE END_NAMESPACE}",
        "{f(1, x := 2, y => z); o.mth(); SUPER.mth(1); p^ := REF(x); a[1, 2].b := f(x)^; (a.b)^ := 1; a ?= b;}",
        "{x := 16#FF + 2#101 + 8#17 + 1.5 + INT#-3 + LREAL#2.5 + BYTE#16#0F + BOOL#1 + TRUE + BOOL#FALSE"
        " + 'a' + \"w\" + WSTRING#\"w\" + CHAR#'c' + T#1s + TOD#12:00:00 + D#2020-01-01 + DT#2020-01-01-00:00:00"
        " + NULL + e#red;}",
        "{x := NOT a AND b & c OR dd XOR e MOD 2 ** -1 <> f <= g;}",
        "{LABEL l1; GOTO l1; i := q + x + b + w + l;}",
    };
    for (const char* program : programs) {
        ParseRun run(program);
        EXPECT_EQ(run.parse(), "") << program;
        ASSERT_NE(run.parser.root(), nullptr) << program;
        EXPECT_EQ(run.parser.root()->production, 366u);
        EXPECT_NE(dynamic_cast<ZelParserAst::AstNode_root*>(run.parser.root()), nullptr);
        EXPECT_TRUE(run.parser.stack().empty());
    }
}

TEST(ZelParser, TreeOfAGcodeBlock) {
    ParseRun run("G1\nG2\n");
    ASSERT_EQ(run.parse(), "");
    const AstNode* root = run.parser.root();
    EXPECT_EQ(treeText(root, false), "366(214(413(412(410(409(216(217(218() 233(232('G' 226(209('1')))) '\n'))))) "
                                     "410(409(216(217(218() 233(232('G' 226(209('2')))) '\n')))))))");
    Scanner::Token* g1 = run.scanner().firstToken();
    Scanner::Token* nl1 = g1->nextToken->nextToken;
    Scanner::Token* g2 = nl1->nextToken;
    Scanner::Token* end = run.scanner().lastToken();
    ASSERT_TRUE(end->isEnd());
    // The root spans the program and was reduced at <end>.
    EXPECT_EQ(root->first, g1);
    EXPECT_EQ(root->last, end->prevToken);
    EXPECT_EQ(root->lookahead, end);
    EXPECT_EQ(root->parent, nullptr);
    // An empty production: its lookahead first, the token before it last.
    const AstNode* skip1 = nodeFind(root, 218);
    EXPECT_EQ(skip1->first, g1);
    EXPECT_EQ(skip1->last, nullptr);
    EXPECT_EQ(skip1->lookahead, g1);
    EXPECT_TRUE(skip1->children.empty());
    EXPECT_EQ(skip1->index, 0u);
    const AstNode* skip2 = nodeFind(root->children[0]->children[0]->children[1], 218);
    EXPECT_EQ(skip2->first, g2);
    EXPECT_EQ(skip2->last, nl1);
    // A word: from its letter to its number, reduced at the newline.
    const AstNode* word = nodeFind(root, 232);
    EXPECT_EQ(word->first, g1);
    EXPECT_EQ(word->last, g1->nextToken);
    EXPECT_EQ(word->lookahead, nl1);
    EXPECT_EQ(word->children[1]->parent, word);
    EXPECT_EQ(word->children[1]->index, 1u);
    // A leaf: its token twice, no lookahead.
    const AstNode* letter = word->children[0];
    EXPECT_EQ(letter->production, astTerminalProduction);
    EXPECT_EQ(letter->first, g1);
    EXPECT_EQ(letter->last, g1);
    EXPECT_EQ(letter->lookahead, nullptr);
    EXPECT_NE(dynamic_cast<const AstTerminal*>(letter), nullptr);
}

TEST(ZelParser, TreeShapes) {
    struct Case {
        const char* input;
        const char* tree; // collapsed
    };
    const Case cases[] = {
        // "=" binds more weakly than "<".
        {"!x := a = b < c;", "418(6('x' ':=' 145('a' '=' 148('b' '<' 'c'))) ';')"},
        // "**" associates to the left; a unary operator takes one secondary.
        {"!y := 2 ** 3 ** 2;", "418(6('y' ':=' 162(162('2' '**' '3') '**' '2')) ';')"},
        {"!y := -a ** b;", "418(6('y' ':=' 162(176('-' 'a') '**' 'b')) ';')"},
        {"!y := a ** -b;", "418(6('y' ':=' 162('a' '**' 176('-' 'b'))) ';')"},
        // EXIT takes no ";": the ";" is an empty statement of its own.
        {"!EXIT;", "413('EXIT' ';')"},
        // A "/" at the start of a block is the skip mark, between values a division.
        {"/3 X=1/2\n", "217(220('/' '3') 232('X' 228('=' 223('1' '/' '2'))) '\n')"},
        {"!p^ := f(x)^;", "418(6(170('p' '^') ':=' 170(185('f' '(' 'x' ')') '^')) ';')"},
        // ELSIF branches hang off if_statement_2; CASE branches recurse to the right.
        {"{IF a THEN b(); ELSIF c THEN e(); END_IF}",
         "247('IF' 'a' 'THEN' 420(185('b' '(' 186() ')') ';') 251(249() 'ELSIF' 'c' 'THEN' 420(185('e' '(' 186() ')') "
         "';')) 'END_IF')"},
        {"{CASE a OF 1, 2: b(); 3: END_CASE}",
         "29('CASE' 'a' 'OF' 33('1' ',' 34('2' ':' 36(420(185('b' '(' 186() ')') ';') 34('3' ':' 35())))) "
         "'END_CASE')"},
    };
    for (const Case& c : cases) {
        ParseRun run(c.input);
        ASSERT_EQ(run.parse(), "") << c.input;
        EXPECT_EQ(treeText(run.parser.root(), true), c.tree) << c.input;
    }
}

TEST(ZelParser, SyntaxErrors) {
    struct Case {
        std::vector<uint16_t> codes;
        std::string message;
    };
    auto text = [](const std::string& s) { return std::vector<uint16_t>(s.begin(), s.end()); };
    const std::vector<Case> cases = {
        // <end> has empty text.
        {text(""), "Unexpected ''. " + programStart},
        // Kinds without an action anywhere.
        {text("!PROGRAM"), "Unexpected 'PROGRAM'. " + programStart},
        {text("!VAR_GLOBAL x"), "Unexpected 'VAR_GLOBAL'. " + programStart},
        // Two kinds, joined by " or " alone: after an <invalid> token, and
        // at the empty texts of <end> and <eof>.
        {text("G1 ;\n"), "Unexpected ';'. Expected <newline> or <G-Code address letter>"},
        {text("G1"), "Unexpected ''. Expected <newline> or <G-Code address letter>"},
        {{'G', '1', 65534}, "Unexpected ''. Expected <newline> or <G-Code address letter>"},
        {text("/ /"), "Unexpected '/'. Expected <integer> or <G-Code address letter>"},
        // One kind, with nothing after it.
        {text("{TYPE t : STRING [ x"), "Unexpected 'x'. Expected <decimal integer>"},
        // "^" follows a primary only; one unary operator per secondary.
        {text("{x := a.b^;}"), "Unexpected '^'. Expected '&', '(', '*', '**', '+', '-', '.', '/', ';', '<', '<=', '<>', "
                                "'=', '>', '>=', '&', MOD, OR, XOR or '['"},
        {text("{x := - - 1;}"),
         "Unexpected '-'. Expected '(', '&', B, BOOL, BYTE, CHAR, DINT, DWORD, FALSE, I, INT, L, LINT, LREAL, LWORD, "
         "MOD, NULL, OR, Q, REAL, REF, SINT, STRING, SUPER, THIS, TRUE, UDINT, UINT, ULINT, USINT, W, WCHAR, WORD, "
         "WSTRING, X, XOR, <identifier>, <date>, <date and time>, <decimal integer>, <binary integer>, <octal integer>, "
         "<hexadecimal integer>, <real number>, <1-byte string>, <2-byte string>, <time> or <time of day>"},
        // D, M, H and S are no identifiers.
        {text("{VAR d : INT; END_VAR}"),
         "Unexpected 'd'. Expected '&', AT, B, CONSTANT, END_VAR, I, INTERNAL, L, MOD, NON_RETAIN, OR, PRIVATE, "
         "PROTECTED, PUBLIC, Q, RETAIN, W, X, XOR or <identifier>"},
    };
    for (const Case& c : cases) {
        ParseRun run(c.codes);
        std::string message = run.parse();
        EXPECT_EQ(message, c.message);
        ASSERT_NE(run.error, nullptr);
        // The error carries the range of the offending token.
        Scanner::Token* last = run.scanner().lastToken();
        EXPECT_EQ(run.error->location().toString(), last->range.toString()) << message;
        EXPECT_EQ(run.error->text(), last->range.toString() + ": " + message);
    }
}

TEST(ZelParser, SyntaxErrorMasksEncryptedText) {
    ZelParser parser;
    parser.begin(ZelParser::programStartState);
    SourcePosition p;
    p.file = "secret.zel";
    p.line = p.column = 1;
    p.encrypted = 1;
    ZelScanner::Token token("PROGRAM", SourceRange(p, p), tokKw_PROGRAM);
    try {
        parser.pushToken(&token);
        FAIL();
    } catch (const ExceptionSyntax& e) {
        EXPECT_EQ(e.message(), "Unexpected '*******'. " + programStart);
    }
}

TEST(ZelParser, DeepInputsWithoutRecursion) {
    // Nested parentheses stack entries and nest the tree (14 nodes) per
    // level; a CASE label list recurses to the right.
    constexpr size_t depth = 20000;
    KwKestoTest::TempDir dir;
    {
        ParseRun run(fileInput(dir, "!x := " + repeated("(", depth) + "1" + repeated(")", depth) + ";"));
        ASSERT_EQ(run.parse(), "");
        EXPECT_GT(nodeCount(run.parser.root()), depth * 14);
    }
    {
        ParseRun run(fileInput(dir, "{CASE a OF " + repeated("1, ", depth) + "2: x := 1; END_CASE}"));
        ASSERT_EQ(run.parse(), "");
    }
    {
        // The error comes with every level on the stack; the partial subtrees
        // are deleted with the parser, each once.
        ParseRun run(fileInput(dir, "!x := " + repeated("(", depth) + "1;"));
        EXPECT_EQ(run.parse(), "Unexpected ';'. Expected ')' or OR");
        EXPECT_GT(run.parser.stack().size(), depth);
    }
}

TEST(ZelParser, BigProgram) {
    // 27000 lines in both sublanguages, five statements per block: the
    // newline after "}" is an empty G-code line of its own.
    const std::string block = "G01 X10.5 Y-5 F=R1*2\n"
                              "!x := x + 1;\n"
                              "{IF x > 10 THEN\n  x := 0;\nELSE\n  y := f(x, 2) * 3;\nEND_IF}\n"
                              "/2 M3 S1000\n";
    KwKestoTest::TempDir dir;
    ParseRun run(fileInput(dir, repeated(block, 3000)));
    ASSERT_EQ(run.parse(), "");
    size_t statements = 0;
    for (const AstNode* n = run.parser.root()->children[0]->children[0]; n->production == 413; n = n->children[0])
        ++statements;
    EXPECT_EQ(statements + 1, 3000u * 5);
}

TEST(ZelParser, Lifecycle) {
    ZelScanner::Token g("G", SourceRange(), tokGAddress), one("1", SourceRange(), tokGInteger),
        two("2", SourceRange(), tokGInteger), nl("\n", SourceRange(), tokNewline), end("", SourceRange(), tokEnd);
    ZelParser parser;
    // Before begin a token is only remembered.
    parser.pushToken(&g);
    EXPECT_EQ(parser.lastToken(), &g);
    EXPECT_TRUE(parser.stack().empty());
    EXPECT_FALSE(canShiftTerminal(parser, tokNewline));

    parser.begin(ZelParser::programStartState);
    EXPECT_EQ(parser.lastToken(), nullptr);
    ASSERT_EQ(parser.stack().size(), 1u);
    EXPECT_EQ(parser.stack()[0].state, 2);
    EXPECT_EQ(parser.stack()[0].node, nullptr);
    parser.pushToken(&g);
    parser.pushToken(&one);
    // Probing changes nothing: the stack keeps its states.
    std::vector<uint16_t> before;
    for (const auto& e : parser.stack())
        before.push_back(e.state);
    EXPECT_TRUE(canShiftTerminal(parser, tokNewline));
    EXPECT_TRUE(canShiftTerminal(parser, tokGAddress));
    EXPECT_FALSE(canShiftTerminal(parser, tokGPlus));
    EXPECT_FALSE(canShiftTerminal(parser, tokKw_PROGRAM));
    EXPECT_FALSE(canShiftTerminal(parser, tokenKindCount));
    std::vector<uint16_t> after;
    for (const auto& e : parser.stack())
        after.push_back(e.state);
    EXPECT_EQ(before, after);

    parser.pushToken(&nl);
    parser.pushToken(&end);
    ASSERT_NE(parser.root(), nullptr);
    EXPECT_TRUE(parser.stack().empty());
    EXPECT_EQ(parser.lastToken(), &end);
    // After acceptance too.
    AstNode* root = parser.root();
    parser.pushToken(&g);
    EXPECT_EQ(parser.root(), root);
    EXPECT_EQ(parser.lastToken(), &g);

    // An error keeps the partial subtrees until begin or clear.
    parser.begin(ZelParser::programStartState);
    EXPECT_EQ(parser.root(), nullptr);
    parser.pushToken(&g);
    parser.pushToken(&one);
    EXPECT_THROW(parser.pushToken(&two), ExceptionSyntax);
    // Start entry, the empty skip mark, G and 1; the rejected token is not
    // remembered.
    EXPECT_EQ(parser.stack().size(), 4u);
    EXPECT_EQ(parser.lastToken(), &one);
    parser.clear();
    EXPECT_TRUE(parser.stack().empty());
    EXPECT_EQ(parser.lastToken(), nullptr);
    parser.begin(ZelParser::programStartState);
    parser.pushToken(&g);
    parser.pushToken(&one);
    EXPECT_THROW(parser.pushToken(&end), ExceptionSyntax);

    // A kind outside the tables is a syntax error, never an index.
    ZelScanner::Token stray("?", SourceRange(), tokenKindCount);
    parser.begin(ZelParser::programStartState);
    parser.pushToken(&g);
    EXPECT_THROW(parser.pushToken(&stray), ExceptionSyntax);
    EXPECT_EQ(parser.lastToken(), &g);
}

TEST(ZelParser, ParseStopsAtTheFirstEnd) {
    // A scanner that would go on after <end>.
    class ListScanner : public Scanner {
    public:
        ListScanner() {
            for (auto [text, kind] : std::vector<std::pair<const char*, uint32_t>>{
                     {"G", tokGAddress}, {"1", tokGInteger}, {"\n", tokNewline}, {"", tokEnd}, {"X", tokGAddress}})
                tokens.push_back(std::make_unique<ZelScanner::Token>(text, SourceRange(), kind));
        }
        Token* next() override { return tokens[pulled++].get(); }
        Token* firstToken() override { return tokens.front().get(); }
        Token* lastToken() override { return tokens[pulled - 1].get(); }
        void forgetTokens() override {}
        void clearTokens() override {}
        uint32_t kindCount() override { return tokenKindCount; }
        const char* kindName(uint32_t kind) override { return tokenKindName(kind); }
        const char* emptyText() override { return ""; }
        const char* kindSpelling(uint32_t kind) override { return tokenKindSpelling(kind); }

        std::vector<std::unique_ptr<Token>> tokens;
        size_t pulled = 0;
    };
    ListScanner scanner;
    ZelParser parser;
    parser.parseTree(scanner, ZelParser::programStartState);
    EXPECT_EQ(scanner.pulled, 4u);
    ASSERT_NE(parser.root(), nullptr);
    EXPECT_EQ(parser.root()->last, scanner.tokens[2].get());
}
