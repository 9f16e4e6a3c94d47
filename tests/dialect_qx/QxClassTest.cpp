// Classes, methods, interfaces and namespaces of the dialect: the two
// visits of a class's methods, what member blocks and method bodies see,
// the THIS slot, interface dispatch, the refusals of EXTENDS and
// IMPLEMENTS, and what a namespace lets out (nothing).
#include <gtest/gtest.h>

#include "QxProgramRun.h"

using namespace KwKestoTest;

namespace {

TEST(QxClass, ClassesAndInterfacesRun) {
    QxProgramRun run;
    ASSERT_TRUE(run.compileAndRun(
        "{INTERFACE IShape\n"
        "  METHOD area : LREAL END_METHOD\n"
        "  METHOD scale : LREAL VAR_INPUT f : LREAL; END_VAR END_METHOD\n"
        "END_INTERFACE\n"
        "CLASS ABSTRACT Base IMPLEMENTS IShape\n"
        "  VAR PUBLIC w : LREAL := 2.0; END_VAR\n"
        "  METHOD PUBLIC scale : LREAL VAR_INPUT f : LREAL; END_VAR w := w * f; scale := w; END_METHOD\n"
        "  METHOD PUBLIC ABSTRACT area : LREAL ; END_METHOD\n"
        "END_CLASS\n"
        "CLASS Sq EXTENDS Base\n"
        "  VAR cnt : INT; END_VAR\n"
        "  METHOD PUBLIC OVERRIDE area : LREAL cnt := cnt + 1; area := w * w; END_METHOD\n"
        "  METHOD PUBLIC twice : LREAL twice := area() * 2.0 + THIS.cnt; END_METHOD\n"
        "END_CLASS\n"
        "VAR sq1 : Sq; i : IShape; a, b, c : LREAL; END_VAR\n"
        "i := sq1; a := sq1.area(); b := i.scale(3.0); c := sq1.twice();}\n"
        "X{a} Y{b} Z{c} A{sq1.w}\n"))
        << run.error;
    // twice: area() = 36 (cnt 2), 72 + 2.
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=4 y=6 z=74 a=6"}));
}

TEST(QxClass, MethodFramesAndScopes) {
    QxProgramRun run;
    // get reads x through THIS; the THIS word sits below the frame pointer
    // after the result (0) and the two inputs (1, 2).
    ASSERT_TRUE(run.compileAndRun("{CLASS c VAR x : INT := 5; END_VAR\n"
                                  "  METHOD PUBLIC get : INT get := x; END_METHOD\n"
                                  "  METHOD PUBLIC add : INT VAR_INPUT p, q : INT; END_VAR add := p + q + get(); END_METHOD\n"
                                  "END_CLASS\n"
                                  "VAR o : c; r1, r2 : INT; END_VAR r1 := o.get(); r2 := o.add(1, 2);}\n"
                                  "X{r1} Y{r2}\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=5 y=8"}));

    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        // Bodies see the methods before them only.
        {"{CLASS c METHOD PUBLIC first : INT first := later(); END_METHOD\n"
         "  METHOD PUBLIC later : INT later := 1; END_METHOD END_CLASS}\n",
         "?: Undeclared Identifier 'later'"},
        // The class's own name is declared after the class.
        {"{CLASS c METHOD PUBLIC mm : INT VAR y : c; END_VAR mm := 1; END_METHOD END_CLASS}\n",
         "?: Undeclared Identifier 'c'"},
        // Program-level variables are not seen inside methods.
        {"{VAR g : INT; END_VAR CLASS c METHOD PUBLIC mm : INT mm := g; END_METHOD END_CLASS}\n",
         "?: Undeclared variable or enumeration value 'g'."},
        {"{CLASS c VAR x, X : INT; END_VAR END_CLASS}\n", "?: Multiple declarations of 'x' in scope."},
        {"{INTERFACE ii METHOD mm : INT END_METHOD END_INTERFACE\n"
         "CLASS dd EXTENDS ii METHOD PUBLIC mm : INT mm := 1; END_METHOD END_CLASS}\n",
         "?: Expected class-type, but 'Interface ii ()' is given."},
        {"{CLASS c END_CLASS CLASS dd IMPLEMENTS c END_CLASS}\n",
         "?: Expected interface-type, but 'Class c ()' is given."},
        // Dotted names are looked up whole.
        {"{NAMESPACE ns CLASS c END_CLASS END_NAMESPACE CLASS dd EXTENDS ns.c END_CLASS}\n",
         "?: Undeclared Identifier 'ns.c'"},
        // IMPLEMENTS resolves in source order though it is visited from the end.
        {"{CLASS dd IMPLEMENTS One, Two END_CLASS}\n", "?: Undeclared Identifier 'one'"},
        {"{CLASS c VAR_EXTERNAL g : INT; END_VAR END_CLASS}\n", "?: Undeclared Identifier 'g'"},
        // The interface keeps its written name, the class is lower-cased.
        {"{INTERFACE IFoo METHOD mm : INT END_METHOD END_INTERFACE CLASS Kk IMPLEMENTS IFoo END_CLASS}\n",
         "?: Declaration of method 'mm' of interface 'IFoo' is missing in cl0ass 'kk'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

TEST(QxClass, ThisSlotListing) {
    // The method's THIS slot is word 3 of its parameters (result 0, inputs 1
    // and 2), just below the frame pointer: x := p loads p at the frame
    // pointer minus 3, then the object address at minus 1.
    QxProgramRun run;
    ASSERT_TRUE(run.compile("{CLASS c VAR x : INT; END_VAR\n"
                            "  METHOD PUBLIC mm : INT VAR_INPUT p, q : INT; END_VAR x := p; END_METHOD END_CLASS}\n"))
        << run.error;
    EXPECT_NE(run.listing().find("Fp\nConstLint -3\nAddLint \nLd 1\nFp\nConstLint -1\nAddLint \nLd 1\n"), std::string::npos) << run.listing();
}

TEST(QxClass, NamespacesLetNothingOut) {
    QxProgramRun run;
    // Functions inside a namespace are compiled all the same; USING of an
    // unknown path is accepted; a path is reused and INTERNAL changes nothing.
    ASSERT_TRUE(run.compileAndRun("{NAMESPACE a.b USING x.y, a;\n"
                                  "  FUNCTION f : INT f := 1; END_FUNCTION\n"
                                  "  NAMESPACE inner TYPE t : INT; END_TYPE END_NAMESPACE\n"
                                  "END_NAMESPACE\n"
                                  "NAMESPACE INTERNAL a CLASS k END_CLASS INTERFACE j END_INTERFACE END_NAMESPACE\n"
                                  "VAR f : INT := 2; END_VAR}\nX{f}\n"))
        << run.error;
    EXPECT_EQ(run.blocks(), (std::vector<std::string>{"x=2"}));
    EXPECT_NE(run.listing().find("ConstLiti 1\nCastLitiInt"), std::string::npos) << run.listing();

    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{NAMESPACE n FUNCTION f : INT f := 1; END_FUNCTION END_NAMESPACE VAR x : INT; END_VAR x := f();}\n",
         "?: Undeclared Identifier 'f'"},
        // Members do not see one another.
        {"{NAMESPACE n TYPE t : INT; END_TYPE FUNCTION g : t g := 0; END_FUNCTION END_NAMESPACE}\n",
         "?: Undeclared Identifier 't'"},
        {"{NAMESPACE n CLASS k END_CLASS END_NAMESPACE VAR v : k; END_VAR}\n", "?: Undeclared Identifier 'k'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxCompileError(c.source), c.error) << c.source;
}

} // namespace
