// Careless and hostile inputs through the built zel: large arrays and
// oversized locals, files that never end or fail when read, include loops
// under other names, binary bytes in sources and run files, and G-code words
// that are not numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

class Robustness : public ::testing::Test {
protected:
    // Runs t.zel (written from program) in the temporary directory.
    ProcessResult run(const std::string& program, const std::vector<std::string>& more = {}) {
        fileWrite(dir.file("t.zel"), program);
        std::vector<std::string> args{"nif=null", "file=" + dir.file("t.zel"), "searchpath=" + dir.path()};
        args.insert(args.end(), more.begin(), more.end());
        return zelRun(args, dir.path());
    }
    // The processor's logged line moves, without time stamps.
    static std::vector<std::string> moves(const std::string& log) {
        std::vector<std::string> out;
        for (size_t at = 0; at < log.size();) {
            size_t eol = log.find('\n', at);
            std::string line = log.substr(at, eol - at);
            at = eol == std::string::npos ? log.size() : eol + 1;
            if (size_t k = line.find("MOVE LINE to=["); k != std::string::npos)
                out.push_back(line.substr(k, line.find(',', k) - k));
        }
        return out;
    }
    // The controller's line for the machine's error, or its beginning.
    std::string machineError(const std::string& text, bool whole = true) const {
        const std::string head = "[error] Stackmachine " + dir.file("t.zel") + " error (" + text;
        return whole ? head + "). Stopping controller." : head;
    }

    TempDir dir;
};

TEST_F(Robustness, LargeArraysCostMemoryInProportionToTheirSize) {
    // 30 functions, none called, each with a local array of 900001 words:
    // spelled out element by element this took 4 GB and ended in an abort.
    std::string functions = "{\n";
    for (int i = 0; i < 30; ++i)
        functions += "FUNCTION f" + std::to_string(i) + " : INT\nVAR a : ARRAY[0..900000] OF LREAL; END_VAR\nf" +
                     std::to_string(i) + " := 1;\nEND_FUNCTION\n";
    ProcessResult r = run(functions + "}\nG1 X1 F100\nM30\n", {"debugGProcessor"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(moves(r.err), std::vector<std::string>{"MOVE LINE to=[1.00"});

    // Filled defaults, initial values and partial initialisers keep every element.
    r = run("{\nTYPE T : LREAL := 0.25; END_TYPE\n"
            "VAR big : ARRAY[0..999999] OF LREAL; init : ARRAY[1..5000] OF T;\n"
            "  rep : ARRAY[1..3000] OF LREAL := [2(1.5), 2998(2.5)]; part : ARRAY[1..3000] OF LREAL := [4.0];\n"
            "  x, y : LREAL; i : DINT; END_VAR\n"
            "big[999999] := 7.0; y := big[999999];\n"
            "FOR i := 0 TO 999998 DO x := x + big[i]; END_FOR;\n"
            "FOR i := 1 TO 5000 DO x := x + init[i]; END_FOR;\n"
            "FOR i := 1 TO 3000 DO x := x + rep[i] + part[i]; END_FOR;\n"
            "}\nG1 X=y F100\nG1 X=x\nM30\n",
            {"debugGProcessor"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 5000 * 0.25 + 2 * 1.5 + 2998 * 2.5 + 4.0
    EXPECT_EQ(moves(r.err), (std::vector<std::string>{"MOVE LINE to=[7.00", "MOVE LINE to=[8752.00"}));
}

TEST_F(Robustness, OnlyRegularFilesAreRead) {
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        ProcessResult r = zelRun({"nif=null", std::string("file=") + device});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(withoutRegistryNotice(r.err), std::string("?: Can not open file '") + device + "'\n");
        r = run(std::string("#include \"") + device + "\"\nG1 X1\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("?: Can not open file '") + device + "'\n");
    }
}

// /proc/self/mem is a regular file that opens, but reading it from its
// start fails: the program is not compiled from what was read.
TEST_F(Robustness, AReadErrorAfterOpeningStopsTheRun) {
    const std::string error = "?: Error reading from file '/proc/self/mem'\n";
    ProcessResult r = zelRun({"nif=null", "file=/proc/self/mem"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(withoutRegistryNotice(r.err), error);
    r = run("G1 X1 F100\n#include \"/proc/self/mem\"\nG1 X2\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, error);
}

// A structure larger than the stack costs one reservation: a function whose
// local holds one compiles and, never called, lets the program run; called,
// it stops the machine with "Stack overflow".
TEST_F(Robustness, AnOversizedLocalFailsOnlyWhenItsFunctionIsCalled) {
    const std::string declarations = "{\nTYPE huge : STRUCT a : ARRAY[0..1999999] OF LREAL; b : INT; END_STRUCT; END_TYPE\n"
                                     "FUNCTION f : INT\nVAR v : huge; END_VAR\nf := 1;\nEND_FUNCTION\n";
    ProcessResult r = run(declarations + "}\nG1 X1 F100\nM30\n", {"debugGProcessor"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(moves(r.err), std::vector<std::string>{"MOVE LINE to=[1.00"});
    r = run(declarations + "VAR i : INT; END_VAR\ni := f();\n}\nG1 X1 F100\nM30\n", {"debugGProcessor"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("?: Stack overflow")), std::string::npos) << r.err;
    EXPECT_TRUE(moves(r.err).empty());
}

TEST_F(Robustness, AnIncludeLoopIsSeenUnderAnyName) {
    fileWrite(dir.file("b.zel"), "G1 X2\n#include \"./t.zel\"\n");
    for (const char* self : {"./t.zel", "b.zel"}) {
        ProcessResult r = run(std::string("#include \"") + self + "\"\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "?: Detected recursive inclusion in file '" + dir.path() + "/./t.zel'.\n") << self;
    }
    // The same file twice in a row is no loop.
    fileWrite(dir.file("c.zel"), "G1 X3 F100\n");
    ProcessResult r = run("#include \"c.zel\"\n#include \"./c.zel\"\nM30\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Robustness, BinaryBytesAreQuotedEscaped) {
    ProcessResult r = run(std::string("G1 X10\n\0\x1b[2J\nM30\n", 15));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError(dir.file("t.zel") + ": 2.1-2.2: Unexpected '\\x00'. Expected <end>", false)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);

    // Bytes of a run file and of an include name reach no terminal raw.
    fileWrite(dir.file("f.nc"), "X1\n\x1b]0;title\x07 X2\n");
    r = run("!runfile('f.nc');\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(machineError("f.nc: 2.1-2.2: Unexpected '\\x1B'")), std::string::npos) << r.err;
    r = run("#include \"n\x1b[31m\xff.zel\"\n");
    EXPECT_EQ(r.err, "?: Can not open file '" + dir.path() + "/n\\x1B[31m\\xFF.zel'\n");
    for (const std::string& err : {r.err})
        for (char c : err)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

TEST_F(Robustness, NonFiniteGcodeWordsAreRefusedAtTheirBlock) {
    struct Case {
        const char* block;
        const char* error;
    } cases[] = {
        {"G1 X=nan", "Invalid value nan of parameter X: not a finite number."},
        {"G1 X=inf", "Invalid value inf of parameter X: not a finite number."},
        {"G0 Y=-inf", "Invalid value -inf of parameter Y: not a finite number."},
        {"G1 X1 F=nan", "Invalid value nan of parameter F: not a finite number."},
        {"G2 X20 Y0 I=nan J0", "Invalid value nan of parameter I: not a finite number."},
        {"G3 X20 Y0 U=inf", "Invalid value inf of parameter U: not a finite number."},
        // Finite words that scaling or a relative step carry beyond the range.
        {"G70 G1 X=big", "Invalid value inf of parameter X: not a finite number."},
        {"G70 G2 X1 Y0 I=big J0", "Invalid value inf of parameter I: not a finite number."},
        {"G70 G3 X1 Y0 U=big", "Invalid value inf of parameter U: not a finite number."},
        {"G91 G1 Z=big\nG1 Z=big", "Invalid value inf of parameter Z: not a finite number."},
    };
    for (const Case& c : cases) {
        ProcessResult r = run(std::string("{\nVAR nan, inf, big : LREAL; END_VAR\n"
                                          "nan := SQRT(-1.0); inf := EXP(1000.0); big := 1.7E308;\n}\n"
                                          "G1 X10 F100\n") +
                                  c.block + "\nG1 X30\nM30\n",
                              {"debugGProcessor"});
        EXPECT_EQ(r.exitCode, 1) << c.block;
        const std::string block = std::string(c.block).find('\n') == std::string::npos ? "6.1-7.1" : "7.1-8.1";
        EXPECT_NE(r.err.find(machineError(dir.file("t.zel") + ": " + block + ": " + c.error)), std::string::npos)
            << c.block << "\n" << r.err;
        EXPECT_EQ(r.err.find("MOVE LINE to=[30.00"), std::string::npos) << c.block;
    }
}

} // namespace
