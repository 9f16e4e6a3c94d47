// runfile: on a channel's machine, step by step (four lines per execution
// of the call, the file closed at its end, on an error, at a program end in
// the file and on restart), and through the built zel (the blocks as the
// processor logs them, a file larger than the stream's window, each error).
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "functions/FunctionNative.h"
#include "model/TypeSystem.h"
#include "motion/ProcessorRig.h"
#include "ncfunctions/NcNatives.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class RunfileMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }

    // Compiles a program that runs the file, written with the content.
    void load(const std::string& content, const std::string& program = "") {
        fileWrite(rig.dir.file("f.nc"), content);
        rig.load(program.empty() ? "!runfile('" + rig.dir.file("f.nc") + "');\n" : program);
        for (size_t i = 0; i < rig.machine.code().size(); ++i)
            if (auto* call = dynamic_cast<CmdCallNative*>(rig.machine.code().item(i)->asCmd()))
                if (call->native()->name == "runfile")
                    callAt = static_cast<int64_t>(i);
        ASSERT_GE(callAt, 0);
    }

    // Steps the machine to its end; per execution of the call, the line of
    // the last block the processor received.
    std::vector<uint32_t> linesPerCall() {
        std::vector<uint32_t> lines;
        while (rig.machine.isRunning()) {
            const bool atCall = rig.machine.pcGet() == callAt;
            rig.machine.step();
            if (atCall) {
                lines.push_back(rig.processor.context.source.begin.line);
                resources.push_back(rig.machine.resourceCount());
            }
        }
        return lines;
    }

    ProcessorRig rig;
    int64_t callAt = -1;
    std::vector<size_t> resources;
};

TEST_F(RunfileMachine, FourLinesPerExecutionOfTheCall) {
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "X" + std::to_string(i) + "\n";
    load(text);
    // Ten lines and the empty block behind the last line end (line 11).
    EXPECT_EQ(linesPerCall(), (std::vector<uint32_t>{4, 8, 11}));
    EXPECT_EQ(resources, (std::vector<size_t>{1, 1, 0}));
}

TEST_F(RunfileMachine, AnEmptyFileEndsAtOnce) {
    load("");
    EXPECT_EQ(linesPerCall(), std::vector<uint32_t>{1});
    EXPECT_EQ(resources, std::vector<size_t>{0});
}

TEST_F(RunfileMachine, AProgramEndInTheFileFinishesTheBatchAndClosesTheFile) {
    load("G01 X1 F100\nM30\nX2\nX3\nX4\nX5\n");
    // Lines 3 and 4 belong to the batch of M30; the call does not run again.
    EXPECT_EQ(linesPerCall(), std::vector<uint32_t>{4});
    EXPECT_EQ(resources, std::vector<size_t>{0});
}

TEST_F(RunfileMachine, AnErrorClosesTheFile) {
    const size_t before = openDescriptors();
    load("X1\nX2\nX+3\nX4\n");
    try {
        rig.machine.run();
        FAIL() << "no error";
    } catch (const ExceptionSyntax& e) {
        EXPECT_EQ(std::string(e.what()), rig.dir.file("f.nc") + ": 3.2-3.3: Unexpected '+'");
    }
    EXPECT_EQ(rig.processor.context.source.begin.line, 2u);
    EXPECT_EQ(rig.machine.resourceCount(), 0u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(RunfileMachine, ARestartClosesTheFile) {
    const size_t before = openDescriptors();
    load("X1\nX2\nX3\nX4\nX5\nX6\n");
    while (rig.machine.pcGet() != callAt)
        rig.machine.step();
    rig.machine.step();
    EXPECT_EQ(rig.machine.resourceCount(), 1u);
    EXPECT_EQ(openDescriptors(), before + 1);
    rig.machine.restart();
    EXPECT_EQ(rig.machine.resourceCount(), 0u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(RunfileMachine, AHandleThatNamesNoFileIsRefused) {
    load("X1\nX2\nX3\nX4\nX5\nX6\n");
    while (rig.machine.pcGet() != callAt)
        rig.machine.step();
    rig.machine.step();
    // The call's extra word, on top while the call runs again.
    rig.machine.store<st::Addr>(rig.machine.spGet() - 1, 12345);
    try {
        rig.machine.step();
        FAIL() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "Invalid state of function 'runfile' (handle 12345)");
    }
}

// A native with one string parameter s, to read it as runfile reads path.
class StringProbe final : public FunctionNative {
public:
    explicit StringProbe(Type* type) : FunctionNative("probe", voidType, false) { addParameter("s", type, varInput); }
    void execute(Stackmachine&, const SourceRange&) override {}
};

TEST(StringParameter, ReadsUpToTheLengthWithinTheCapacity) {
    initTypeSystem();
    struct Case {
        int64_t length;
        std::vector<uint16_t> characters;
    } cases[] = {
        {2, {'a', 0x1234}},
        {3, {'a', 0x1234, 'c'}},
        // A length outside 0..capacity never reads outside the value.
        {7, {'a', 0x1234, 'c'}},
        {0, {}},
        {-5, {}},
    };
    TypeString string(3);
    TypeWstring wstring(3);
    for (Type* type : {static_cast<Type*>(&string), static_cast<Type*>(&wstring)}) {
        StringProbe probe(type);
        for (const Case& c : cases) {
            Stackmachine machine;
            for (uint16_t code : {uint16_t('a'), uint16_t(0x1234), uint16_t('c')})
                machine.push<st::U16>(code);
            machine.push<st::Addr>(c.length);
            EXPECT_EQ(stringParameterGet(probe, machine, "s"), c.characters) << type->name() << " " << c.length;
        }
    }
    StringProbe number(lintType);
    Stackmachine machine;
    EXPECT_THROW(stringParameterGet(number, machine, "s"), ExceptionSemantic);
}

// Through zel: the program t.zel beside its run files, found through the
// search path.
class RunfileZel : public ::testing::Test {
protected:
    // timeoutMs bounds a run that might never end (the process is killed).
    ProcessResult run(const std::string& program, const std::vector<std::string>& more = {}, int timeoutMs = -1) {
        fileWrite(dir.file("t.zel"), program);
        std::vector<std::string> args{"nif=null", "file=t.zel", "searchpath=" + dir.path()};
        args.insert(args.end(), more.begin(), more.end());
        return zelRun(args, dir.path(), timeoutMs);
    }
    // The processor's log lines of moves (or of what the marker begins),
    // without time stamps.
    static std::vector<std::string> moves(const std::string& log, const std::string& marker = "MOVE LINE to=[") {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < log.size()) {
            size_t eol = log.find('\n', at);
            std::string line = log.substr(at, eol - at);
            at = eol == std::string::npos ? log.size() : eol + 1;
            if (size_t k = line.find(marker); k != std::string::npos)
                out.push_back(line.substr(k));
        }
        return out;
    }

    TempDir dir;
};

TEST_F(RunfileZel, LinesRunAsIfTheyStoodInTheProgram) {
    fileWrite(dir.file("a.nc"), "G01 X10 F1000\nX=R1*2 Y-1 (comment)\n/1 X3 Y=!(R1+0.5)*2\n");
    fileWrite(dir.file("b.nc"), "X0 Y0");
    ProcessResult r = run("{VAR i : INT; END_VAR}\n"
                          "!r1 := 2.5;\n"
                          "!PRINT('before$N');\n"
                          "!runfile('a.nc');\n"
                          "!r1 := 1;\n"
                          "!FOR i := 1 TO 2 DO runfile('b.nc'); runfile('a.nc'); END_FOR;\n"
                          "!PRINT('after$N');\n",
                          {"debugGProcessor"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "before\nafter\n");
    auto to = [](const char* x, const char* y) {
        return std::string("MOVE LINE to=[") + x + "," + y + ",0.00,0.00,0.00,0.00]";
    };
    std::vector<std::string> expected = {to("10.00", "0.00"), to("5.00", "-1.00"), to("3.00", "6.00")};
    for (int pass = 0; pass < 2; ++pass)
        for (auto m : {to("0.00", "0.00"), to("10.00", "0.00"), to("2.00", "-1.00"), to("3.00", "3.00")})
            expected.push_back(m);
    EXPECT_EQ(moves(r.err), expected);
}

// Integer words of 2^63 and more, written after a minus sign or in an
// expression too, give what the same lines compiled give: they had wrapped
// into other signs (y = -1 for 2^64 - 1, a G4 that dwelled a negative
// time). Below 2^63 nothing changes. A minus before a zero gives the
// compiled 0 too, not -0.
TEST_F(RunfileZel, IntegerWordsPast63BitsGiveTheCompiledValues) {
    const std::string lines = "G1 Y18446744073709551615 F100\nG1 X9223372036854775808\nG1 Z-9223372036854775808\n"
                              "G1 X=-9223372036854775808\nG1 X9223372036854775807 Z=9223372036854775808\n"
                              "G1 X-9223372036854775807 Y9007199254740993\nG4 X9223372036854775808\n"
                              "G1 X-0 Y-0.0 Z=-0\nG4 X-0\n";
    fileWrite(dir.file("w.nc"), lines);
    const ProcessResult compiled = run(lines + "M30\n", {"debugGProcessor"});
    const ProcessResult fromFile = run("!runfile('w.nc');\nM30\n", {"debugGProcessor"});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    const std::string p63 = "9223372036854775808.00", p64 = "18446744073709551616.00";
    auto to = [](const std::string& x, const std::string& y, const std::string& z) {
        return "MOVE LINE to=[" + x + "," + y + "," + z + ",0.00,0.00,0.00]";
    };
    const std::vector<std::string> expected = {
        to("0.00", p64, "0.00"),        to(p63, p64, "0.00"),
        to(p63, p64, "-" + p63),        to("-" + p63, p64, "-" + p63),
        to(p63, p64, p63),              to("-" + p63, "9007199254740992.00", p63),
        // A minus before a zero gives 0, not -0 (the compiled negation is 0 - x).
        to("0.00", "0.00", "0.00"),
    };
    EXPECT_EQ(moves(fromFile.err), expected);
    EXPECT_EQ(moves(compiled.err), expected);
    const std::vector<std::string> dwell{"SLEEP sec=9223372036854775808.000000", "SLEEP sec=0.000000"};
    EXPECT_EQ(moves(fromFile.err, "SLEEP"), dwell);
    EXPECT_EQ(moves(compiled.err, "SLEEP"), dwell);
}

TEST_F(RunfileZel, AFileLargerThanTheWindow) {
    // 2.5 MiB of comment lines (empty blocks), then one move.
    const std::string padding = "(" + std::string(126, '.') + ")\n";
    std::string text;
    text.reserve(2621440 + 64);
    while (text.size() < 2621440)
        text += padding;
    fileWrite(dir.file("big.nc"), text + "G01 X7 Y8 F100\n");
    ProcessResult r = run("!runfile('big.nc');\n", {"debugGProcessor"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(moves(r.err), std::vector<std::string>{"MOVE LINE to=[7.00,8.00,0.00,0.00,0.00,0.00]"});
}

TEST_F(RunfileZel, Errors) {
    fileWrite(dir.file("bad.nc"), "X1\n");
    struct Case {
        const char* content; // of f.nc; null: the call names another file
        const char* call;
        const char* error;
    } cases[] = {
        {"X1\nX2\nX+3\nX4\n", "runfile('f.nc')", "f.nc: 3.2-3.3: Unexpected '+'"},
        {"X1 Y=R1000*2", "runfile('f.nc')", "f.nc: 1.6-1.11: Invalid R-parameter R1000"},
        {"/2147483648 X1", "runfile('f.nc')", "f.nc: 1.2-1.12: Invalid block skip level '2147483648'"},
        // An integer past 64 bits, reported at the token after it.
        {"G1 X18446744073709551616 F100", "runfile('f.nc')", "f.nc: 1.26-1.27: Invalid literal '18446744073709551616'"},
        // The processor's errors carry the range of the whole line's block.
        {"G01 X1 F100\nX2 Q7=5\n", "runfile('f.nc')", "f.nc: 2.8-3.1: Invalid address letter 'q7'"},
        {nullptr, "runfile('missing.nc')", "?: Can not open file 'missing.nc'"},
        // A NUL or a character above 255 would name bad.nc, which exists.
        {nullptr, "runfile('bad.nc$00x')", "?: Can not open file 'bad.nc'"},
        {nullptr, "runfile(WSTRING_TO_STRING(\"bad$012Enc\"))", "?: Can not open file 'bad.nc'"},
    };
    for (const Case& c : cases) {
        if (c.content)
            fileWrite(dir.file("f.nc"), c.content);
        ProcessResult r = run(std::string("!") + c.call + ";\n");
        EXPECT_EQ(r.exitCode, 1) << c.call;
        EXPECT_NE(r.err.find(std::string("[error] Stackmachine t.zel error (") + c.error + "). Stopping controller."),
                  std::string::npos)
            << c.error << "\n" << r.err;
    }
}

TEST_F(RunfileZel, OnlyRegularFilesRun) {
    // A pipe nobody writes and a device are refused at once; a folder fails
    // at its first read. Each ends the run with the run file's error; the
    // move after the call never runs.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.file("folder"));
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "?: Can not open file '" + fifo + "'"},
        {"/dev/zero", "?: Can not open file '/dev/zero'"},
        {dir.file("folder"), "?: Error reading from file '" + dir.file("folder") + "'"},
    };
    for (const auto& [path, error] : cases) {
        ProcessResult r = run("{ runfile('" + path + "'); }\nG01 X5 F100\n", {"debugGProcessor"}, 20000);
        EXPECT_EQ(r.exitCode, 1) << path << "\n" << r.err;
        EXPECT_NE(r.err.find("[error] Stackmachine t.zel error (" + error + "). Stopping controller."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(moves(r.err), std::vector<std::string>{}) << path;
    }
}

} // namespace
