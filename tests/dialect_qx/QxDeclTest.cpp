// Declarations of the dialect: variable blocks (where and how variables
// are placed, flags and access classes, shadowing, VAR_EXTERNAL, located
// declarations), types and initial values, functions and their frames, and
// the program level (initialisation before the body, no Program after an
// error, long programs).
#include <gtest/gtest.h>

#include "QxProgramRun.h"
#include "dialect_qx/ZelQxParser.h"
#include "dialect_qx/ZelQxScanner.h"
#include "frontend/Program.h"
#include "functions/FunctionUser.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeString.h"
#include "model/TypeSubrange.h"
#include "vm/StackTypes.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Scanner and parser of one translation without linking, kept alive so a
// test can look into the Program's scopes.
class QxTranslation {
public:
    explicit QxTranslation(const std::string& source) : input_(source, "t.zelqx"), scanner_(input_) {
        initTypeSystem();
        try {
            parser.parse(scanner_, ZelQxParser::programStartState);
        } catch (const ExceptionKesto& e) {
            error = e.what();
        }
    }
    Variable* variable(const std::string& name) const { return parser.program()->variables->lookup(name); }
    Type* type(const std::string& name) const { return parser.program()->types->lookup(name); }
    FunctionUser* function(const std::string& name) const {
        return dynamic_cast<FunctionUser*>(parser.program()->functions->lookup(name));
    }

private:
    ScannerInputText input_;
    ZelQxScanner scanner_;

public:
    ZelQxParser parser;
    std::string error;
};

TEST(QxDecl, FlagsAccessClassesAndOffsets) {
    QxTranslation t("{VAR a, b : INT; END_VAR VAR CONSTANT PUBLIC k : INT := 3; END_VAR VAR RETAIN r : INT; END_VAR\n"
                    "VAR NON_RETAIN n : INT; END_VAR VAR PRIVATE q2 : LREAL; END_VAR\n"
                    "VAR e1, e2 : BOOL R_EDGE; f1 : BOOL F_EDGE; END_VAR VAR CONSTANT c : BOOL R_EDGE; END_VAR}\n");
    ASSERT_EQ(t.error, "");
    struct Expect {
        const char* name;
        uint64_t flags;
        uint32_t access;
        uint64_t offset;
    } expected[] = {
        {"a", 0, accessInternal, 1},       {"b", 0, accessInternal, 2},       {"k", 1, accessPublic, 3},
        {"r", 2, accessInternal, 4},       {"n", 4, accessInternal, 5},       {"q2", 0, accessPrivate, 6},
        {"e1", 0x400, accessInternal, 7},  {"e2", 0x400, accessInternal, 8}, {"f1", 0x800, accessInternal, 9},
        {"c", 0x401, accessInternal, 10},
    };
    for (const Expect& e : expected) {
        Variable* v = t.variable(e.name);
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_EQ(v->flags(), e.flags) << e.name;
        EXPECT_EQ(v->access(), e.access) << e.name;
        EXPECT_EQ(v->offset(), e.offset) << e.name;
        EXPECT_EQ(v->memory(), t.parser.program()->memory) << e.name;
    }
    EXPECT_EQ(t.variable("e1")->type(), boolType);
    // CONSTANT's initial value rides on a copy of INT.
    EXPECT_NE(t.variable("k")->type(), intType);
    EXPECT_EQ(t.variable("a")->type(), intType);
}

TEST(QxDecl, InitialisationComesBeforeTheBodyAndLaterDeclarationsShadow) {
    QxProgramRun run;
    // x is declared after the first statement and still initialised before
    // it; the second a shadows the first for what follows it only.
    ASSERT_TRUE(run.compileAndRun("{VAR a : INT := 1; END_VAR VAR y : INT; END_VAR\n"
                                  "y := a;\n"
                                  "VAR x : INT := 7; a : LREAL := 2.5; END_VAR\n"
                                  "}\nX=y Y=x Z=a\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=1 y=7 z=2.5"}));
    EXPECT_EQ(run.machine.load<st::S16>(1), 1);

    // A name used before its declaration is undeclared.
    EXPECT_EQ(qxCompileError("{y := 1; VAR y : INT; END_VAR}\n"), "?: Undeclared variable or enumeration value 'y'.");
    // The same name twice in one list fails, the case folded first.
    EXPECT_EQ(qxCompileError("{VAR a, A : INT; END_VAR}\n"), "?: Multiple declarations of 'a' in scope.");
}

TEST(QxDecl, DeclarationsOnlyInitialiseAndEndAfterAnError) {
    // The program's code: start, the initialisation of a (the INT literal
    // 5, its conversion, the address, the store), the empty body.
    QxProgramRun run;
    ASSERT_TRUE(run.compile("{VAR a : INT := 5; END_VAR TYPE t : INT; END_TYPE}\n")) << run.error;
    EXPECT_EQ(run.listing(), "Label\nConstLiti 5\nCastLitiInt \nConstLint 1\nSt 1\nLabel\nJump Label\nLabel\nLabel\nHalt\n");

    // No Program after a semantic error.
    QxTranslation t("{VAR a : INT; END_VAR VAR b : nosuchtype; END_VAR}\n");
    EXPECT_EQ(t.error, "?: Undeclared Identifier 'nosuchtype'");
    EXPECT_EQ(t.parser.program(), nullptr);
}

TEST(QxDecl, TypesAndInitialValues) {
    QxTranslation t("{TYPE myint : INT; t5 : INT := 5; e : (a, b := 10, c); sr : INT(-2..7);\n"
                    "   pt : STRUCT x : INT := 1; y : LREAL; END_STRUCT; END_TYPE\n"
                    "VAR mi : myint; i : INT; s1 : STRING; s2 : STRING[255]; s3 : WSTRING[10];\n"
                    "   arr : ARRAY[1..3, 0..1] OF INT; p : REF_TO INT; END_VAR}\n");
    ASSERT_EQ(t.error, "");
    // A named type is the type itself; an initial value makes a copy.
    EXPECT_EQ(t.type("myint"), intType);
    EXPECT_NE(t.type("t5"), intType);
    EXPECT_EQ(t.variable("mi")->type(), t.variable("i")->type());
    auto* e = dynamic_cast<TypeEnum*>(t.type("e"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->findValue("a")->value(), 0);
    EXPECT_EQ(e->findValue("b")->value(), 10);
    EXPECT_EQ(e->findValue("c")->value(), 1);
    auto* sr = dynamic_cast<TypeSubrange*>(t.type("sr"));
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->lo(), -2);
    EXPECT_EQ(sr->hi(), 7);
    EXPECT_NE(t.variable("s1")->type(), t.variable("s2")->type());
    EXPECT_EQ(dynamic_cast<TypeString*>(t.variable("s2")->type())->capacity(), 255);
    EXPECT_EQ(dynamic_cast<TypeWstring*>(t.variable("s3")->type())->capacity(), 10);
    auto* arr = dynamic_cast<TypeArray*>(t.variable("arr")->type());
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->dimensions().size(), 2u);
    EXPECT_EQ(arr->dimensions()[0].lo, 1);
    EXPECT_EQ(arr->dimensions()[0].hi, 3);
    EXPECT_EQ(arr->dimensions()[1].lo, 0);
    EXPECT_EQ(arr->dimensions()[1].hi, 1);
    // REF_TO makes a pointer of its own, not INT's cached one.
    EXPECT_NE(t.variable("p")->type(), intType->pointerType());
}

TEST(QxDecl, InitialValuesRun) {
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun(
        "{TYPE t5 : INT := 5; pt : STRUCT x : INT := 1; y : LREAL; END_STRUCT; e : (red, green := 4); END_TYPE\n"
        "VAR a : t5; b : INT; p : pt := (y := 2.5); c : e := e#green;\n"
        "   r1 : ARRAY[1..3] OF INT := [2(7), 1]; r2 : ARRAY[1..3] OF INT := [0(7), 1, 2, 3];\n"
        "   r3 : ARRAY[1..3] OF INT := [1, 2]; r4 : ARRAY[1..2] OF t5 := [9]; r5 : ARRAY[1..2] OF INT := [2(), 6];\n"
        "   r6 : ARRAY[1..2] OF INT := [1000000000(4)];\n"
        "END_VAR}\n"
        "X=a Y=b Z{p.x} A{p.y} B{r1[1]} C{r1[2]} D{r1[3]} E{r2[1]} F{r2[3]} G{r3[3]} H{r4[1]} I{r4[2]} J{r5[1]}\n"
        "K{r6[1]} U{r6[2]}\n"))
        << run.error;
    // n() gives no value: r5 starts with 6. A count far beyond the elements
    // is cut, not spelled out.
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=5 y=0 z=1 a=2.5 b=7 c=7 d=1 e=1 f=3 g=0 h=9 i=5 j=6",
                                                      "k=4 u=4"}));
}

TEST(QxDecl, DeclarationErrors) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{TYPE e2 : (x, X); END_TYPE}\n", "?: Enumeration-value 'x' declared twice."},
        {"{TYPE st : STRUCT a : INT; a : INT; END_STRUCT; END_TYPE}\n", "?: Member 'a' declared twice in structure"},
        {"{TYPE st : STRUCT a : INT; END_STRUCT; END_TYPE VAR v : st := (a := 1, a := 2); END_VAR}\n",
         "?: Multiple definitions of member 'a' in initialization of structure 'Struct (a:int)'"},
        {"{TYPE st : STRUCT a : INT; END_STRUCT; END_TYPE VAR v : st := (b := 1); END_VAR}\n",
         "?: Undeclared member 'b'."},
        {"{VAR v : INT := [1, 2]; END_VAR}\n", "?: Expected array-type, but 'int' is given."},
        {"{VAR v : INT := (a := 1); END_VAR}\n", "?: Expected class- or struct-type, but 'int' is given."},
        {"{VAR v : later; END_VAR TYPE later : INT; END_TYPE}\n", "?: Undeclared Identifier 'later'"},
        // Which of two faults is reported: a range's upper bound, an array's
        // last range and an array value's last part are translated first;
        // structure members in source order.
        {"{TYPE r : INT(lo1..hi1); END_TYPE}\n", "?: Undeclared variable or enumeration value 'hi1'."},
        {"{VAR a : ARRAY[a1..1, b1..2] OF INT; END_VAR}\n", "?: Undeclared variable or enumeration value 'b1'."},
        {"{VAR a : ARRAY[1..2] OF INT := [x1, 2(y1)]; END_VAR}\n",
         "?: Undeclared variable or enumeration value 'y1'."},
        {"{TYPE st : STRUCT a : INT; b : INT; END_STRUCT; END_TYPE VAR v : st := (b := x1, a := y1); END_VAR}\n",
         "?: Undeclared variable or enumeration value 'x1'."},
        // Located declarations ask for storage the model does not have.
        {"{VAR x AT %I 1 : BOOL; END_VAR}\n", "?: Variable 'x' has no storage."},
        {"{VAR AT %Q W 4 : WORD; END_VAR}\n", "?: Variable '%QW4' has no storage."},
        // AT %I* declares nothing.
        {"{VAR x AT %I* : BOOL; END_VAR x := TRUE;}\n", "?: Undeclared variable or enumeration value 'x'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

TEST(QxDecl, FunctionFrames) {
    QxTranslation t("{FUNCTION f : INT VAR_INPUT a, b : INT; END_VAR VAR l : INT; END_VAR VAR_TEMP tt : INT; END_VAR\n"
                    "  f := a + b; END_FUNCTION\n"
                    "FUNCTION g VAR_INPUT a, b : INT; x : BOOL R_EDGE; END_VAR VAR_IN_OUT io : INT; END_VAR\n"
                    "  VAR_OUTPUT o : INT; END_VAR o := a; END_FUNCTION}\n");
    ASSERT_EQ(t.error, "");
    FunctionUser* f = t.function("f");
    ASSERT_NE(f, nullptr);
    struct Expect {
        const char* name;
        uint64_t offset;
        uint64_t flags;
        uint32_t access;
    };
    auto check = [](FunctionUser* function, std::vector<Expect> expected) {
        for (const Expect& e : expected) {
            Variable* v = function->scope()->lookup(e.name);
            ASSERT_NE(v, nullptr) << e.name;
            EXPECT_EQ(v->offset(), e.offset) << e.name;
            EXPECT_EQ(v->flags(), e.flags) << e.name;
            EXPECT_EQ(v->access(), e.access) << e.name;
        }
    };
    check(f, {{"f", 0, 0x1000, accessNone},
              {"a", 1, 0x10, accessNone},
              {"b", 2, 0x10, accessNone},
              {"l", 0, 0, accessPrivate},
              {"tt", 1, 0x100, accessNone}});
    EXPECT_EQ(f->scope()->lookup("l")->memory(), f->locals());
    // Without result type the result variable takes no word.
    check(t.function("g"), {{"g", 0, 0x1000, accessNone},
                            {"a", 0, 0x10, accessNone},
                            {"x", 2, 0x410, accessNone},
                            {"io", 3, 0x40, accessNone},
                            {"o", 4, 0x20, accessNone}});
    EXPECT_EQ(t.function("g")->scope()->lookup("g")->type(), voidType);
}

TEST(QxDecl, FunctionsRunAndSeeWhatWasDeclaredBefore) {
    QxProgramRun run;
    // VAR_EXTERNAL reaches a program-level variable; locals start afresh at
    // every call; the second f replaces the first for the calls after it.
    ASSERT_TRUE(run.compileAndRun(
        "{VAR g : INT := 4; END_VAR VAR CONSTANT k : INT := 9; END_VAR\n"
        "FUNCTION f : INT f := 1; END_FUNCTION VAR r1 : INT; END_VAR r1 := f();\n"
        "FUNCTION f : INT VAR_EXTERNAL g : INT; END_VAR VAR_EXTERNAL CONSTANT k : INT; END_VAR\n"
        "  VAR l : INT := 2; END_VAR VAR_TEMP tt : INT; END_VAR\n"
        "  tt := tt + 1; f := g * l + k + tt; g := g + 1; l := 100; RETURN; f := 0; END_FUNCTION\n"
        "VAR r2, r3 : INT; END_VAR r2 := f(); r3 := f();}\n"
        "X=r1 Y=r2 Z=r3 A=g\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=1 y=18 z=20 a=6"}));

    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{FUNCTION f : INT f := f(); END_FUNCTION}\n", "?: Undeclared Identifier 'f'"},
        {"{VAR g : INT; END_VAR FUNCTION f : INT f := g; END_FUNCTION}\n",
         "?: Undeclared variable or enumeration value 'g'."},
        {"{VAR g : REAL; END_VAR FUNCTION f : INT VAR_EXTERNAL g : INT; END_VAR f := 1; END_FUNCTION}\n",
         "?: Type of referenced variable ('real') does not match type of alias ('int')"},
        {"{VAR CONSTANT g : INT := 1; END_VAR FUNCTION f : INT VAR_EXTERNAL g : INT; END_VAR f := 1; END_FUNCTION}\n",
         "?: Referenced variable is constant, but alias is not"},
        {"{FUNCTION f : INT VAR_EXTERNAL g : INT; END_VAR f := 1; END_FUNCTION VAR g : INT; END_VAR}\n",
         "?: Undeclared Identifier 'g'"},
        {"{FUNCTION f : later f := 1; END_FUNCTION}\n", "?: Undeclared Identifier 'later'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

TEST(QxDecl, FunctionCodeListing) {
    // A function with one local: the body reserves and initialises it, then
    // the statements and the exit label; the function code follows the
    // program body.
    QxProgramRun run;
    ASSERT_TRUE(run.compile("{FUNCTION f : INT VAR l : INT := 3; END_VAR f := l; END_FUNCTION}\n")) << run.error;
    const std::string listing = run.listing();
    EXPECT_NE(listing.find("Jump Label\nLabel\nLabel\nSpAdd 1\nConstLiti 3\nCastLitiInt \n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("St 1\nLabel\nReturn"), std::string::npos) << listing;
}

TEST(QxDecl, LongProgramsTranslateWithoutRecursion) {
    // The program is a left-recursive list as deep as it is long.
    std::string source;
    for (int i = 0; i < 100000; ++i)
        source += "X1\n";
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun(source)) << run.error;
    EXPECT_EQ(run.blocks().size(), 100000u);
    EXPECT_EQ(run.blocks().back(), "x=1");
}

} // namespace
