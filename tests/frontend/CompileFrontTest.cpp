// The compile front: input languages, the predefined names it declares,
// the first error reaching the caller, compiling files, and the machine
// records' compile operations with their states and stored errors.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "frontend/CompileFront.h"
#include "functions/FunctionNative.h"
#include "model/SymbolTable.h"
#include "model/TypeStruct.h"
#include "support/ProcessRun.h"
#include "vm/Controller.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class CompileFront : public ::testing::Test {
protected:
    // The tests name types such as lrealType and intType directly, so the type system has to be
    // set up before the first test runs; once for the whole suite is enough.
    static void SetUpTestSuite() { initTypeSystem(); }
};

// Gives the text of the first ExceptionKesto that the call raises, or an empty string when it
// raises none, so comparing with an expected message also fails if nothing was thrown. Other
// exceptions pass through to the test framework.
std::string frontError(const std::function<void()>& compile) {
    try {
        compile();
    } catch (const ExceptionKesto& e) {
        return e.what();
    }
    return "";
}

TEST_F(CompileFront, Languages) {
    RecordingProcessor processor;
    CodesInput input("this is no ZEL");
    // This language name is accepted but gives empty code: the input still stands at its first
    // character and the processor was not asked to register anything.
    EXPECT_TRUE(compileSource(input, &processor, {}, "zelqx").empty());
    EXPECT_EQ(input.charAt(0), 't'); // unread
    EXPECT_EQ(processor.registrations, 0);
    EXPECT_EQ(frontError([&] { compileSource(input, &processor, {}, "ZEL"); }), "?: Invalid input language 'ZEL'");
    EXPECT_EQ(frontError([&] { compileSource(input, &processor, {}, ""); }), "?: Invalid input language ''");
    CodesInput program("X1\n");
    EXPECT_EQ(compileSource(program, &processor, {}, "zel").size(), 8u);
    // Only the one real "zel" compilation registered; the call that gave empty code and the two
    // refused ones before it did not.
    EXPECT_EQ(processor.registrations, 1);
}

TEST_F(CompileFront, TheFirstErrorReachesTheCallerWithItsRange) {
    RecordingProcessor processor;
    CodesInput input("{VAR ab : INT; END_VAR}\nX=AB\nX=AB Y=\n");
    try {
        compileSource(input, &processor, {}, "zel");
        // FAIL() returns from the test, so a compilation that does not throw cannot pass
        // unnoticed.
        FAIL();
    } catch (const ExceptionSyntax& e) {
        EXPECT_EQ(e.location().toString(), "t.zel: 3.8-4.1");
        EXPECT_STREQ(e.what(),
                     "t.zel: 3.8-4.1: Unexpected '\n'. Expected <integer>, <float>, '-', <G-Code address letter>, "
                     "'(', '+', '-', '&', B, BOOL, BYTE, CHAR, DINT, DWORD, FALSE, I, INT, L, LINT, LREAL, LWORD, "
                     "MOD, NOT, NULL, OR, Q, REAL, REF, SINT, STRING, SUPER, THIS, TRUE, UDINT, UINT, ULINT, USINT, "
                     "W, WCHAR, WORD, WSTRING, X, XOR, <identifier>, <date>, <date and time>, <decimal integer>, "
                     "<binary integer>, <octal integer>, <hexadecimal integer>, <real number>, <1-byte string>, "
                     "<2-byte string>, <time> or <time of day>");
    }
}

TEST_F(CompileFront, PredefinedNames) {
    MemoryShared shared;
    Variable r1(&shared, "r1", lrealType, varRParameter, accessNone);
    Variable again(&shared, "r1", lrealType, varRParameter, accessNone);
    CompileRun twice;
    EXPECT_FALSE(twice.compile("X1\n", {&r1, &again}));
    EXPECT_EQ(twice.error, "?: Multiple declarations of 'r1' in scope.");

    // The processor's types are visible to the program; a second
    // compilation starts from nothing.
    CompileRun run;
    // The callback adds a structure type to the symbol table before the program is parsed, so the
    // source can declare fr with it although it never defines frame.
    run.processor.onRegister = [](SymbolTable& table) {
        auto* frame = new TypeStruct();
        frame->addMember("x", lrealType);
        table.addType("frame", frame, true);
    };
    ASSERT_TRUE(run.compileAndRun("{VAR fr : frame := (x := 2); END_VAR TYPE mi : INT; END_TYPE}\n")) << run.error;
    EXPECT_EQ(run.global<st::F64>(1), 2.0);
    // The name frame came from the processor's callback and mi from the program's own text;
    // neither outlives the compilation that declared it.
    EXPECT_EQ(compileError("{VAR fr : frame; END_VAR}\n"), "?: Undeclared Identifier 'frame'");
    EXPECT_EQ(compileError("{VAR v : mi; END_VAR}\n"), "?: Undeclared Identifier 'mi'");
}

TEST_F(CompileFront, SourceFiles) {
    TempDir dir;
    const std::string path = dir.path() + "/main.zel";
    fileWrite(path, "G1 X2\n");
    RecordingProcessor processor;
    CodeLinked code = compileSourceFile(path, &processor, {}, "zel");
    StackmachineInterpreter machine(&processor);
    machine.load(code);
    machine.run();
    ASSERT_EQ(processor.events.size(), 4u);
    // Event ranges carry the path that was passed to compileSourceFile, where sources held in
    // memory show "t.zel".
    EXPECT_EQ(processor.events[2].range.toString(), path + ": 1.1-1.8");
    EXPECT_EQ(frontError([&] { compileSourceFile(dir.path() + "/none.zel", &processor, {}, "zel"); }),
              "?: Can not open file '" + dir.path() + "/none.zel'");
}

TEST_F(CompileFront, MachineRecordsCompileLoadAndKeepTheirErrors) {
    Controller controller;
    RecordingKernel kernel;
    controller.kernel = &kernel;
    RecordingProcessor processor;
    StackmachineInterpreter machine(&processor);
    StackmachineEntry* entry = controller.addMachine(&machine, "ch");
    MemoryShared shared;
    Variable r5(&shared, "r5", intType, varRParameter, accessNone);
    // The compile calls below pass no variables, so r5 is known to the first program only because
    // it was added to the machine's record here.
    controller.addVariable(entry, &r5);

    CodesInput good("{VAR ab : INT := r5; END_VAR}\nX1\n");
    entry->compile(good);
    EXPECT_EQ(entry->state(), 1u);
    EXPECT_EQ(entry->error(), nullptr);
    const size_t loaded = machine.code().size();
    EXPECT_GT(loaded, 0u);

    CodesInput bad("X1\nX=R6\n");
    // A failed compilation does two things: it stores the error in the record with state 4, and it
    // still throws to the caller.
    EXPECT_THROW(entry->compile(bad), ExceptionSemantic);
    EXPECT_EQ(entry->state(), 4u);
    ASSERT_NE(entry->error(), nullptr);
    EXPECT_STREQ(entry->error()->what(), "?: Undeclared variable or enumeration value 'r6'.");
    EXPECT_EQ(machine.code().size(), loaded); // the machine keeps its program

    TempDir dir;
    fileWrite(dir.path() + "/p.zel", "X2\n");
    // A later success puts the state back to 1 and clears the stored error.
    entry->compileFile(dir.path() + "/p.zel");
    EXPECT_EQ(entry->state(), 1u);
    EXPECT_EQ(entry->error(), nullptr);
    EXPECT_THROW(entry->compileFile(dir.path() + "/q.zel"), ExceptionSyntax);
    EXPECT_EQ(entry->state(), 4u);
    // Each of the four compile calls made one report, in call order, under the name given to
    // addMachine: good text, bad text, file p.zel, missing file q.zel.
    EXPECT_EQ(kernel.reports, (std::vector<std::string>{"ch=1", "ch=4", "ch=1", "ch=4"}));
}

// Counts its instances; returns 7.
class CountedNative final : public FunctionNative {
public:
    // The counter must outlive the object, because the destructor writes through the same pointer.
    explicit CountedNative(int* alive) : FunctionNative("counted", lrealType, false), alive_(alive) { ++*alive_; }
    ~CountedNative() override { --*alive_; }
    void execute(Stackmachine& m, const SourceRange&) override { parameterSet<st::F64>(m, "counted", 7.0); }

private:
    int* alive_;
};

TEST_F(CompileFront, NativesAreHeldWhileCompilingAndKeptByTheirCalls) {
    // Declared before run, so it still exists when run is destroyed and releases natives that
    // count down through it.
    int alive = 0;
    CompileRun run;
    CountedNative* native = nullptr;
    run.processor.onNatives = [&](std::vector<FunctionNative*>& natives) {
        // The system natives come first.
        EXPECT_EQ(natives.size(), 3u);
        // The callback runs again for every compilation, so native points to the newest object;
        // the older one may already be deleted.
        natives.push_back(native = new CountedNative(&alive));
    };
    // Not called: gone when the compilation ends.
    ASSERT_TRUE(run.compile("X1\n")) << run.error;
    EXPECT_EQ(alive, 0);
    // Called: alive as long as the program.
    ASSERT_TRUE(run.compileAndRun("{VAR v : LREAL; END_VAR v := counted(); sections(2, 5);}\n")) << run.error;
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(native->references(), 1u); // the linked program's call instruction
    EXPECT_EQ(run.global<st::F64>(1), 7.0);
    EXPECT_EQ(run.machine.sectionHi(), 5u);
    // The call instruction holds the native, so the program has to go from both places that keep
    // it, the run's code and the machine, before the count is read.
    run.code = CodeLinked();
    run.machine.unload();
    EXPECT_EQ(alive, 0);
    // A failed compilation releases them too.
    EXPECT_FALSE(run.compile("{VAR v : LREAL; END_VAR v := counted() + ;}\n"));
    // Column 42 is the semicolon where an operand should follow the plus sign. Only 26 characters
    // are compared, which leaves out the list of expected tokens.
    EXPECT_EQ(run.error.substr(0, 26), "t.zel: 1.42-1.43: Unexpect");
    EXPECT_EQ(alive, 0);
    // As does a declaration that fails.
    run.processor.onNatives = [&](std::vector<FunctionNative*>& natives) {
        // Two natives of the same name: the second cannot be declared, yet both objects must be
        // released.
        natives.push_back(new CountedNative(&alive));
        natives.push_back(new CountedNative(&alive));
    };
    EXPECT_FALSE(run.compile("X1\n"));
    EXPECT_EQ(run.error, "?: Multiple declarations of 'counted' in scope.");
    EXPECT_EQ(alive, 0);
}

} // namespace
