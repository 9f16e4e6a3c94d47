// The dialect scanner's token streams in its five modes: G-code words with
// the dialect's G36, G38 and P words, Structured Text in lines, blocks and
// inline, comments, numbers of both kinds of text and typed literals.
#include <gtest/gtest.h>

#include "QxTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

using Tokens = std::vector<std::string>;

// Each token is written as its kind and its text, for example "<integer> 10". The end token is not
// listed, so a text that is all comment would give an empty list.
struct ScanCase {
    const char* text;
    Tokens tokens;
};

// A mismatch prints the input, as many cases share this one check.
void expectStreams(const std::vector<ScanCase>& cases) {
    for (const ScanCase& c : cases)
        EXPECT_EQ(qxScanAll(c.text), c.tokens) << "input: " << c.text;
}

} // namespace

// A number in parentheses after a kind tells apart kinds with the same spelling: the minus of
// G-code text is '-'(10), that of Structured Text '-'(23). G36 is taken even when a digit follows,
// so G360 becomes G36 and 0. X10 splits into a letter and a number, while R12 stays one address.
// Line ends in a row make one token.
TEST(QxScanner, GcodeWordsAndTheDialectsLines) {
    expectStreams({
        {"G1 X10\n",
         {"<G-Code address letter> G", "<integer> 1", "<G-Code address letter> X", "<integer> 10", "<newline> \n"}},
        {"G36 P1 10 P2 -3.5\n",
         {"G36 G36", "P<integer> P1", "<integer> 10", "P<integer> P2", "'-'(10) -", "<float> 3.5", "<newline> \n"}},
        {"g36 p7 g38", {"G36 g36", "P<integer> p7", "G38 g38"}},
        {"G360 G37 G3", {"G36 G36", "<integer> 0", "<G-Code address letter> G", "<integer> 37",
                         "<G-Code address letter> G", "<integer> 3"}},
        {"P PX P_1 P12_3", {"<G-Code address letter> P", "<G-Code address letter> PX", "<G-Code address letter> P_1",
                            "P<integer> P12", "<invalid> _", "<integer> 3"}},
        {"R12=5\n", {"<G-Code address letter> R12", "'='(8) =", "<integer> 5", "<newline> \n"}},
        {"Q3 my_word _A comment", {"<G-Code address letter> Q3", "<G-Code address letter> my_word",
                                   "<G-Code address letter> _A", "<G-Code address letter> comment"}},
        {"\r\n\n\r", {"<newline> \r\n\n\r"}},
        {"G1 ;", {"<G-Code address letter> G", "<integer> 1", "<invalid> ;"}},
    });
}

// In the fourth case three openers count and the fourth is plain text. The first three closers
// then end the comment, and the last "*)" is left over as two tokens. A parenthesis that never
// closes is one invalid character, and scanning goes on behind it.
TEST(QxScanner, Comments) {
    expectStreams({
        // G-code: parentheses up to the first ")", or a nested comment when
        // it closes later; line comments.
        {"G1 (a\nb) X1 // note\n", {"<G-Code address letter> G", "<integer> 1", "<G-Code address letter> X",
                                     "<integer> 1", "<newline> \n"}},
        {"(* (a) *) X", {"<G-Code address letter> X"}},
        {"( X", {"<invalid> (", "<G-Code address letter> X"}},
        // Structured Text: nested comments count to depth 3, a fourth opener is text.
        {"!(*(*(*(*x*)*)*)*)", {"'*'(19) *", "')' )"}},
        {"!(* a (* b *) c *) y", {"<identifier> y"}},
        {"!(* (*) *) *) z", {"<identifier> z"}},
        // Block comments do not nest; an open one is the operator "/".
        {"!/* a /* b */ c */", {"<identifier> c", "'*'(19) *", "'/'(26) /"}},
        {"!/* open", {"'/'(26) /", "'*'(19) *", "<identifier> open"}},
        {"!x // rest\nY", {"X x", "<G-Code address letter> Y"}},
    });
}

// G-code text takes "1." and "1e5" as floats, but Structured Text wants digits on both sides of
// the point. That keeps 1..5 readable as a range of two integers. A base prefix without a valid
// digit falls apart, so 2#2 is 2, # and 2. An underscore must stand alone between digits, so 1__0
// ends after the 1.
TEST(QxScanner, NumbersInBothKindsOfText) {
    expectStreams({
        {"1. .5 1e5 1.e-2 1_0.2_5 1__0",
         {"<float> 1.", "<float> .5", "<float> 1e5", "<float> 1.e-2", "<float> 1_0.2_5", "<integer> 1",
          "<G-Code address letter> __0"}},
        {"!1..5", {"<decimal integer> 1", "'..'(25) ..", "<decimal integer> 5"}},
        {"!1.", {"<decimal integer> 1", "'.'(24) ."}},
        {"!1e5", {"<decimal integer> 1", "<identifier> e5"}},
        {"!1_000 1.5e-3 2#1010 8#17 16#fF_0 2#2",
         {"<decimal integer> 1_000", "<real number> 1.5e-3", "<binary integer> 2#1010", "<octal integer> 8#17",
          "<hexadecimal integer> 16#fF_0", "<decimal integer> 2", "'#' #", "<decimal integer> 2"}},
    });
}

// Keywords match in any case but only as whole words, so End_Var is one and ifx is not. Times and
// dates are single tokens, whereas INT#-5 arrives as four and is left for the grammar to join. A
// time part needs its unit, so T#5 gives an empty time and a 5. In a string $' is an escaped
// quote, but a doubled quote ends one string and opens the next.
TEST(QxScanner, IdentifiersKeywordsAndTypedLiterals) {
    expectStreams({
        {"!a__b", {"<identifier> a", "'_' _", "<identifier> _b"}},
        {"!my_var_1 _1x End_Var ifx d", {"<identifier> my_var_1", "<identifier> _1x", "END_VAR End_Var",
                                         "<identifier> ifx", "D d"}},
        {"!T#", {"<time> T#"}},
        {"!T#5", {"<time> T#", "<decimal integer> 5"}},
        {"!t#1d_2h30m LTIME#-1.5s_20ms T#1ns_", {"<time> t#1d_2h30m", "<time> LTIME#-1.5s_20ms", "<time> T#1ns_"}},
        {"!TOD#10:20:30.5 D#2024-01-02 DT#2024-01-02-10:20:30 LDATE#1970-1-1",
         {"<time of day> TOD#10:20:30.5", "<date> D#2024-01-02", "<date and time> DT#2024-01-02-10:20:30",
          "<date> LDATE#1970-1-1"}},
        {"!INT#-5 BYTE#16#FF BOOL#TRUE",
         {"INT INT", "'#' #", "'-'(23) -", "<decimal integer> 5", "BYTE BYTE", "'#' #",
          "<hexadecimal integer> 16#FF", "BOOL BOOL", "'#' #", "TRUE TRUE"}},
        {"!'it''s $'$N' \"w$0041$\"\"", {"<1-byte string> 'it'", "<1-byte string> 's $'$N'",
                                          "<2-byte string> \"w$0041$\"\""}},
        {"!'abc", {"<invalid> '", "<identifier> abc"}},
        {"!x ?= y <> z => $", {"X x", "'?='(30) ?=", "<identifier> y", "'<>'(34) <>", "<identifier> z", "'=>' =>", "<invalid> $"}},
    });
}

// Every token keeps the mode it was read in, so these streams show where each switch happens, not
// just which tokens come out.
TEST(QxScanner, ModeSwitchesAndTheModesTokensRecord) {
    // Holds copies of the token's fields, as the tokens are reached through pointers from a
    // scanner that lives only inside scan.
    struct Seen {
        std::string kind;
        std::string text;
        uint32_t mode;
    };
    // The loop stops before the end token is stored, so its mode is not part of the streams.
    auto scan = [](const std::string& text) {
        ScannerInputText input(text, "t.qx");
        ZelQxScanner scanner(input);
        std::vector<Seen> out;
        for (ZelQxScanner::Token* t = scanner.next(); !t->isEnd(); t = scanner.next())
            out.push_back({t->kindName(), t->text, t->mode});
        return out;
    };
    // Writes "kind text mode". In the cases below 789 appears on top-level G-code, 899 on a "!"
    // line, 895 inside braces, 892 on a "!" line within braces and 0 on Structured Text in braces
    // within such a line.
    auto shown = [](const std::vector<Seen>& seen) {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            out.push_back(s.kind + " " + s.text + " " + std::to_string(s.mode));
        return out;
    };
    // A Structured Text line: its line end is skipped.
    EXPECT_EQ(shown(scan("!x := 1;\nG1\n")),
              (Tokens{"X x 899", "':=' := 899", "<decimal integer> 1 899", "';' ; 899", "<G-Code address letter> G 789",
                      "<integer> 1 789", "<newline> \n 789"}));
    // A block with a G-code line in it; the closing brace back to G-code.
    EXPECT_EQ(shown(scan("{\nx := 1;\n!G1 X2\n}\n")),
              (Tokens{"X x 895", "':=' := 895", "<decimal integer> 1 895", "';' ; 895",
                      "<G-Code address letter> G 892", "<integer> 1 892", "<G-Code address letter> X 892",
                      "<integer> 2 892", "<newline> \n 892", "<newline> \n 789"}));
    // Braces inside a line of G-code text at top level open a block.
    EXPECT_EQ(shown(scan("G1 X{R1+2}\n")),
              (Tokens{"<G-Code address letter> G 789", "<integer> 1 789", "<G-Code address letter> X 789",
                      "<identifier> R1 895", "'+' + 895", "<decimal integer> 2 895", "<newline> \n 789"}));
    // Inline Structured Text in a G-code line of a block.
    EXPECT_EQ(shown(scan("{!X{a}\n}")), (Tokens{"<G-Code address letter> X 892", "<identifier> a 0", "<newline> \n 892"}));
    // Braces do not nest; "!" and "}" where no switch is due are invalid.
    EXPECT_EQ(shown(scan("{{!!{{}\n!}")), (Tokens{"<invalid> { 895", "<invalid> ! 892", "<invalid> { 0",
                                                  "<newline> \n 892", "<invalid> } 892"}));
    // A "!" line at top level was not opened by a brace, so a closing brace has nothing to end
    // there.
    EXPECT_EQ(shown(scan("!}")), (Tokens{"<invalid> } 899"}));
}

// Covers what callers rely on beyond the stream itself: repeated end tokens, the links between
// tokens, the names of the kinds and the look-ahead count.
TEST(QxScanner, EndEofAndLookahead) {
    ScannerInputText empty("", "t.qx");
    ZelQxScanner scanner(empty);
    // Asking again after the end is allowed and gives a further end token, linked to the first
    // like any other neighbour.
    ZelQxScanner::Token* a = scanner.next();
    ZelQxScanner::Token* b = scanner.next();
    EXPECT_TRUE(a->isEnd() && b->isEnd());
    EXPECT_EQ(a->text, "");
    EXPECT_EQ(a->nextToken, b);
    EXPECT_EQ(b->prevToken, a);
    EXPECT_EQ(scanner.firstToken(), a);
    EXPECT_EQ(scanner.lastToken(), b);
    EXPECT_EQ(scanner.kindCount(), 190u);
    // kindName is the form used in messages, and kindSpelling is the fixed text of a kind. A kind
    // such as P<integer> has no fixed text and gives a null pointer, so callers must check for it.
    // Kind 39 shows that the two can differ: it is named '&' and spelled AND.
    EXPECT_STREQ(scanner.kindName(187), "P<integer>");
    EXPECT_STREQ(scanner.kindSpelling(188), "g36");
    EXPECT_EQ(scanner.kindSpelling(187), nullptr);
    EXPECT_STREQ(scanner.kindName(39), "'&'");
    EXPECT_STREQ(scanner.kindSpelling(39), "AND");

    // The look-ahead count: characters examined beyond what was consumed.
    ScannerInputText text("X10 Y", "t.qx");
    ZelQxScanner s2(text);
    ZelQxScanner::Token* x = s2.next();
    EXPECT_EQ(x->text, "X");
    // To end the token after "X" the scanner had to look at the characters behind it, so the count
    // exceeds what was consumed. Only a lower bound is checked, which leaves the scanner free to
    // look further.
    EXPECT_GE(x->lookahead, 2u);
    // Dropping the tokens also resets the look-ahead count but not the reading position, so the
    // next token is "10" and not "X" again.
    s2.clearTokens();
    EXPECT_EQ(s2.firstToken(), nullptr);
    EXPECT_EQ(s2.lookahead(), 0u);
    EXPECT_EQ(s2.next()->text, "10");
}
