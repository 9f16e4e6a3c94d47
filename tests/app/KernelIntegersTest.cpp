// The integer fields of the kernel records end to end: H values, tool
// numbers (T words and the tool number that D selects), M numbers and block
// numbers (N, in the header of every record of the block) go to the kernel
// in 32 bits. Given literally, through UDINT and ULINT variables,
// from a run file or through toolparamset, a value whose integer part lies
// in -2147483648..4294967295 arrives as the two's complement of that
// integer part; a value beyond is refused where the program gives it, with
// the same message and location without a kernel, with the path page and
// against the kernel peer, and nothing of its block reaches the kernel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/KernelRequestRig.h"

using namespace KwKestoTest;

namespace {

// The kinds of value a source can give beside non-negative integers that
// fit 64 bits.
enum : unsigned {
    negative = 1,
    fraction = 2,
    real = 4, // beyond what ULINT holds
    wide = 8, // an integer literal past 63 bits (ST narrows such constants)
};

// How a program gives the value: the blocks that give it (each its own
// line), whether they go to a run file, the record field that carries it,
// the parameter a refusal names and where it is located ("" for a source
// that can hold no value beyond; a run file's block is located from the end
// of its words), and the kinds of value it can give.
struct Source {
    const char* what;
    std::string (*blocks)(const std::string& value);
    bool runFile; // the blocks go to w.nc, which p.zel runs
    const char* field;
    const char* parameter;
    const char* refusedAt;
    unsigned takes;
};

std::string hWord(const std::string& v) { return "G1 X2 H" + v + "\n"; }
std::string tWord(const std::string& v) { return "T" + v + "\n"; }
std::string mWord(const std::string& v) { return "M" + v + "\n"; }
std::string nWord(const std::string& v) { return "N" + v + " G1 X2\n"; }

constexpr unsigned literal = negative | fraction | real | wide;

const Source sources[] = {
    {"H word", hWord, false, "h", "H", "p.zel: 3.1-4.1", literal},
    {"T word", tWord, false, "tool", "T", "p.zel: 3.1-4.1", literal},
    {"M word", mWord, false, "m", "M", "p.zel: 3.1-4.1", literal & ~fraction},
    {"H from a run file", hWord, true, "h", "H", "", literal},
    {"T from a run file", tWord, true, "tool", "T", "", literal},
    {"M from a run file", mWord, true, "m", "M", "", literal & ~fraction},
    {"N word", nWord, false, "n", "N", "p.zel: 3.1-4.1", literal},
    {"N from a run file", nWord, true, "n", "N", "", literal},
    {"H from a UDINT variable", [](const std::string& v) { return "{ u := " + v + "; }\nG1 X2 H=u\n"; }, false,
     "h", "H", "", 0},
    // A word takes an ULINT only converted.
    {"T from a ULINT variable",
     [](const std::string& v) { return "{ l := " + v + "; r := ULINT_TO_LREAL(l); }\nG1 X2 T=r\n"; }, false, "tool",
     "T", "p.zel: 4.1-5.1", wide},
    // toolparamset stores the tool number that D1 then sends as T.
    {"tool number of toolparamset",
     [](const std::string& v) { return "{ toolparamset(1, 0, " + v + "); }\nG1 X2 D1\n"; }, false, "tool", "val",
     "(the call)", negative | fraction | real},
};

struct Value {
    const char* text;
    unsigned kinds;
    uint32_t bits;       // of a fitting value
    const char* printed; // in the message for a value beyond
};

// Values whose integer part fits, with the bits they arrive with.
const Value fitting[] = {
    {"-2147483648", negative, 0x80000000u, ""}, {"-2147483648.5", negative | fraction, 0x80000000u, ""},
    {"-1", negative, 0xFFFFFFFFu, ""},          {"2147483647", 0, 0x7FFFFFFFu, ""},
    {"2147483648", 0, 0x80000000u, ""},         {"3000000000", 0, 0xB2D05E00u, ""},
    {"-1294967296", negative, 0xB2D05E00u, ""}, {"4294967295", 0, 0xFFFFFFFFu, ""},
    {"4294967295.9", fraction, 0xFFFFFFFFu, ""},
};

// Values beyond, with their text in the message.
const Value beyond[] = {
    {"-2147483649", negative, 0, "-2147483649"},
    {"4294967296", 0, 0, "4294967296"},
    {"4294967296.5", fraction, 0, "4294967296.5"},
    {"1.0E300", real, 0, "1e+300"},
    {"18446744073709551615", wide, 0, "18446744073709551616"},
};

bool applies(const Source& s, const Value& v) { return (v.kinds & ~s.takes) == 0; }

// Where the refusal of the first block is located: a run file's block from
// the end of its words, the built-in's call up to its semicolon.
std::string refusalAt(const Source& s, const std::string& blocks) {
    if (s.runFile)
        return "w.nc: 1." + std::to_string(blocks.find('\n') + 1) + "-2.1";
    if (std::strcmp(s.parameter, "val") == 0)
        return "p.zel: 3.3-3." + std::to_string(blocks.find(';') + 1);
    return s.refusedAt;
}

// Bits for which the kernel has an M descriptor (set before the motion):
// every fitting value, and the ends a clamp would give.
const uint32_t mNumbers[] = {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xB2D05E00u};

Bytes mDescriptors() {
    Bytes bytes;
    for (uint32_t nr : mNumbers) {
        Bytes desc(232, 0);
        const uint32_t words[5] = {nr, 0, 2, 0, 0xFFFFFFFFu};
        std::memcpy(desc.data(), words, sizeof words);
        bytes.insert(bytes.end(), desc.begin(), desc.end());
    }
    return bytes;
}

std::string message(const char* printed, const Source& s) {
    return std::string("Invalid value ") + printed + " of parameter " + s.parameter +
           ": its integer part lies outside -2147483648..4294967295.";
}

// The program around the blocks: line 1 declares the variables, makes tool
// 1 a mill and holds until the kernel has its M descriptors, line 2 moves,
// the blocks follow from line 3 (or run from w.nc), then a move and M30.
void programWrite(const TempDir& dir, const Source& s, const std::string& blocks) {
    const std::string head =
        "{ VAR u : UDINT; l : ULINT; r : LREAL; END_VAR toolparamset(1, 1, 20); wait(); }\nG1 X1 F100\n";
    if (s.runFile) {
        fileWrite(dir.file("w.nc"), blocks);
        fileWrite(dir.file("p.zel"), head + "!runfile('w.nc');\nG1 X3\nM30\n");
    } else
        fileWrite(dir.file("p.zel"), head + blocks + "G1 X3\nM30\n");
}

// The run of p.zel in the nc2l run against the kernel, released once the
// kernel wrote its M descriptors: its exit code and log.
struct Nc2lRun {
    int exitCode = -1;
    std::string err;
};

Nc2lRun nc2lRun(NcKernelProcess& kernel, const RouterProcess& router, const TempDir& dir) {
    mkdir(dir.file("wd").c_str(), 0700);
    BackgroundProcess zel(ZEL_BINARY,
                          {"nif=nc2l", "-umRuntime=ux:" + router.socketPath() + ":1", "workingdirectory=" + dir.file("wd"),
                           "searchpath=./", "group=1", "file=p.zel"},
                          dir.path(), "zel");
    // Served once the link's server port is open; the release is refused
    // until the machine waits.
    bool served = false;
    for (int i = 0; i < 200 && !served; ++i) {
        served = kernel.write(params, 17, mDescriptors()).result == ok;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
    uint32_t released = ~0u;
    for (int i = 0; i < 200 && released != ok && served; ++i) {
        released = kernel.write(funcs, 48, {}).result;
        if (released != ok)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(released, ok);
    Nc2lRun run;
    run.exitCode = zel.waitExit(zelTimeoutMs);
    if (run.exitCode < 0)
        zel.stop();
    run.err = zel.err();
    return run;
}

// The values the records of the run carry in the field, in order: H and
// tool numbers from their records, M numbers as the first slot of each M
// set (the raw bits: 0xFFFFFFFF also ends a slot list), block numbers from
// the header of the moves to X2.
std::vector<uint32_t> fieldValues(const NcKernelProcess& kernel, size_t from, const std::string& field) {
    std::vector<uint32_t> values;
    const std::vector<std::string> lines = kernel.journalLines("REC ");
    for (size_t k = from; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (field == "n") {
            if (journalField(line, "type") == "2" && journalField(line, "x") == "2")
                values.push_back(static_cast<uint32_t>(std::stoul(journalField(line, field))));
        } else if (field == "m") {
            if (journalField(line, "type") != "5" || journalField(line, "kind") != "1")
                continue;
            const Bytes raw = kernelBytes(journalField(line, "raw"));
            uint32_t bits = 0;
            std::memcpy(&bits, raw.data() + 28, 4);
            values.push_back(bits);
        } else if (journalField(line, "type") == (field == "h" ? "13" : "14"))
            values.push_back(static_cast<uint32_t>(std::stoul(journalField(line, field))));
    }
    return values;
}

// The kernel fields around the program's values: H and tool numbers are
// reset to 0 by the modal reset at the start and by M30; M numbers and
// block numbers have the program's values only.
std::vector<uint32_t> framed(const Source& s, std::vector<uint32_t> values, bool ended) {
    if (std::strcmp(s.field, "m") == 0 || std::strcmp(s.field, "n") == 0)
        return values;
    values.insert(values.begin(), 0u);
    if (ended)
        values.push_back(0u);
    return values;
}

class KernelIntegers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(router.ready() && kernel.ready()); }

    RouterProcess router{{"--no-logger"}};
    NcKernelProcess kernel{router.socketPath()};
};

} // namespace

// Every fitting value of a source in one program, block after block: each
// arrives with its bits; without a kernel the same program runs to its end.
TEST_F(KernelIntegers, ValuesWhoseIntegerPartFitsArriveWithTheirBits) {
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        std::string blocks;
        std::vector<uint32_t> expected;
        for (const Value& v : fitting) {
            if (!applies(s, v))
                continue;
            blocks += s.blocks(v.text);
            expected.push_back(v.bits);
        }
        TempDir dir;
        programWrite(dir, s, blocks);
        for (const char* nif : {"nif=null", "nif=html"}) {
            const ProcessResult run = zelRun({nif, "file=p.zel", "searchpath=./"}, dir.path());
            EXPECT_EQ(run.exitCode, 0) << nif << "\n" << run.err;
        }
        EXPECT_TRUE(std::filesystem::exists(dir.file("p.zel.html")));

        const size_t from = kernel.journalLines("REC ").size();
        const Nc2lRun run = nc2lRun(kernel, router, dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("[error] Channel"), std::string::npos) << run.err;
        EXPECT_EQ(fieldValues(kernel, from, s.field), framed(s, expected, true));
    }
}

// A value beyond stops the run at its block (or call) with the same message
// and location in all three runs; the kernel gets nothing of that block and
// nothing after it.
TEST_F(KernelIntegers, ValuesBeyondAreRefusedWhereTheProgramGivesThem) {
    for (const Source& s : sources) {
        for (const Value& v : beyond) {
            if ((!s.runFile && !*s.refusedAt) || !applies(s, v))
                continue;
            SCOPED_TRACE(std::string(s.what) + " " + v.text);
            TempDir dir;
            const std::string blocks = s.blocks(v.text);
            programWrite(dir, s, blocks);
            const std::string text = message(v.printed, s);
            const std::string location = refusalAt(s, blocks);
            for (const char* nif : {"nif=null", "nif=html"}) {
                const ProcessResult run = zelRun({nif, "file=p.zel", "searchpath=./"}, dir.path());
                EXPECT_EQ(run.exitCode, 1) << nif;
                EXPECT_NE(run.err.find("Stackmachine p.zel error (" + location + ": " + text + "). Stopping controller."),
                          std::string::npos)
                    << nif << "\n" << run.err;
            }
            EXPECT_FALSE(std::filesystem::exists(dir.file("p.zel.html")));

            const size_t from = kernel.journalLines("REC ").size();
            const Nc2lRun run = nc2lRun(kernel, router, dir);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            const std::vector<std::string> lines = logLinesOf(run.err);
            EXPECT_NE(std::find(lines.begin(), lines.end(), "[error] Channel 0: " + location + ": " + text),
                      lines.end())
                << run.err;
            EXPECT_EQ(fieldValues(kernel, from, s.field), framed(s, {}, false));
            // The move before the refused block went out, nothing after it.
            std::vector<std::string> ends;
            const std::vector<std::string> records = kernel.journalLines("REC ");
            for (size_t k = from; k < records.size(); ++k)
                if (journalField(records[k], "type") == "2")
                    ends.push_back(journalField(records[k], "x"));
            EXPECT_EQ(ends, std::vector<std::string>{"1"});
        }
    }
}
