// The ZEL scanner: tables of inputs with the tokens (kind and text) and the
// mode they leave behind, the driver's own tokens, the kept list, ranges and
// the kind names that syntax errors print.
#include <gtest/gtest.h>

#include <memory>

#include "FrontendTestSupport.h"
#include "frontend/ZelScanner.h"

using namespace KwKesto;
using KwKestoTest::scanAll;
using V = std::vector<std::string>;

namespace {

// Checks how ZelScanner cuts text into tokens, which depends on a mode that the text itself
// switches between G-code and Structured Text. Table tests pass each input through scanAll and
// compare "kind text" strings, then the mode left at the end. The remaining tests pull tokens from
// a scanner one at a time, to look at the end of input, token ownership and links, source ranges
// and the tables of kind names.
struct ScanCase {
    const char* title;
    std::string input;
    V tokens;
    // A row that names no mode expects the scanner to be back in plain G-code at the end of its
    // input.
    ScanMode endMode = ScanMode::GcodeLine;
};

// Each case starts with a fresh mode variable, so no row inherits the mode of the row before. The
// checks do not stop at a failure; the title tells which row went wrong.
void scanCasesCheck(const std::vector<ScanCase>& cases) {
    for (const ScanCase& c : cases) {
        ScanMode mode = ScanMode::GcodeLine;
        EXPECT_EQ(scanAll(c.input, &mode), c.tokens) << c.title;
        EXPECT_EQ(mode, c.endMode) << c.title;
    }
}

} // namespace

// Where a longer token cannot be completed, the scanner falls back to the longest valid start and
// goes on right behind it. So "1e" is the integer 1 and the address e, and an unclosed "(x" gives
// an invalid "(" followed by x as ordinary text.
TEST(Scanner, GcodeRules) {
    // Comments opened by "(*" nest to three levels. In "(*(*(*(* a *) b *) c *) d *)" the fourth
    // opener does not count, so the closer after c already ends the comment and d, "*" and ")" are
    // scanned as G-code. An underscore joins digits only singly and between two of them: 1_0.2_5
    // is one float, but 1_ leaves an invalid underscore.
    scanCasesCheck({
        {"block",
         "G01 X10.5 Y-3 F100\n",
         {"GAddress G", "GInteger 01", "GAddress X", "GFloat 10.5", "GAddress Y", "GMinus -", "GInteger 3",
          "GAddress F", "GInteger 100", "Newline \n"}},
        {"a run of line ends is one newline",
         "G1\r\n\n\rX",
         {"GAddress G", "GInteger 1", "Newline \r\n\n\r", "GAddress X"}},
        {"addresses",
         "R12 q3 X1 AB1 _A a_1",
         {"GAddress R12", "GAddress q3", "GAddress X", "GInteger 1", "GAddress AB1", "GAddress _A", "GAddress a_1"}},
        {"underscore before a digit", "_1", {"Invalid _", "GInteger 1"}},
        {"R-parameter digits take no underscore", "Q1_2", {"GAddress Q1", "Invalid _", "GInteger 2"}},
        {"floats",
         "1. .5 1e5 1.e-2 1_0.2_5 2E+3",
         {"GFloat 1.", "GFloat .5", "GFloat 1e5", "GFloat 1.e-2", "GFloat 1_0.2_5", "GFloat 2E+3"}},
        {"no exponent, no digits",
         "1e 1_ 1__0",
         {"GInteger 1", "GAddress e", "GInteger 1", "Invalid _", "GInteger 1", "GAddress __0"}},
        {"operators",
         "/ /1 X=1+2*3-4/5",
         {"GSlash /", "GSlash /", "GInteger 1", "GAddress X", "GEq =", "GInteger 1", "GPlus +", "GInteger 2", "GStar *",
          "GInteger 3", "GMinus -", "GInteger 4", "GSlash /", "GInteger 5"}},
        {"semicolon", "G1 ;x", {"GAddress G", "GInteger 1", "Invalid ;", "GAddress x"}},
        {"characters that start no token",
         ". } ? \xE4 #",
         {"Invalid .", "Invalid }", "Invalid ?", "Invalid \xE4", "Invalid #"}},
        {"parenthesised comments", "(a)(b)X(\xE4\n)Y", {"GAddress X", "GAddress Y"}},
        {"a nested comment runs past the first )", "(* a ) b *)X", {"GAddress X"}},
        {"a nested comment ends at its closer", "(* x *) y *)", {"GAddress y", "GStar *", "Invalid )"}},
        {"three levels", "(* 1 (* 2 (* 3 *) *) *)X", {"GAddress X"}},
        {"a fourth opener is text", "(*(*(*(* a *) b *) c *) d *)", {"GAddress d", "GStar *", "Invalid )"}},
        {"(*) is a plain comment", "(*)X)", {"GAddress X", "Invalid )"}},
        {"(**) is a nested comment", "(**)X", {"GAddress X"}},
        {"unclosed comments", "(x", {"Invalid (", "GAddress x"}},
        {"unclosed nested comment", "(*", {"Invalid (", "GStar *"}},
        {"line comment", "X//c (\n//\rY", {"GAddress X", "Newline \n", "Newline \r", "GAddress Y"}},
    });
}

// "!" in G-code starts Structured Text up to the line end, and "{" starts it up to "}". Inside a
// block the roles turn round: "!" starts a G-code line, in which braces enclose inline Structured
// Text. The end mode matters here because an input that stops early leaves the scanner inside one
// of these.
TEST(Scanner, ModeSwitches) {
    // In "{a;\n!G1 X{e}\nc;}" the first line end is plain white space of the block and gives no
    // token. The second one ends the G-code line, so it does give a Newline, and c is Structured
    // Text again. A line end within the inline braces is invalid but does not close them: in
    // "{!X{a\ne}}" e is still an identifier, the first "}" closes the inline part and the second
    // is invalid.
    scanCasesCheck({
        {"line of Structured Text",
         "G1 !x:=1;\nG2",
         {"GAddress G", "GInteger 1", "Kw_X x", "Assign :=", "DecimalInteger 1", "Semicolon ;", "GAddress G",
          "GInteger 2"}},
        {"its line ends give no newline", "!a\r\n\r\nb", {"Identifier a", "GAddress b"}},
        {"a comment runs over the line end", "!(* \n *)x\n", {"Kw_X x"}},
        {"block", "{x:=1;}G1", {"Kw_X x", "Assign :=", "DecimalInteger 1", "Semicolon ;", "GAddress G", "GInteger 1"}},
        {"block ended by a newline in G-code", "{a}\nb", {"Identifier a", "Newline \n", "GAddress b"}},
        {"G-code line and inline text in a block",
         "{a;\n!G1 X{e}\nc;}",
         {"Identifier a", "Semicolon ;", "GAddress G", "GInteger 1", "GAddress X", "Identifier e", "Newline \n",
          "Identifier c", "Semicolon ;"}},
        {"} in a G-code line of a block", "{!G1}", {"GAddress G", "GInteger 1", "Invalid }"}, ScanMode::GcodeInBlock},
        {"line end inline",
         "{!X{a\ne}}",
         {"GAddress X", "Identifier a", "Invalid \n", "Identifier e", "Invalid }"},
         ScanMode::GcodeInBlock},
        {"only a brace", "{", {}, ScanMode::StBlock},
        {"braces do not nest", "{{}", {"Invalid {"}},
        {"a line comment hides }", "{// }\n}X", {"GAddress X"}},
        {"! and braces in a Structured Text line",
         "!a { } ! $ @ \\ ` | ~",
         {"Identifier a", "Invalid {", "Invalid }", "Invalid !", "Invalid $", "Invalid @", "Invalid \\", "Invalid `",
          "Invalid |", "Invalid ~"},
         ScanMode::StLine},
    });
}

// Number rules differ from G-code: a real needs digits on both sides of the point, so "1..5" can
// be read as a range and "1e5" is the integer 1 followed by the identifier e5. No input here has a
// line end outside a string, so the rows expect to finish in StLine.
TEST(Scanner, StructuredTextRules) {
    // A based integer stops at the first digit its base lacks: 2#012 gives 2#01 and then 2.
    // Duration units must go from large to small, so T#1ms2m breaks off after T#1ms. A bare T# is
    // still a Time token, whereas an incomplete DATE#1-2 falls apart into keyword, hash and
    // numbers. A wrong escape spoils the whole string: $g, or $41 in double quotes, where four hex
    // digits are needed, leaves the opening quote invalid and the rest is scanned as ordinary
    // text.
    scanCasesCheck({
        {"symbols",
         "!# % & ( ) * ** + , - . .. / ^ : := ?= ; < <= <> = => > >= [ ] _",
         {"Hash #",  "Percent %", "Amp &",        "LParen (",    "RParen )",   "Star *",     "StarStar **",
          "Plus +",  "Comma ,",   "Minus -",      "Dot .",       "DotDot ..",  "Slash /",    "Caret ^",
          "Colon :", "Assign :=", "AssignTry ?=", "Semicolon ;", "Lt <",       "Le <=",      "Ne <>",
          "Eq =",    "Arrow =>",  "Gt >",         "Ge >=",       "LBracket [", "RBracket ]", "Underscore _"},
         ScanMode::StLine},
        {"keywords and identifiers",
         "!end_if End_If IFX END_IFX IF1 x Q REAL ref_to",
         {"Kw_END_IF end_if", "Kw_END_IF End_If", "Identifier IFX", "Identifier END_IFX", "Identifier IF1", "Kw_X x",
          "Kw_Q Q", "Kw_REAL REAL", "Kw_REF_TO ref_to"},
         ScanMode::StLine},
        {"underscores",
         "!__a a_ a_b_1",
         {"Underscore _", "Identifier _a", "Identifier a", "Underscore _", "Identifier a_b_1"},
         ScanMode::StLine},
        {"numbers",
         "!?= ? 1..5 1. 1e5 1.5e3 1_000 1.5E-2",
         {"AssignTry ?=", "Invalid ?", "DecimalInteger 1", "DotDot ..", "DecimalInteger 5", "DecimalInteger 1", "Dot .",
          "DecimalInteger 1", "Identifier e5", "RealNumber 1.5e3", "DecimalInteger 1_000", "RealNumber 1.5E-2"},
         ScanMode::StLine},
        {"based integers",
         "!16#fF_0 16#_1 2#012 8#777 8#8 2#",
         {"HexInteger 16#fF_0", "DecimalInteger 16", "Hash #", "Identifier _1", "BinaryInteger 2#01",
          "DecimalInteger 2", "OctalInteger 8#777", "DecimalInteger 8", "Hash #", "DecimalInteger 8",
          "DecimalInteger 2", "Hash #"},
         ScanMode::StLine},
        {"durations",
         "!T# T#- t#1d_ T#1.5 T#1ms2m LT#5s5MS time#1h_30m_5.5s ltime#3ns_",
         {"Time T#", "Time T#-", "Time t#1d_", "Time T#", "RealNumber 1.5", "Time T#1ms", "DecimalInteger 2", "Kw_M m",
          "Time LT#5s5MS", "Time time#1h_30m_5.5s", "Time ltime#3ns", "Underscore _"},
         ScanMode::StLine},
        {"dates and times",
         "!tod#12:00:00.5 TIME_OF_DAY#1:2:3. d#2020-01-01 DATE#1-2 dt#2020-01-02-03:04:05.6",
         {"TimeOfDay tod#12:00:00.5", "TimeOfDay TIME_OF_DAY#1:2:3", "Dot .", "Date d#2020-01-01", "Kw_DATE DATE",
          "Hash #", "DecimalInteger 1", "Minus -", "DecimalInteger 2", "DateAndTime dt#2020-01-02-03:04:05.6"},
         ScanMode::StLine},
        {"incomplete date and time",
         "!ldt#1-2-3-4:5 D",
         {"Kw_LDT ldt", "Hash #", "DecimalInteger 1", "Minus -", "DecimalInteger 2", "Minus -", "DecimalInteger 3",
          "Minus -", "DecimalInteger 4", "Colon :", "DecimalInteger 5", "Kw_D D"},
         ScanMode::StLine},
        {"single-quoted strings",
         "!'' 'a$$b$'c$0Az\"' 'a$g'",
         {"String1 ''", "String1 'a$$b$'c$0Az\"'", "Invalid '", "Identifier a", "Invalid $", "Identifier g",
          "Invalid '"},
         ScanMode::StLine},
        {"double-quoted strings",
         "!\"a$\"b$0041$N'\n\" \"$41\"",
         {"String2 \"a$\"b$0041$N'\n\"", "Invalid \"", "Invalid $", "DecimalInteger 41", "Invalid \""},
         ScanMode::StLine},
        {"unclosed comments",
         "!(* a /*",
         {"LParen (", "Star *", "Identifier a", "Slash /", "Star *"},
         ScanMode::StLine},
        {"a comment of one opener kind ignores the other",
         "!/* (* */ *) */e",
         {"Star *", "RParen )", "Star *", "Slash /", "Identifier e"},
         ScanMode::StLine},
    });
}

TEST(Scanner, DriverTokens) {
    // Empty input: <end> with empty text on every call, at the read point.
    KwKestoTest::CodesInput empty("");
    // With true the scanner keeps its tokens in a list, so the loop below must not delete them.
    ZelScanner scanner(empty, true);
    for (int i = 0; i < 3; ++i) {
        Scanner::Token* t = scanner.next();
        EXPECT_TRUE(t->isEnd());
        EXPECT_EQ(t->text, "");
        EXPECT_EQ(KwKestoTest::rangeText(t->range), "1.1-1.1");
    }

    // 65534 gives <eof> and is consumed; 65535 ends the input where it stands.
    KwKestoTest::CodesInput codes(std::vector<uint16_t>{'X', 65534, 'Y', 0x8000, 65535, 'Z'});
    // With false nothing is kept and the caller owns each token, hence the deletes and the
    // unique_ptr.
    ZelScanner s2(codes, false);
    std::unique_ptr<Scanner::Token> x(s2.next());
    EXPECT_EQ(x->kind(), tokGAddress);
    ZelScanner::Token* eof = s2.next();
    EXPECT_TRUE(eof->isEof());
    EXPECT_EQ(eof->text, "");
    // The range is empty although the code is consumed and advances the column: Y stands at column
    // 3 and the foreign code at 4, as its range 1.4-1.5 shows.
    EXPECT_EQ(KwKestoTest::rangeText(eof->range), "1.2-1.2");
    delete eof;
    Scanner::Token* y = s2.next();
    EXPECT_EQ(y->text, "Y");
    delete y;
    Scanner::Token* foreign = s2.next();
    EXPECT_TRUE(foreign->isInvalid());
    EXPECT_EQ(KwKestoTest::rangeText(foreign->range), "1.4-1.5");
    delete foreign;
    // The Z behind 65535 is never reached, however often next is called.
    for (int i = 0; i < 2; ++i) {
        Scanner::Token* end = s2.next();
        EXPECT_TRUE(end->isEnd());
        delete end;
    }
    EXPECT_EQ(s2.firstToken(), nullptr);
    EXPECT_EQ(s2.lastToken(), nullptr);
}

TEST(Scanner, KeptTokens) {
    KwKestoTest::CodesInput input("G1 X2");
    ZelScanner scanner(input, true);
    Scanner::Token* g = scanner.next();
    Scanner::Token* one = scanner.next();
    EXPECT_EQ(g->prevToken, nullptr);
    EXPECT_EQ(g->nextToken, one);
    EXPECT_EQ(one->prevToken, g);
    EXPECT_EQ(scanner.firstToken(), g);
    EXPECT_EQ(scanner.lastToken(), one);
    // Ends the use of g and one, but not the reading: the next token is X, and it starts a new
    // list without a predecessor.
    scanner.clearTokens();
    EXPECT_EQ(scanner.firstToken(), nullptr);
    Scanner::Token* x = scanner.next();
    EXPECT_EQ(x->text, "X");
    EXPECT_EQ(x->prevToken, nullptr);
    EXPECT_EQ(scanner.firstToken(), x);
    // Forgotten tokens belong to their holder.
    scanner.forgetTokens();
    EXPECT_EQ(scanner.lastToken(), nullptr);
    // Allowed because the list has let go of x; a token still in the list must not be deleted
    // here.
    delete x;
}

TEST(Scanner, Ranges) {
    KwKestoTest::CodesInput input("G1 X2\n!y:='a\nb';\n{\n  c }");
    ZelScanner scanner(input, true);
    std::vector<std::string> ranges;
    // The end token stops the loop and is not recorded. Tokens stay with the scanner, so none is
    // deleted.
    for (Scanner::Token* t = scanner.next(); !t->isEnd(); t = scanner.next())
        ranges.push_back(t->text + " " + KwKestoTest::rangeText(t->range));
    EXPECT_EQ(ranges, (V{"G 1.1-1.2", "1 1.2-1.3", "X 1.4-1.5", "2 1.5-1.6", "\n 1.6-2.1", "y 2.2-2.3", ":= 2.3-2.5",
                         "'a\nb' 2.5-3.3", "; 3.3-3.4", "c 5.3-5.4"}));
}

TEST(Scanner, KindNames) {
    KwKestoTest::CodesInput input("");
    ZelScanner scanner(input, true);
    // Kinds run from 0 to 186, the last being <invalid>. The numbers below are fixed kind numbers,
    // so renumbering the kinds breaks these checks.
    EXPECT_EQ(scanner.kindCount(), 187u);
    EXPECT_STREQ(scanner.kindName(2), "<end>");
    // A kind has two texts: the name that error messages print and the spelling in source text.
    // They can differ, as here, and a kind without a fixed spelling, such as an identifier, has a
    // null one.
    EXPECT_STREQ(tokenKindName(39), "'&'");
    EXPECT_STREQ(tokenKindSpelling(39), "AND");
    EXPECT_EQ(tokenKindSpelling(174), nullptr);
    EXPECT_STREQ(scanner.emptyText(), "");
    // The kinds a program may begin with, as a syntax error lists them.
    std::string list;
    for (uint32_t k : {5,   12,  13,  17,  31,  39,  53,  57,  59,  61,  86,  89,  92,  95,  97,  98,  100, 102,
                       103, 115, 117, 122, 128, 132, 134, 136, 142, 144, 150, 157, 164, 166, 169, 170, 174})
        list += (list.empty() ? "" : ", ") + std::string(tokenKindName(k));
    EXPECT_EQ(list, "<newline>, '/', <G-Code address letter>, '(', ';', '&', B, CASE, CLASS, CONTINUE, EXIT, FOR, "
                    "FUNCTION, 'GOTO', I, IF, INTERFACE, L, 'LABEL', MOD, NAMESPACE, OR, Q, REF, REPEAT, RETURN, "
                    "SUPER, THIS, TYPE, VAR, W, WHILE, X, XOR, <identifier>");
    struct Row {
        uint32_t kind;
        const char* name;
        const char* spelling;
    };
    // Kinds 8 and 35 print alike because G-code and Structured Text each have their own equals
    // sign.
    for (Row r : std::initializer_list<Row>{{0, "<void>", nullptr},
                                            {8, "'='", "="},
                                            {29, "':='", ":="},
                                            {35, "'='", "="},
                                            {40, "<any>", "ANY"},
                                            {49, "<any_string>", "ANY_STRING"},
                                            {131, "REAL", "REAL"},
                                            {133, "REF_TO", "REF_TO"},
                                            {173, "'_'", "_"},
                                            {186, "<invalid>", nullptr}}) {
        EXPECT_STREQ(tokenKindName(r.kind), r.name) << r.kind;
        // EXPECT_STREQ treats two null pointers as equal, which the rows without a spelling rely
        // on.
        EXPECT_STREQ(tokenKindSpelling(r.kind), r.spelling) << r.kind;
    }
    // Lookup ignores case but needs the whole word: one more letter makes it an identifier.
    EXPECT_EQ(keywordKind("lDaTe_And_TiMe"), static_cast<uint32_t>(tokKw_LDATE_AND_TIME));
    EXPECT_EQ(keywordKind("ldate_and_times"), static_cast<uint32_t>(tokIdentifier));
}
