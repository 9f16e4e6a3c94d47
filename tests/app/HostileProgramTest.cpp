// Programs written to hurt the compiler, through the built zel in both
// dialects: types that repeat each other forty levels deep, sizes past 64
// bits, lattices of interfaces, very long blocks, calls nested thousands
// deep, errors among elements translated as they are read, and a compile
// or a start-up that runs out of memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KernelRequestRig.h"
#include "support/ProcessRun.h"

using namespace KwKestoTest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTO_TEST_SANITIZED 1
#endif
#endif

namespace {

// Levels 0..n of structures that hold the level below twice: level k has
// 2^(k + 1) words.
std::string tower(int n, const std::string& prefix) {
    std::string text = "  " + prefix + "0 : STRUCT a : LREAL; b : LREAL; END_STRUCT;\n";
    for (int k = 1; k <= n; ++k) {
        const std::string below = prefix + std::to_string(k - 1);
        text += "  " + prefix + std::to_string(k) + " : STRUCT a : " + below + "; b : " + below + "; END_STRUCT;\n";
    }
    return text;
}

const std::string towers = "{\nTYPE\n" + tower(40, "t") + tower(40, "u") + "END_TYPE\n";

class HostileProgram : public ::testing::TestWithParam<std::string> {
protected:
    // Runs the program with nif=null in the dialect of the test; a compile
    // that runs away is killed at the time-out.
    ProcessResult run(const std::string& program, const std::vector<std::string>& more = {}) {
        fileWrite(dir.file("t.zel"), program);
        std::vector<std::string> args{"nif=null", "lang=" + GetParam(), "file=" + dir.file("t.zel")};
        args.insert(args.end(), more.begin(), more.end());
        return zelRun(args, dir.path(), zelTimeoutMs);
    }
    // The controller's line for the machine's error, up to the text given.
    std::string machineError(const std::string& text) const {
        return "[error] Stackmachine " + dir.file("t.zel") + " error (?: " + text;
    }

    TempDir dir;
};

TEST_P(HostileProgram, StructuresThatRepeatEachOtherCostOneStepPerMember) {
    // Summed member by member at every use, 40 levels took 2^40 steps.
    ProcessResult r = run(towers + "VAR x : t40; END_VAR\n}\nG1 X1 F100\nM30\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("Static data reaches the stack: variable 'x' of 2199023255552 words would "
                                      "end at word 2199023255553, the stack begins at word 1048576.).")),
              std::string::npos)
        << r.err;

    // Walked by value: a local and a parameter that no call reaches, and
    // pointers to two separate towers compared.
    const std::string functions = "FUNCTION f : INT VAR x : t40; END_VAR f := 1; END_FUNCTION\n"
                                  "FUNCTION g : INT VAR_INPUT x : t40; END_VAR g := 1; END_FUNCTION\n";
    r = run(towers + functions + "VAR p : REF_TO t40; q : REF_TO u40; END_VAR\np := q;\n}\nG1 X1 F100\nM30\n",
            {"debugGCode"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("gcodeExecute m=30.00"), std::string::npos) << r.err;
    // A call does not fit the stack, as before.
    r = run(towers + functions + "VAR n : INT; END_VAR\nn := f();\n}\nM30\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("Stack overflow).")), std::string::npos) << r.err;

    // A message names the type as far as it holds.
    r = run(towers + "VAR p : REF_TO t40; END_VAR\np := 5;\n}\nM30\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("Invalid implicit conversion from type '<integer literal>' to 'ref_to Struct "
                                      "(a:Struct (a:Struct (a:")),
              std::string::npos)
        << r.err;
}

TEST_P(HostileProgram, SizesPast64BitsAreRefusedWhenCompiled) {
    // Two members of 2^63 words each summed to 0 and passed the check of
    // static data; the machine then stopped with "Stack overflow".
    const ProcessResult r = run("{\nTYPE\n  big : ARRAY[0..2147483647, 0..2147483647, 0..1] OF LREAL;\n"
                                "  two : STRUCT a : big; b : big; END_STRUCT;\nEND_TYPE\n"
                                "VAR x : two; END_VAR\n}\nG1 X1 F100\nM30\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("Static data reaches the stack: variable 'x' of 18446744073709551615 words "
                                      "would end at word 18446744073709551615, the stack begins at word 1048576.).")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Stack overflow"), std::string::npos) << r.err;
}

TEST_P(HostileProgram, ALatticeOfInterfacesIsRefusedBeforeItsTableIsBuilt) {
    // i<k> and j<k> both extend i<k-1> and j<k-1>: 2^40 paths, and a table
    // with a copy of the nested tables per path.
    std::string program = "{\nINTERFACE i0 METHOD go : INT END_METHOD END_INTERFACE\nINTERFACE j0 END_INTERFACE\n";
    for (int k = 1; k <= 40; ++k) {
        const std::string below = std::to_string(k - 1);
        for (const char* name : {"i", "j"})
            program += "INTERFACE " + std::string(name) + std::to_string(k) + " EXTENDS i" + below + ", j" + below +
                       " END_INTERFACE\n";
    }
    program += "CLASS c IMPLEMENTS i40 METHOD PUBLIC go : INT go := 1; END_METHOD END_CLASS\n}\nG1 X1 F100\nM30\n";
    const ProcessResult r = run(program);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("Static data reaches the stack: variable '_VMT_c' of 7146825580543 words "
                                      "would end at word 7146825580626, the stack begins at word 1048576.).")),
              std::string::npos)
        << r.err;
}

TEST_P(HostileProgram, LongBlocksAndTheirWordsRunAsWritten) {
    // Words whose values are numbers are translated as they are read, the
    // others when the block is.
    std::string block = "G1 F100";
    std::string executed = "g=1.00 f=100.00";
    for (int i = 0; i < 600; ++i) {
        const std::string n = std::to_string(1 + i % 7);
        block += i % 100 == 50 ? " Y=1+" + n : " X-" + n;
        executed += i % 100 == 50 ? " y=" + std::to_string(2 + i % 7) + ".00" : " x=-" + n + ".00";
    }
    const ProcessResult r = run("/ " + block + "\n" + block + "\nM30\n", {"debugGCode"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t at = r.err.find("gcodeExecute / " + executed + " \n");
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(r.err.find("gcodeExecute " + executed + " \n", at), std::string::npos);
}

TEST_P(HostileProgram, CallsNestedThousandsDeepCompileAndRun) {
    // Every call stamps its range on all of its code, the calls nested in
    // its argument included: that took time with the square of the depth.
    const int levels = 4000;
    struct Nesting {
        const char* what;
        std::string declarations;
        std::string call;
    };
    const Nesting nestings[] = {
        {"function",
         "FUNCTION f : LREAL VAR_INPUT a : LREAL; END_VAR f := a + 1; END_FUNCTION\n"
         "VAR x : LREAL; iz : DINT; END_VAR\n",
         "f("},
        {"method",
         "CLASS c METHOD PUBLIC f : LREAL VAR_INPUT a : LREAL; END_VAR f := a + 1; END_METHOD END_CLASS\n"
         "VAR o : c; x : LREAL; iz : DINT; END_VAR\n",
         "o.f("},
    };
    for (const Nesting& n : nestings) {
        SCOPED_TRACE(n.what);
        std::string calls;
        for (int i = 0; i < levels; ++i)
            calls += n.call;
        const std::string closing(levels, ')');
        ProcessResult r =
            run("{\n" + n.declarations + "x := " + calls + "0" + closing + ";\nprint(x, '$N');\n}\nM30\n");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(levels) + ".000000\n");
        // An error in the innermost argument is located at the outermost call.
        r = run("{\n" + n.declarations + "x := " + calls + "1 / iz" + closing + ";\n}\nM30\n");
        EXPECT_EQ(r.exitCode, 1);
        const std::string range = "4.6-4." + std::to_string(6 + calls.size() + 6 + closing.size());
        EXPECT_NE(r.err.find("[error] Stackmachine " + dir.file("t.zel") + " error (" + dir.file("t.zel") + ": " +
                             range + ": Division by zero). Stopping controller."),
                  std::string::npos)
            << r.err.substr(0, 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, HostileProgram, ::testing::Values("zel", "zelqx"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The kernel loads such a program into a running channel: before, the
// compile never ended and no later request of the kernel was answered.
TEST(HostileProgramLoad, TheKernelsLoadIsAnsweredAndTheRunGoesOn) {
    // Channel 1 keeps the run alive while channel 0 loads.
    RequestRun run({"--channel", "0:Channel0:1", "--channel", "1:Channel1:2"});
    fileWrite(run.dir.file("h.zel"), "{ wait(); }\nM30\n");
    fileWrite(run.dir.file("t.zel"), towers + "VAR x : t40; END_VAR\n}\nM30\n");
    fileWrite(run.dir.file("g.zel"), "G1 X5 F600\nM30\n");
    ASSERT_TRUE(run.start("1,2", "h.zel,h.zel")) << run.kernel.journal();
    NcKernelProcess& k = run.kernel;
    EXPECT_EQ(k.write(funcs, 17, {}).result, ok);
    const std::string path = run.dir.file("t.zel");
    EXPECT_EQ(k.write(funcs, 4, Bytes(path.begin(), path.end())).result, 0x4111u);
    EXPECT_EQ(k.read(state, 3, 4).data, u32s({12}));
    // The channel loads and runs another program; both end the run.
    EXPECT_TRUE(run.loadAndStart(0, "g.zel"));
    EXPECT_EQ(run.release(1), ok);
    EXPECT_EQ(run.finish(), 0);
    const std::string error = "?: Static data reaches the stack: variable 'x' of 2199023255552 words would end at "
                              "word 2199023255553, the stack begins at word 1048576.";
    bool logged = false;
    for (const std::string& line : run.log())
        logged = logged || line.find(error) != std::string::npos;
    EXPECT_TRUE(logged) << run.zel->err();
}

// The dialect translates each element as it is read; its first error still
// comes in its turn, after any syntax error further down.
TEST(HostileZelQxProgram, ErrorsOfElementsTranslatedAsTheyAreRead) {
    TempDir dir;
    auto run = [&](const std::string& program) {
        fileWrite(dir.file("t.zelqx"), program);
        return zelRun({"nif=null", "lang=zelqx", "file=" + dir.file("t.zelqx")}, dir.path(), zelTimeoutMs);
    };
    const std::string g36 = "G36 P1 1 P2 3 P3 X10 Y10 Z0 P4 40 P5 A0 P6 B6 P7 0 P8 0 P9 0 P10 0 P11 0\n";
    const std::string callee = "{\nFUNCTION dalvorn_g36 : INT\n"
                               "VAR_INPUT p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13 : LREAL; END_VAR\n"
                               "dalvorn_g36 := 1;\nEND_FUNCTION\n}\n";
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += g36;
    ProcessResult r = run(callee + lines + "M30\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;

    const std::string head = "[error] Stackmachine " + dir.file("t.zelqx") + " error (";
    r = run(lines + callee);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(head + "?: Undeclared Identifier 'dalvorn_g36'"), std::string::npos) << r.err;
    r = run("{\nVAR a : INT; END_VAR\na := b;\nc := 1;\n}\n" + lines);
    EXPECT_NE(r.err.find(head + "?: Undeclared variable or enumeration value 'b'.)."), std::string::npos) << r.err;
    r = run("{\nVAR a : INT; END_VAR\na := b;\n}\n" + lines + "G1 X2 ]\n");
    EXPECT_NE(r.err.find(head + dir.file("t.zelqx") + ": 205.7-205.8: Unexpected ']'."), std::string::npos) << r.err;
}

// Memory that runs out while a program is compiled ends the compile with
// the machine's error, never the process. The sanitizers reserve more
// address space than any low limit allows.
TEST(HostileProgramMemory, RunningOutEndsTheCompileWithAnError) {
#ifdef KESTO_TEST_SANITIZED
    GTEST_SKIP() << "address-space limits do not apply to sanitized builds";
#else
    TempDir dir;
    std::string line = "G1 F100";
    for (int i = 0; i < 300000; ++i)
        line += " X" + std::to_string(i % 100);
    fileWrite(dir.file("t.zel"), line + "\nM30\n");
    for (const char* lang : {"zel", "zelqx"}) {
        const std::string command = std::string("ulimit -v 60000 && exec '") + ZEL_BINARY +
                                    "' nif=null searchpath=./ lang=" + lang + " file=t.zel";
        const ProcessResult r = processRun("/bin/sh", {"-c", command}, dir.path(), zelTimeoutMs);
        EXPECT_EQ(r.exitCode, 1) << lang << r.err;
        EXPECT_NE(r.err.find("[error] Stackmachine t.zel error (?: Out of memory). Stopping controller."),
                  std::string::npos)
            << lang << r.err;
    }
#endif
}

// Memory that runs out at start-up, before any machine exists, ends the
// process with its text on standard error: encrypting a source reads the
// whole file first.
TEST(HostileProgramMemory, RunningOutAtStartUpIsReportedOnStandardError) {
#ifdef KESTO_TEST_SANITIZED
    GTEST_SKIP() << "address-space limits do not apply to sanitized builds";
#else
    TempDir dir;
    fileWrite(dir.file("big.zel"), "");
    std::filesystem::resize_file(dir.file("big.zel"), uint64_t(200) << 20);
    const std::string command = std::string("ulimit -v 60000 && exec '") + ZEL_BINARY +
                                "' secEncrypt=big.zel workingdirectory=" + dir.path();
    const ProcessResult r = processRun("/bin/sh", {"-c", command}, dir.path(), zelTimeoutMs);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Out of memory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.zel.e")));
#endif
}

} // namespace
