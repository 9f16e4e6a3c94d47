// The compile front: input languages, the predefined names it declares,
// the first error reaching the caller, compiling files, and the machine
// records' compile operations with their states and stored errors.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "frontend/CompileFront.h"
#include "model/SymbolTable.h"
#include "model/TypeStruct.h"
#include "support/ProcessRun.h"
#include "vm/Controller.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class CompileFront : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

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
    EXPECT_TRUE(compileSource(input, &processor, {}, "zelqx").empty());
    EXPECT_EQ(input.charAt(0), 't'); // unread
    EXPECT_EQ(processor.registrations, 0);
    EXPECT_EQ(frontError([&] { compileSource(input, &processor, {}, "ZEL"); }), "?: Invalid input language 'ZEL'");
    EXPECT_EQ(frontError([&] { compileSource(input, &processor, {}, ""); }), "?: Invalid input language ''");
    CodesInput program("X1\n");
    EXPECT_EQ(compileSource(program, &processor, {}, "zel").size(), 8u);
    EXPECT_EQ(processor.registrations, 1);
}

TEST_F(CompileFront, TheFirstErrorReachesTheCallerWithItsRange) {
    RecordingProcessor processor;
    CodesInput input("{VAR ab : INT; END_VAR}\nX=AB\nX=AB Y=\n");
    try {
        compileSource(input, &processor, {}, "zel");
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
    run.processor.onRegister = [](SymbolTable& table) {
        auto* frame = new TypeStruct();
        frame->addMember("x", lrealType);
        table.addType("frame", frame, true);
    };
    ASSERT_TRUE(run.compileAndRun("{VAR fr : frame := (x := 2); END_VAR TYPE mi : INT; END_TYPE}\n")) << run.error;
    EXPECT_EQ(run.global<st::F64>(1), 2.0);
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
    controller.addVariable(entry, &r5);

    CodesInput good("{VAR ab : INT := r5; END_VAR}\nX1\n");
    entry->compile(good);
    EXPECT_EQ(entry->state(), 1u);
    EXPECT_EQ(entry->error(), nullptr);
    const size_t loaded = machine.code().size();
    EXPECT_GT(loaded, 0u);

    CodesInput bad("X1\nX=R6\n");
    EXPECT_THROW(entry->compile(bad), ExceptionSemantic);
    EXPECT_EQ(entry->state(), 4u);
    ASSERT_NE(entry->error(), nullptr);
    EXPECT_STREQ(entry->error()->what(), "?: Undeclared variable or enumeration value 'r6'.");
    EXPECT_EQ(machine.code().size(), loaded); // the machine keeps its program

    TempDir dir;
    fileWrite(dir.path() + "/p.zel", "X2\n");
    entry->compileFile(dir.path() + "/p.zel");
    EXPECT_EQ(entry->state(), 1u);
    EXPECT_EQ(entry->error(), nullptr);
    EXPECT_THROW(entry->compileFile(dir.path() + "/q.zel"), ExceptionSyntax);
    EXPECT_EQ(entry->state(), 4u);
    EXPECT_EQ(kernel.reports, (std::vector<std::string>{"ch=1", "ch=4", "ch=1", "ch=4"}));
}

} // namespace
