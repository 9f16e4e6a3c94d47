// Programs with functions, classes, interfaces and namespaces run through
// the built zel: the topics of runs/ with their expected output, the rules
// of these declarations with their exact first message, and the example.
#include <gtest/gtest.h>

#include <string>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

const std::string runsDir = std::string(KESTO_TEST_DIR) + "/frontend/runs";

struct Outcome {
    std::string out;
    // The text the machine stopped with; empty when it ran to its end.
    std::string error;
    int exitCode = -1;
};

// Runs the source as "t.zel" with no kernel.
Outcome runProgram(const std::string& source) {
    TempDir dir;
    // The bare file name returns in the machine's error text. The opening mark below and the
    // expected "t.zel: 4.7-4.16" both depend on it, so renaming the file means changing them too.
    fileWrite(dir.file("t.zel"), source);
    const ProcessResult r = zelRun({"nif=null", "file=t.zel", "searchpath=./"}, dir.path());
    Outcome outcome{r.out, "", r.exitCode};
    const std::string open = "Stackmachine t.zel error (", close = "). Stopping controller.";
    const size_t begin = r.err.find(open);
    // Without the opening mark the error stays empty whatever else stderr holds, so a failure of
    // another kind has to show in the output or the exit code.
    if (begin != std::string::npos) {
        // If the closing mark is absent, end is npos and the length computed below still exceeds
        // what remains, so substr takes everything up to the end of stderr.
        const size_t end = r.err.find(close, begin);
        outcome.error = r.err.substr(begin + open.size(), end - begin - open.size());
    }
    return outcome;
}

class ProgramRun : public ::testing::TestWithParam<std::string> {};

// The expected file: the standard output, then "error " and the machine's
// error when it stopped with one, then "exit " and the exit code.
TEST_P(ProgramRun, GivesTheExpectedOutput) {
    const std::string base = runsDir + "/" + GetParam();
    const Outcome o = runProgram(fileRead(base + ".zel"));
    // Output, error and exit code are joined so that a single comparison covers them. Nothing is
    // inserted after the output: for a program that prints 3 without a newline and ends normally,
    // the expected file must hold "3exit 0" on one line.
    std::string transcript = o.out;
    if (!o.error.empty())
        transcript += "error " + o.error + "\n";
    transcript += "exit " + std::to_string(o.exitCode) + "\n";
    EXPECT_EQ(transcript, fileRead(base + ".expected"));
}

// The lambda makes the topic the suffix of the test name, where gtest would otherwise use a
// number. gtest requires these names to be unique and made of letters, digits and underscores, so
// topics must follow that.
INSTANTIATE_TEST_SUITE_P(Declarations, ProgramRun, ::testing::ValuesIn(caseTopics(runsDir)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

struct RuleCase {
    std::string source;
    // The first error, "?: " left out; empty when the program is accepted.
    std::string error;
};

// Runs each case as a program of its own, so declarations in one row are unknown to the next. An
// expected error must come with exit code 1, an empty one with exit code 0. The checks are
// non-fatal and print the source, so a failing row does not hide the following ones.
void expectRules(const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
        const Outcome o = runProgram("{\n" + c.source + "\n}\n");
        EXPECT_EQ(o.error, c.error.empty() ? c.error : "?: " + c.error) << c.source;
        EXPECT_EQ(o.exitCode, c.error.empty() ? 0 : 1) << c.source;
    }
}

// Names are resolved in the order of the text: a function cannot be called before its declaration
// or from its own body, and VAR_EXTERNAL does not find a variable declared after the function. A
// global is reached through VAR_EXTERNAL with the same type; naming it directly in the body is an
// error.
TEST(DeclarationRules, Functions) {
    // EXIT without a loop and RETURN at program level share a message because neither has a place
    // to jump to. An in-out parameter needs a location, so the constant 5 is refused. An
    // undeclared name is reported in lower case: NoSuch becomes 'nosuch'.
    expectRules({
        {"VAR x : INT; END_VAR x := later(); FUNCTION later : INT later := 1; END_FUNCTION",
         "Undeclared Identifier 'later'"},
        {"FUNCTION self : INT self := self(); END_FUNCTION", "Undeclared Identifier 'self'"},
        {"VAR v : INT; END_VAR FUNCTION f1 : INT f1 := v; END_FUNCTION",
         "Undeclared variable or enumeration value 'v'."},
        {"FUNCTION f1 : INT VAR_EXTERNAL late : INT; END_VAR f1 := late; END_FUNCTION VAR late : INT; END_VAR",
         "Undeclared Identifier 'late'"},
        {"VAR v : INT; END_VAR FUNCTION f1 VAR_EXTERNAL v : REAL; END_VAR ; END_FUNCTION",
         "Type of referenced variable ('int') does not match type of alias ('real')"},
        {"FUNCTION f1 : NoSuch ; END_FUNCTION", "Undeclared Identifier 'nosuch'"},
        {"FUNCTION f1 EXIT; END_FUNCTION", "Control-flow to undefined location."},
        {"RETURN;", "Control-flow to undefined location."},
        {"FUNCTION f1 VAR_INPUT a, a : INT; END_VAR ; END_FUNCTION", "Multiple declarations of 'a' in scope."},
        {"FUNCTION f1 VAR_IN_OUT io : INT; END_VAR ; END_FUNCTION f1(5);",
         "Invalid definition of inout variable in function call."},
        {"FUNCTION f1 VAR_OUTPUT o : INT; END_VAR ; END_FUNCTION f1(o := 5);",
         "Invalid definition of output variable in function call."},
        // Declared twice: both are accepted, the later one is called.
        {"FUNCTION f1 : INT f1 := 1; END_FUNCTION FUNCTION f1 : INT f1 := 2; END_FUNCTION", ""},
    });
}

const std::string shape = "INTERFACE IShape METHOD area : INT END_METHOD END_INTERFACE\n";

// The expected texts also fix the sequence of the checks. The last two rows both leave the
// abstract run undefined and declare yy twice. With act defined twice as well, the duplicate
// method is reported; without it, the abstract method is. The duplicate attribute comes after
// both.
TEST(DeclarationRules, ClassCompletionInItsOrder) {
    // Method names are compared without regard to case, so run and RUN clash. The signature covers
    // parameter names, so aa against bb is a mismatch although both are INT. It leaves out the
    // result type: LREAL in place of INT is accepted for a base class and for an interface. An
    // inherited method can fulfil an interface, as the INTERNAL area of base does.
    expectRules({
        {"CLASS cls METHOD PUBLIC run ; END_METHOD METHOD PUBLIC RUN ; END_METHOD END_CLASS",
         "Method 'run' defined twice in 'cls'"},
        {"CLASS FINAL base END_CLASS CLASS derived EXTENDS base END_CLASS",
         "Class 'base' id declared 'final' and can not be inherited by class 'derived'."},
        {"CLASS base METHOD PUBLIC run ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base METHOD PUBLIC run ; END_METHOD END_CLASS",
         "Method 'run' in class 'derived' overrides method of baseclass, but is not declared as overriding."},
        {"CLASS cls METHOD PUBLIC OVERRIDE run ; END_METHOD END_CLASS",
         "Method 'run' in class 'cls' is declared to override method, which is not declared in baseclass."},
        {"CLASS base METHOD PRIVATE run ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base METHOD PRIVATE OVERRIDE run ; END_METHOD END_CLASS",
         "Can not override private method 'run' in class 'derived'."},
        {"CLASS base METHOD PUBLIC run VAR_INPUT aa : INT; END_VAR ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base METHOD PUBLIC OVERRIDE run VAR_INPUT bb : INT; END_VAR ; END_METHOD END_CLASS",
         "Signature of method 'run' in class 'derived' differs from signature in baseclass."},
        {"CLASS base METHOD PUBLIC run : INT ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base METHOD PUBLIC OVERRIDE run : LREAL ; END_METHOD END_CLASS",
         ""},
        {"CLASS cls METHOD PUBLIC ABSTRACT run ; END_METHOD END_CLASS",
         "Method 'run' in class 'cls' is abstract, but the class itself is not abstract."},
        {"CLASS base METHOD PUBLIC run ; END_METHOD END_CLASS "
         "CLASS ABSTRACT derived EXTENDS base METHOD PUBLIC ABSTRACT OVERRIDE run ; END_METHOD END_CLASS",
         "Method 'run' in class 'derived' must not be abstract and overriding."},
        {"CLASS base METHOD PUBLIC run ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base METHOD PROTECTED OVERRIDE run ; END_METHOD END_CLASS",
         "Access specifier of method 'run' in class 'derived' differs from overridden method."},
        {"CLASS base METHOD PUBLIC FINAL run ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base METHOD PUBLIC OVERRIDE run ; END_METHOD END_CLASS",
         "Method 'run' is declared as 'final' in baseclass and can not be overridden in class 'derived'."},
        {"CLASS ABSTRACT base METHOD PUBLIC ABSTRACT run ; END_METHOD END_CLASS CLASS derived EXTENDS base END_CLASS",
         "Method 'run' of class 'base' is abstract, but not defined in non-abstract class 'derived'."},
        {"CLASS ABSTRACT cls METHOD PUBLIC run ; END_METHOD END_CLASS",
         "Class 'cls' is declared to be abstract, but does not contain any abstract method."},
        {"CLASS ABSTRACT base METHOD PUBLIC ABSTRACT run ; END_METHOD END_CLASS "
         "CLASS ABSTRACT derived EXTENDS base END_CLASS",
         ""},
        {shape + "CLASS cls IMPLEMENTS ishape END_CLASS",
         "Declaration of method 'area' of interface 'IShape' is missing in cl0ass 'cls'."},
        {shape + "CLASS cls IMPLEMENTS IShape METHOD PROTECTED area : INT ; END_METHOD END_CLASS",
         "Declaration of method 'area' of interface 'IShape' in class 'cls' must be declared 'public' or "
         "'internal'."},
        {shape + "CLASS cls IMPLEMENTS IShape METHOD PUBLIC area : LREAL ; END_METHOD END_CLASS", ""},
        {shape + "CLASS cls IMPLEMENTS IShape METHOD PUBLIC area VAR_INPUT kk : INT; END_VAR ; END_METHOD END_CLASS",
         "Signature of method 'area' in class 'cls' does not match declaration in interface 'IShape'"},
        {shape + "CLASS base METHOD INTERNAL area : INT ; END_METHOD END_CLASS "
                 "CLASS derived EXTENDS base IMPLEMENTS IShape END_CLASS",
         ""},
        {"CLASS cls VAR xx : INT; END_VAR VAR xx : REAL; END_VAR END_CLASS",
         "Attribute 'xx' already defined in class 'cls'"},
        {"CLASS base VAR xx : INT; END_VAR END_CLASS CLASS derived EXTENDS base VAR xx : INT; END_VAR END_CLASS",
         "Attribute 'xx' inherited from baseclass of 'derived'"},
        // Of several faults the one of the first check is reported.
        {"CLASS ABSTRACT base METHOD PUBLIC ABSTRACT run ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base VAR yy : INT; END_VAR VAR yy : INT; END_VAR METHOD PUBLIC act ; END_METHOD "
         "METHOD PUBLIC act ; END_METHOD END_CLASS",
         "Method 'act' defined twice in 'derived'"},
        {"CLASS ABSTRACT base METHOD PUBLIC ABSTRACT run ; END_METHOD END_CLASS "
         "CLASS derived EXTENDS base VAR yy : INT; END_VAR VAR yy : INT; END_VAR END_CLASS",
         "Method 'run' of class 'base' is abstract, but not defined in non-abstract class 'derived'."},
    });
}

// A class is not yet known inside its own methods, nor a method inside its own body or an earlier
// one. These rows therefore expect the same message as a name that does not exist.
TEST(DeclarationRules, NamesOfClassesAndInterfaces) {
    // The lookup of ns.Cls does not fall back to the class cls declared just before it. A method
    // repeated within one interface and a method repeating an inherited one have different
    // messages.
    expectRules({
        {"CLASS derived EXTENDS nobase END_CLASS", "Undeclared Identifier 'nobase'"},
        {"CLASS derived EXTENDS later END_CLASS CLASS later END_CLASS", "Undeclared Identifier 'later'"},
        {"CLASS cls END_CLASS CLASS derived EXTENDS ns.Cls END_CLASS", "Undeclared Identifier 'ns.cls'"},
        {shape + "CLASS derived EXTENDS IShape END_CLASS", "Expected class-type, but 'Interface IShape ()' is given."},
        {"CLASS cls END_CLASS CLASS derived IMPLEMENTS cls END_CLASS",
         "Expected interface-type, but 'Class cls ()' is given."},
        {"CLASS cls METHOD PUBLIC run VAR other : cls; END_VAR ; END_METHOD END_CLASS", "Undeclared Identifier 'cls'"},
        {"CLASS cls METHOD PUBLIC first : INT first := second(); END_METHOD "
         "METHOD PUBLIC second : INT second := 2; END_METHOD END_CLASS",
         "Undeclared Identifier 'second'"},
        {"CLASS cls METHOD PUBLIC first : INT first := first(); END_METHOD END_CLASS",
         "Undeclared Identifier 'first'"},
        {shape + "INTERFACE IBig EXTENDS IShape METHOD area : INT END_METHOD END_INTERFACE",
         "Invalid redeclaration of method 'area' in interface 'IBig'."},
        {"INTERFACE IOne METHOD run END_METHOD METHOD run END_METHOD END_INTERFACE",
         "Member 'run' declared twice in structure"},
        {"INTERFACE ITwo EXTENDS nothing END_INTERFACE", "Undeclared Identifier 'nothing'"},
    });
}

// What may be used depends on where the access stands: program code needs a public member, while a
// method of a derived class may also use protected ones through SUPER and THIS. The message names
// the required level accordingly.
TEST(DeclarationRules, UseOfObjects) {
    const std::string cls = "CLASS cls VAR PRIVATE hidden : INT; END_VAR VAR PUBLIC open : INT; END_VAR "
                            "METHOD PUBLIC sum : INT VAR_INPUT aa, bb : INT; END_VAR sum := aa + bb; END_METHOD "
                            "METHOD PRIVATE secret ; END_METHOD METHOD PROTECTED inner ; END_METHOD END_CLASS\n"
                            "VAR obj : cls; ii : INT; END_VAR\n";
    // A function result cannot stand in for an object variable: make() can neither have a method
    // called on it nor be assigned to an interface reference. Interface references do not convert
    // along EXTENDS, so an IBig is refused for an IShape. A base object cannot be copied into a
    // derived one, while objects of the same class can be copied.
    expectRules({
        {cls + "obj.nope();", "Class 'cls' does not declare method 'nope'."},
        {cls + "ii := obj.sum(1, 2, 3);",
         "Number of actual parameters (3) and number of formal parameters (2) do not match in non-formal function "
         "call."},
        {cls + "ii := obj.sum(aa := 1, zz := 2);", "Use of undeclared formal parameter 'zz' in formal call."},
        {cls + "ii := obj.hidden;",
         "Invalid access on private member 'hidden' of class 'cls'. Member is expected to be public."},
        {cls + "obj.secret();",
         "Invalid access on private member 'secret' of class 'cls'. Member is expected to be public."},
        {cls + "obj.inner();",
         "Invalid access on protected member 'inner' of class 'cls'. Member is expected to be public."},
        {cls + "CLASS derived EXTENDS cls METHOD PUBLIC run SUPER.inner(); THIS.inner(); END_METHOD END_CLASS", ""},
        {cls + "CLASS derived EXTENDS cls METHOD PUBLIC run SUPER.secret(); END_METHOD END_CLASS",
         "Invalid access on private member 'secret' of class 'cls'. Member is expected to be protected or public."},
        {cls + "ii := obj.nothere;", "Member 'nothere' does not exist in class 'cls'"},
        {"CLASS keeper VAR CONSTANT limit : INT := 3; END_VAR METHOD PUBLIC run limit := 4; END_METHOD END_CLASS",
         "Variable 'limit' is constant and can not be written."},
        {cls + "CLASS other METHOD PUBLIC run SUPER.sum(); END_METHOD END_CLASS",
         "SUPER is used, but class does not have a baseclass"},
        {cls + "FUNCTION make : cls ; END_FUNCTION ii := make().sum(1, 2);", "Invalid location"},
        {shape + "VAR shp : IShape; ii : INT; END_VAR ii := shp.xx;",
         "Invalid access on member 'xx' of interface 'IShape'. Interfaces have no data members."},
        {shape + "VAR shp : IShape; END_VAR shp.size();", "Class 'IShape' does not declare method 'size'."},
        {shape + cls + "VAR shp : IShape; END_VAR shp := obj;", "Class 'cls' does not implement interface 'IShape'"},
        {shape + "CLASS rect IMPLEMENTS IShape METHOD PUBLIC area : INT ; END_METHOD END_CLASS "
                 "FUNCTION make : rect ; END_FUNCTION VAR shp : IShape; END_VAR shp := make();",
         "Object can not be referenced"},
        {shape + "INTERFACE IBig EXTENDS IShape END_INTERFACE VAR shp : IShape; big : IBig; END_VAR shp := big;",
         "Invalid cast from 'Interface IBig ()' to 'Interface IShape ()'."},
        {shape + "VAR shp : IShape; big : REF_TO INT; END_VAR big ?= shp;",
         "Invalid assignment attempt from type 'Interface IShape ()' to 'ref_to int'. Both must be class references "
         "or interfaces."},
        {shape + "VAR shp : IShape; END_VAR VAR CONSTANT fixed : IShape; END_VAR fixed ?= shp;",
         "Variable 'fixed' is constant and can not be written."},
        {"CLASS base END_CLASS CLASS derived EXTENDS base END_CLASS VAR ob : base; od : derived; END_VAR od := ob;",
         "Invalid implicit conversion from type 'Class base ()' to 'Class derived ()'."},
        {"CLASS cls VAR PUBLIC xx : INT; END_VAR END_CLASS VAR one : cls := (xx := 1); two : cls; END_VAR two := one;",
         ""},
    });
}

// A function or class declared in a namespace is not found by its bare name from outside. The type
// tt is not found even by the function next to it.
TEST(DeclarationRules, Namespaces) {
    // In outer.f1() the part before the dot is looked up as a variable, hence the different
    // message in the last row.
    expectRules({
        {"NAMESPACE outer TYPE tt : INT; END_TYPE FUNCTION f1 : tt ; END_FUNCTION END_NAMESPACE",
         "Undeclared Identifier 'tt'"},
        {"NAMESPACE outer FUNCTION f1 : INT f1 := 1; END_FUNCTION END_NAMESPACE VAR ii : INT; END_VAR ii := f1();",
         "Undeclared Identifier 'f1'"},
        {"NAMESPACE outer CLASS cls END_CLASS END_NAMESPACE VAR obj : cls; END_VAR", "Undeclared Identifier 'cls'"},
        {"NAMESPACE outer FUNCTION f1 : INT f1 := 1; END_FUNCTION END_NAMESPACE VAR ii : INT; END_VAR "
         "ii := outer.f1();",
         "Undeclared variable or enumeration value 'outer'."},
    });
}

// A call through an interface reference that holds no object stops the
// machine at the call.
TEST(DeclarationRules, CallThroughTheNullReference) {
    const Outcome o = runProgram("{\n" + shape + "VAR sh : IShape; ii : INT; END_VAR\nii := sh.area();\n}\n");
    // In "ii := sh.area();" the call starts at column 7 and its closing parenthesis is column 15,
    // so the range ends at 16, one past the call.
    EXPECT_EQ(o.error, "t.zel: 4.7-4.16: Null-Pointer Exception");
    EXPECT_EQ(o.exitCode, 1);
}

// The example program drills both of its patterns.
TEST(Examples, BoltCircle) {
    // The example's text is copied into a temporary t.zel before it runs, so files lying beside
    // the original are not copied with it.
    const Outcome o = runProgram(fileRead(std::string(KESTO_TEST_DIR) + "/../examples/bolt_circle.zel"));
    // The whole standard output is compared, so one more line printed by the example fails this
    // test.
    EXPECT_EQ(o.out, "holes drilled: 11\n");
    EXPECT_EQ(o.exitCode, 0);
}

} // namespace
