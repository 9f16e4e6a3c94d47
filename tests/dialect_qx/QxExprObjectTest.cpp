// Objects in the dialect's expressions: members with their access checks,
// method calls through objects, interfaces and pointers, SUPER and THIS,
// "?=" between class references, and their faults.
#include "QxProgramRun.h"

#include <gtest/gtest.h>

using namespace KwKestoTest;

namespace {

// The initial values give Base's area 2 * 3 = 6 and Derived's 6 + 3 = 9, so a result tells which
// of the two ran. The text leaves its opening brace unclosed; a test appends its statements and
// the closing one.
const char* const classes =
    "{INTERFACE IShape METHOD area : LREAL END_METHOD END_INTERFACE\n"
    "CLASS Base IMPLEMENTS IShape\n"
    "  VAR PUBLIC w : LREAL := 2; END_VAR VAR PRIVATE secret : LREAL := 1; END_VAR\n"
    "  VAR PROTECTED prot : LREAL := 3; END_VAR\n"
    "  METHOD PUBLIC area : LREAL area := w * THIS.prot; END_METHOD\n"
    "  METHOD PUBLIC scaled : LREAL VAR_INPUT k : LREAL; END_VAR scaled := area() * k + secret; END_METHOD\n"
    "END_CLASS\n"
    "CLASS Derived EXTENDS Base\n"
    "  METHOD PUBLIC OVERRIDE area : LREAL area := SUPER.area() + THIS.prot; END_METHOD\n"
    "END_CLASS\n"
    "FUNCTION make : Base ; END_FUNCTION\n"
    "VAR b : Base; dv : Derived; sh : IShape; p : REF_TO Base; pd : REF_TO Derived; END_VAR\n";

TEST(QxExprObject, MethodsMembersAndDispatch) {
    QxProgramRun run;
    // p is declared for Base but points at dv, so pd ?= p has a Derived object to take. b.w := 4
    // changes b alone; dv keeps w = 2, as B shows.
    ASSERT_TRUE(run.compileAndRun(std::string(classes) +
                                  "sh := dv; p := REF(dv); pd ?= p; b.w := 4;}\n"
                                  "X{b.area()} Y{dv.area()} Z{sh.area()} A{p^.area()} B{pd^.w} C{b.scaled(k := 2)}\n"))
        << run.error;
    // b gives 4 * 3 = 12, and scaled gives 12 * 2 + 1 = 25. The 9 through sh and p^ shows that the
    // object's class picks the method, not the declared type, which would give 6.
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=12 y=9 z=9 a=9 b=2 c=25"}));
}

// Two rows settle which fault is reported: b.go(zz) names the missing method although zz is
// undeclared too, while make().area(zz) names zz ahead of the invalid location that make().area()
// gives for a function result.
TEST(QxExprObject, FaultsAndTheirMessages) {
    struct Case {
        const char* statement;
        const char* error;
    } cases[] = {
        {"b.w := b.secret;",
         "?: Invalid access on private member 'secret' of class 'base'. Member is expected to be public."},
        {"b.w := b.prot;",
         "?: Invalid access on protected member 'prot' of class 'base'. Member is expected to be public."},
        {"b.w := b.x;", "?: Member 'x' does not exist in class 'base'"},
        {"b.w := sh.w;",
         "?: Invalid access on member 'w' of interface 'IShape'. Interfaces have no data members."},
        {"b.go(zz);", "?: Class 'base' does not declare method 'go'."},
        {"make().area(zz);", "?: Undeclared variable or enumeration value 'zz'."},
        {"make().area();", "?: Invalid location"},
        {"b.scaled(1, 2);",
         "?: Number of actual parameters (2) and number of formal parameters (1) do not match in non-formal "
         "function call."},
        {"sh ?= b.w;",
         "?: Invalid assignment attempt from type 'lreal' to 'Interface IShape ()'. Both must be class references or "
         "interfaces."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(std::string(classes) + c.statement + "}\n"), c.error) << c.statement;

    // Lone has no EXTENDS, so SUPER is already refused at compile time, even though go is a method
    // of Lone itself.
    EXPECT_EQ(qxCompileError("{CLASS Lone METHOD PUBLIC go : INT go := SUPER.go(); END_METHOD END_CLASS}\n"),
              "?: SUPER is used, but class does not have a baseclass");
}

} // namespace
