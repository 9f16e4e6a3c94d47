// TYPE and VAR declarations: every kind of type description and initial
// value, where and how variables are placed, the scope chains of types and
// variables, and the errors of declarations. Values are read from the
// machine's static data after the program ran; the first global variable
// lies at word 1.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "frontend/Program.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeString.h"
#include "model/TypeSubrange.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Feeds short programs as strings to the compiler and checks the outcome from several sides.
// Translation gives access to the declared types and variables by name, CompileRun and
// globalsAfterRun execute the program and read back the words its variables occupy, and
// compileError yields the message of a refused source. Variables take their words in the order of
// declaration, so inserting one into a test program moves the expected word of those behind it.
// The programs are compiled one after another against a type system that the fixture sets up once.
class TranslateDeclaration : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test.
    // Predefined types such as intType and realType are thus shared, which is why types can be
    // compared by pointer and why a default changed by one compilation would show in the next.
    static void SetUpTestSuite() { initTypeSystem(); }
};

// The words of the static data from word 1 on, after running the program.
std::vector<int64_t> globalsAfterRun(const std::string& source, size_t count) {
    CompileRun run;
    // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
    // function that returns a vector. The words are therefore read even after a failure, so the
    // caller may report mismatches as well.
    EXPECT_TRUE(run.compileAndRun(source)) << run.error;
    std::vector<int64_t> words;
    // Every word is read as a 64-bit integer, whatever the variable's type. An LREAL comes back as
    // its bit pattern, so callers compare it with the bit_cast of 2.0 and not with 2.
    for (size_t i = 1; i <= count; ++i)
        words.push_back(run.global<st::S64>(static_cast<int64_t>(i)));
    return words;
}

TEST_F(TranslateDeclaration, VariablesArePlacedInOrderWithTheirInitialValues) {
    CompileRun run;
    ASSERT_TRUE(run.compileAndRun("{VAR a, b : INT := -2; c : REAL := 1.5; dd : LREAL := INT#-5; END_VAR\n"
                                  "VAR e : TIME := T#1s; f : BOOL := TRUE; g : BYTE := 16#FF;"
                                  " dt1 : DT := DT#1970-01-02-00:00:00; c1 : CHAR := 'a';"
                                  " w1 : WCHAR := \"b\"; END_VAR}\n"
                                  "X=C Y=DD\n"))
        << run.error;
    // The initial value behind a name list goes to both names, and each has a word of its own.
    EXPECT_EQ(run.global<st::S16>(1), -2);
    EXPECT_EQ(run.global<st::S16>(2), -2);
    // 1.5 has an exact binary form, so the comparison needs no tolerance.
    EXPECT_EQ(run.global<st::F32>(3), 1.5f);
    EXPECT_EQ(run.global<st::F64>(4), -5.0);
    // Times count nanoseconds: one second is 1000000000.
    EXPECT_EQ(run.global<st::S64>(5), 1000000000);
    EXPECT_EQ(run.global<st::U1>(6), 1);
    EXPECT_EQ(run.global<st::U8>(7), 255);
    // DT counts nanoseconds from the start of 1970, so one day later is 86400 seconds times
    // 1000000000.
    EXPECT_EQ(run.global<st::S64>(8), 86400000000000);
    EXPECT_EQ(run.global<st::U8>(9), 'a');
    EXPECT_EQ(run.global<st::U16>(10), 'b');
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=1.5 y=-5 @3.1-4.1"}));
}

TEST_F(TranslateDeclaration, FlagsAccessClassesAndOffsets) {
    // Sections of different kinds follow each other so that the table can tell what each keyword
    // adds. The flags are bits that combine: CONSTANT gives 1 and R_EDGE 0x400, so c, which has
    // both, expects 0x401. PUBLIC and PRIVATE change the access class and leave the flags at 0.
    Translation t("{VAR a, b : INT; END_VAR VAR CONSTANT k : INT := 3; END_VAR VAR RETAIN r : INT; END_VAR\n"
                  "VAR NON_RETAIN n : INT; END_VAR VAR PUBLIC p : INT; END_VAR VAR PRIVATE q2 : LREAL; END_VAR\n"
                  "VAR e1, e2 : BOOL R_EDGE; f1 : BOOL F_EDGE; END_VAR VAR CONSTANT c : BOOL R_EDGE; END_VAR}\n");
    ASSERT_EQ(t.error, "");
    struct Expect {
        const char* name;
        uint64_t flags;
        uint32_t access;
        uint64_t offset;
    } expected[] = {
        {"a", 0, accessInternal, 1},  {"b", 0, accessInternal, 2},       {"k", 1, accessInternal, 3},
        {"r", 2, accessInternal, 4},  {"n", 4, accessInternal, 5},       {"p", 0, accessPublic, 6},
        {"q2", 0, accessPrivate, 7},  {"e1", 0x400, accessInternal, 8}, {"e2", 0x400, accessInternal, 9},
        {"f1", 0x800, accessInternal, 10}, {"c", 0x401, accessInternal, 11},
    };
    for (const Expect& e : expected) {
        Variable* v = t.variable(e.name);
        // The ASSERT ends the test when a name is not found, before the null pointer would be
        // dereferenced below.
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->flags(), e.flags) << e.name;
        EXPECT_EQ(v->access(), e.access) << e.name;
        // Offsets run on across the sections, from 1 for a to 11 for c. Neither the kind of
        // section nor a wider type such as LREAL takes more than one word.
        EXPECT_EQ(v->offset(), e.offset) << e.name;
        EXPECT_EQ(v->memory(), t.program()->memory) << e.name;
    }
    // The edge is recorded in the flags alone; the variable's type stays the plain BOOL.
    EXPECT_EQ(t.variable("e1")->type(), boolType);
}

TEST_F(TranslateDeclaration, LaterDeclarationsHideEarlierOnes) {
    CompileRun run;
    ASSERT_TRUE(run.compileAndRun("{VAR ab : INT := 1; END_VAR VAR ab : REAL := 2.5; END_VAR}\nX=AB\n"
                                  "{TYPE t : INT; t : REAL; END_TYPE VAR cd : t := 0.5; END_VAR}\nY=CD\n"))
        << run.error;
    EXPECT_EQ(run.global<st::S16>(1), 1); // the hidden variable keeps its storage
    // Both results need the later declaration: 2.5 is the REAL ab, and 0.5 would be refused as the
    // initial value of an INT, so cd must have found the second t.
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=2.5 @2.1-3.1", "y=0.5 @4.1-5.1"}));
    Translation t("{TYPE t : INT; t : REAL; u : t; END_TYPE}\n");
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.type("t"), realType);
    // u is declared behind both versions of t and takes the one nearest before it.
    EXPECT_EQ(t.type("u"), realType);
}

TEST_F(TranslateDeclaration, DeclaredTypesCarryTheirOwnInitialValues) {
    // MyInt starts at 5, INT keeps its default, in this compilation and the next.
    EXPECT_EQ(globalsAfterRun("{TYPE MyInt : INT := 5; END_TYPE VAR a : MyInt; b : INT; END_VAR}\n", 2),
              (std::vector<int64_t>{5, 0}));
    // A separate compilation over the same type system: a 5 here would mean that MyInt had written
    // its initial value into the shared INT.
    EXPECT_EQ(globalsAfterRun("{VAR b : INT; END_VAR}\n", 1), (std::vector<int64_t>{0}));
    // The initial value may name the type being declared.
    EXPECT_EQ(globalsAfterRun("{TYPE Color : (Red, Green) := Color#Green; END_TYPE VAR c : Color; END_VAR}\n", 1),
              (std::vector<int64_t>{1}));
}

TEST_F(TranslateDeclaration, EnumerationsWithImplicitAndExplicitValues) {
    // In e the counter gives X 0, skips Ya with its explicit 10 and gives Z 1. In f the explicit
    // values refer to names declared earlier in the same list: q is p + 1 = 1, and s2 is r + 1 =
    // 17.
    Translation t("{TYPE e : (X, Ya := 10, Z); f : (p, q := p + 1, r := 16#10, s2 := r + 1); END_TYPE\n"
                  "VAR v : e := z; w : f := s2; END_VAR}\n");
    ASSERT_EQ(t.error, "");
    TypeEnum* e = t.type("e")->asEnum();
    // The lookup uses lower case although the source writes X, Ya and Z, because names are kept in
    // lower case.
    EXPECT_EQ(e->findValue("x")->value(), 0);
    EXPECT_EQ(e->findValue("ya")->value(), 10);
    EXPECT_EQ(e->findValue("z")->value(), 1); // an explicit value does not move the counter
    TypeEnum* f = t.type("f")->asEnum();
    EXPECT_EQ(f->findValue("q")->value(), 1);
    EXPECT_EQ(f->findValue("r")->value(), 16);
    EXPECT_EQ(f->findValue("s2")->value(), 17);
    EXPECT_EQ(globalsAfterRun("{TYPE e : (X, Ya := 10, Z); END_TYPE VAR v : e := z; w : e := ya; END_VAR}\n", 2),
              (std::vector<int64_t>{1, 10}));
}

TEST_F(TranslateDeclaration, StringsSubrangesAndReferences) {
    Translation t("{TYPE s10 : STRING[10]; w2 : WSTRING[5]; s1 : STRING; s2 : STRING; sub : INT(-5..2 * 4); "
                  "pr : REF_TO INT; END_TYPE}\n");
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.type("s10")->asString()->capacity(), 10);
    EXPECT_EQ(t.type("w2")->asWstring()->capacity(), 5);
    // A STRING without a length gets the capacity 255, which also sets the size of e in the
    // program below.
    EXPECT_EQ(t.type("s1")->asString()->capacity(), 255);
    EXPECT_NE(t.type("s1"), t.type("s2")); // each STRING is a type of its own
    TypeSubrange* sub = t.type("sub")->asSubrange();
    EXPECT_EQ(sub->lo(), -5);
    // The bound is a constant expression, evaluated during translation: 2 * 4 = 8.
    EXPECT_EQ(sub->hi(), 8);
    EXPECT_EQ(sub->base(), intType);
    EXPECT_EQ(t.type("pr")->asPointer()->pointee(), intType);

    CompileRun run;
    // The expected words follow from capacity plus one for each string: v fills 1 to 6, e 7 to 262
    // and x 263 to 266. That leaves 267 for r and 268 for p. Changing a capacity moves everything
    // behind it.
    ASSERT_TRUE(run.compileAndRun("{VAR v : STRING[5] := 'abc'; e : STRING := ''; x : STRING[3] := STRING#'q';"
                                  " r : INT(1..5) := 3; p : REF_TO INT := REF(r); END_VAR}\n"))
        << run.error;
    // STRING[5] is 5 character words and a length word.
    EXPECT_EQ(run.global<st::U8>(1), 'a');
    EXPECT_EQ(run.global<st::U8>(3), 'c');
    EXPECT_EQ(run.global<st::S64>(6), 3);
    EXPECT_EQ(run.global<st::S64>(7 + 255), 0);
    EXPECT_EQ(run.global<st::U8>(263), 'q');
    // The length word counts the characters in use, so it is 1 for 'q' in a string with room for
    // 3.
    EXPECT_EQ(run.global<st::S64>(266), 1);
    EXPECT_EQ(run.global<st::S16>(267), 3);
    EXPECT_EQ(run.global<st::S64>(268), 267); // p holds r's address
}

TEST_F(TranslateDeclaration, ArrayInitialisersAndTheirWarnings) {
    // The length of words decides how many words are read, starting at word 1. Some cases declare
    // b := 9 right behind the array: were the fourth value of [1, 2, 3, 4] stored, it would
    // replace that 9 in word 4.
    struct Case {
        const char* source;
        std::vector<int64_t> words;
        bool warns;
    } cases[] = {
        {"{VAR a : ARRAY[0..2] OF INT := [2(7), 1]; END_VAR}\n", {7, 7, 1}, false},
        {"{VAR a : ARRAY[0..2] OF INT := [3()]; END_VAR}\n", {0, 0, 0}, false},
        {"{TYPE e : INT := 4; END_TYPE VAR a : ARRAY[0..2] OF e := [1, 2()]; END_VAR}\n", {1, 4, 4}, false},
        {"{VAR a : ARRAY[0..2] OF INT := [1, 2]; END_VAR}\n", {1, 2, 0}, true},
        {"{VAR a : ARRAY[0..2] OF INT := [1, 2, 3, 4]; b : INT := 9; END_VAR}\n", {1, 2, 3, 9}, true},
        {"{VAR a : ARRAY[1..2, 0..2] OF INT := [1, 2, 3, 4, 5, 6]; END_VAR}\n", {1, 2, 3, 4, 5, 6}, false},
        // Repetition counts past the element count repeat only what is kept.
        {"{VAR a : ARRAY[0..2] OF INT := [1000000000(5)]; b : INT := 9; END_VAR}\n", {5, 5, 5, 9}, true},
        // 4294967295 evaluates as DINT -1: no values, counted as none.
        {"{VAR a : ARRAY[0..1] OF INT := [4294967295(5), 6, 7]; END_VAR}\n", {6, 7}, false},
        {"{TYPE p : STRUCT x : INT; y : INT := 8; END_STRUCT; END_TYPE\n"
         "VAR a : ARRAY[0..1] OF p := [(x := 1), (y := 2)]; END_VAR}\n",
         {1, 8, 0, 2},
         false},
    };
    for (const Case& c : cases) {
        // Made anew in each round and before the program is compiled, so that a warning is counted
        // for the case that caused it.
        LogCapture warnings({logWarning});
        EXPECT_EQ(globalsAfterRun(c.source, c.words.size()), c.words) << c.source;
        // The whole list is compared, so a second warning fails the case just as a missing one
        // does.
        EXPECT_EQ(warnings.lines(), c.warns ? std::vector<std::string>{"[warning] Size of array does not match "
                                                                       "initialization"}
                                            : std::vector<std::string>{})
            << c.source;
    }
    Translation t("{TYPE a : ARRAY[1..3, 0..4] OF INT; END_TYPE}\n");
    // The element count is the product of the dimensions: 3 times 5.
    EXPECT_EQ(t.type("a")->asArray()->elementCount(), 15u);
}

TEST_F(TranslateDeclaration, StructuresAndTheirInitialisers) {
    // Omitted members take their type's initial or default value; nested
    // structures are structures of their own.
    EXPECT_EQ(globalsAfterRun("{VAR v : STRUCT x : INT := 3; y : LREAL; z : STRUCT u : INT := 4; END_STRUCT; "
                              "END_STRUCT := (y := 2); END_VAR}\n",
                              3),
              (std::vector<int64_t>{3, std::bit_cast<int64_t>(2.0), 4}));
    // A variable's own initialiser replaces that of its type and is not merged with it. a has none
    // and takes p's (y := 5), giving 0 and 5. b sets x to 1, and its y falls back to the member's
    // 8, not to the 5.
    EXPECT_EQ(globalsAfterRun("{TYPE p : STRUCT x : INT; y : INT := 8; END_STRUCT := (y := 5); END_TYPE\n"
                              "VAR a : p; b : p := (x := 1); END_VAR}\n",
                              4),
              (std::vector<int64_t>{0, 5, 1, 8}));
}

TEST_F(TranslateDeclaration, LocatedDeclarationsDeclareNothing) {
    CompileRun run;
    // Three located forms stand between a and b: two with a name and one without. If one of them
    // took a word, b would no longer lie at word 2.
    ASSERT_TRUE(run.compileAndRun("{VAR a : INT := 1; yy AT %I* : BOOL; zz AT %I X 1 . 2 : BOOL; AT %Q W 4 : INT; "
                                  "b : INT := 2; END_VAR}\n"))
        << run.error;
    EXPECT_EQ(run.global<st::S16>(2), 2);
    // The name is not entered either, so using it fails like any unknown name.
    EXPECT_EQ(compileError("{VAR yy AT %M* : BOOL; END_VAR}\nX=YY\n"),
              "?: Undeclared variable or enumeration value 'yy'.");
}

TEST_F(TranslateDeclaration, Errors) {
    // The prefix "?:" stands for an error without a location. The last case has one: the scanner
    // ends the number at 16#1, so the parser meets G as a token of its own at column 21, and the
    // end column 22 is exclusive.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{VAR a, A : INT; END_VAR}", "?: Multiple declarations of 'a' in scope."},
        {"{VAR x : Foo; END_VAR}", "?: Undeclared Identifier 'foo'"},
        {"{TYPE e : (X, x); END_TYPE}", "?: Enumeration-value 'x' declared twice."},
        {"{VAR c : (Red, Green) := Green; END_VAR}", "?: Undeclared variable or enumeration value 'green'."},
        {"{TYPE st : STRUCT a : INT; A : REAL; END_STRUCT; END_TYPE}", "?: Member 'a' declared twice in structure"},
        {"{VAR a : ARRAY[0..1] OF INT := (x := 1); END_VAR}",
         "?: Expected class- or struct-type, but 'Array [0..1] of int' is given."},
        {"{VAR a : INT := [1]; END_VAR}", "?: Expected array-type, but 'int' is given."},
        {"{VAR v : STRUCT x : INT; END_STRUCT := (z := 1); END_VAR}", "?: Undeclared member 'z'."},
        {"{VAR v : STRUCT x : INT; END_STRUCT := (x := 1, X := 1); END_VAR}",
         "?: Multiple definitions of member 'x' in initialization of structure 'Struct (x:int)'"},
        {"{VAR a : INT := 1.5; END_VAR}", "?: Invalid implicit conversion from type '<real literal>' to 'int'."},
        {"{VAR a : INT := BYTE#16#FF; END_VAR}", "?: Invalid implicit conversion from type 'byte' to 'int'."},
        {"{VAR a : BOOL := BOOL#2; END_VAR}", "?: Invalid boolean literal"},
        {"{VAR a : STRING[0]; END_VAR}", "?: Invalid string capacity 0: a string holds at least 1 character."},
        {"{VAR a : ARRAY[2..1] OF INT; END_VAR}",
         "?: Invalid array dimension 2..1: the upper bound is below the lower bound."},
        {"{VAR a : INT := 16#1G; END_VAR}", "t.zel: 1.21-1.22: Unexpected 'G'. Expected '&', '*', '**', '+', "
                                             "'-', '/', ';', '<', '<=', '<>', '=', '>', '>=', '&', MOD, OR or XOR"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the printed source tells which one
    // failed.
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.source), c.error) << c.source;
}

} // namespace
