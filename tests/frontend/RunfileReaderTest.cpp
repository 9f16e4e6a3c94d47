// Run-file lines through the scanner, the line parser and the reader into a
// recording block sink: words and values, skip levels, line counting per
// call, Structured Text parts that end at the line end, and the errors with
// their ranges.
#include <gtest/gtest.h>

#include <bit>
#include <sstream>

#include "FrontendTestSupport.h"
#include "base/ExceptionKesto.h"
#include "frontend/RunfileParserTables.h"
#include "frontend/RunfileReader.h"
#include "model/Memory.h"
#include "model/TypeSystem.h"
#include "vm/BlockSink.h"
#include "vm/Stackmachine.h"

using namespace KwKesto;
using KwKestoTest::CodesInput;
using KwKestoTest::rangeText;

namespace {

// "level: address=value ... @range" per block; a word m=99 makes it throw.
class RecordingSink : public BlockSink {
public:
    void processBlock(int32_t level, const GBlock& words, const SourceRange& range) override {
        std::ostringstream line;
        line << level << ":";
        for (const GWord& w : words) {
            line << " " << w.address << "=" << w.value;
            if (w.address == "m" && w.value == 99)
                throw ExceptionRuntime("M99 refused");
        }
        line << " @" << rangeText(range);
        blocks.push_back(line.str());
    }
    void programStart() override {}
    void programEnd() override {}
    void reset() override {}

    std::vector<std::string> blocks;
};

class Runfile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }

    Runfile() {
        machine.attachSharedMemory(shared, 2, {&r1, &r2});
        shared[0] = std::bit_cast<uint64_t>(1.5);
        shared[1] = std::bit_cast<uint64_t>(-4.0);
    }

    // Every block of the text, read in batches of count lines; an error
    // ends the list with "error: <text>".
    std::vector<std::string> read(const std::string& text, uint64_t count = 4) {
        sink.blocks.clear();
        CodesInput input(text);
        RunfileReader reader(machine, &sink, &input);
        try {
            while (!reader.atEnd()) {
                const size_t before = sink.blocks.size();
                reader.readLines(count);
                EXPECT_LE(sink.blocks.size() - before, count);
            }
        } catch (const ExceptionKesto& error) {
            sink.blocks.push_back(std::string("error: ") + error.what());
        }
        return sink.blocks;
    }

    MemoryShared area;
    Variable r1{&area, "r1", lrealType, varRParameter, accessNone};
    Variable r2{&area, "r2", lrealType, varRParameter, accessNone};
    uint64_t shared[2] = {};
    Stackmachine machine;
    RecordingSink sink;
};

using Blocks = std::vector<std::string>;

TEST_F(Runfile, WordsAndValues) {
    struct Case {
        const char* line;
        const char* block;
    } cases[] = {
        {"G01 X10 Y-5 F=R1*2", "-1: g=1 x=10 y=-5 f=3 @1.19-1.19"},
        {"x1.5 Y.5 z1e2 q1=-r2", "-1: x=1.5 y=0.5 z=100 q1=4 @1.21-1.21"},
        // Unary minus binds tightest, then * and /, then + and -, from the left.
        {"X=-2*3+8/2/2 Y=10-2-3 Z=R1-R2*2", "-1: x=-4 y=5 z=9.5 @1.32-1.32"},
        {"X=1/0 Y=-1/0", "-1: x=inf y=-inf @1.13-1.13"},
        // After "!" the Structured Text operators, numbers and parentheses.
        {"X=!(R1+2.5)*-2", "-1: x=-8 @1.15-1.15"},
        {"X1 Y=!10_0/(1-r2)", "-1: x=1 y=20 @1.18-1.18"},
        {"/X1", "0: x=1 @1.4-1.4"},
        {"/3 X1", "3: x=1 @1.6-1.6"},
        {"/2147483647", "2147483647: @1.12-1.12"},
        {"(a comment) // and another", "-1: @1.27-1.27"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.line), Blocks{c.block}) << c.line;
}

using Reading = std::pair<std::string, Blocks>;

TEST_F(Runfile, LinesAndTheEndOfTheFile) {
    const Reading readings[] = {
        // A run of line ends is one <newline>: no block between.
        {"X1\n\r\n\nY2", {"-1: x=1 @1.3-4.1", "-1: y=2 @4.3-4.3"}},
        // A final line end leaves one more, empty, block; an empty file gives one.
        {"X1\n", {"-1: x=1 @1.3-2.1", "-1: @2.1-2.1"}},
        {"", {"-1: @1.1-1.1"}},
        // Bytes above 127 inside a comment are skipped like others.
        {"X1 (\xe9\xff)", {"-1: x=1 @1.8-1.8"}},
    };
    for (const auto& [text, blocks] : readings)
        EXPECT_EQ(read(text), blocks) << text;
}

TEST_F(Runfile, BatchesOfLines) {
    std::string text;
    for (int i = 1; i <= 9; ++i)
        text += "X" + std::to_string(i) + "\n";
    CodesInput input(text);
    RunfileReader reader(machine, &sink, &input);
    std::vector<size_t> counts;
    reader.readLines(0);
    EXPECT_TRUE(sink.blocks.empty());
    while (!reader.atEnd()) {
        const size_t before = sink.blocks.size();
        reader.readLines(4);
        counts.push_back(sink.blocks.size() - before);
    }
    // Nine lines and the empty block behind the last line end.
    EXPECT_EQ(counts, (std::vector<size_t>{4, 4, 2}));
    reader.readLines(4);
    EXPECT_EQ(sink.blocks.size(), 10u);
}

TEST_F(Runfile, StructuredTextEndsAtTheLineEnd) {
    const Reading readings[] = {
        // The scanner alone would skip these line ends and merge the lines.
        {"X=!(R1+1)\nY2\n", {"-1: x=2.5 @1.10-2.1", "-1: y=2 @2.3-3.1", "-1: @3.1-3.1"}},
        {"X1 ! \nY2", {"-1: x=1 @1.6-2.1", "-1: y=2 @2.3-2.3"}},
        {"X1 {(* c *)}\nY2", {"-1: x=1 @1.13-2.1", "-1: y=2 @2.3-2.3"}},
        // An open brace is closed by the line end: the next line stands alone.
        {"X={R1\n+2}", {"-1: x=1.5 @1.6-2.1", "error: t.zel: 2.1-2.2: Unexpected '+'"}},
        {"!r1 := 5;\nX1", {"error: t.zel: 1.2-1.4: Unexpected 'r1'"}},
        // A comment of G-code text may still run over lines, as in programs.
        {"X1 (a\nb) Y2", {"-1: x=1 y=2 @2.6-2.6"}},
    };
    for (const auto& [text, blocks] : readings)
        EXPECT_EQ(read(text), blocks) << text;
}

TEST_F(Runfile, Errors) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"X+5", "t.zel: 1.2-1.3: Unexpected '+'"},
        {"X1 Y", "t.zel: 1.5-1.5: Unexpected ''"},
        {"X1 /2 Y1", "t.zel: 1.4-1.5: Unexpected '/'"},
        {"X1\nY2 Z=R7 W1", "t.zel: 2.6-2.8: Invalid R-parameter R7"},
        {"X=!(1+2", "t.zel: 1.8-1.8: Unexpected ''"},
        {"/2147483648 X1", "t.zel: 1.2-1.12: Invalid block skip level '2147483648'"},
        {"X99999999999999999999", "t.zel: 1.22-1.22: Invalid literal '99999999999999999999'"},
        // The sink's errors carry the range of the whole line's block.
        {"X1\nM99 X2\nY3", "t.zel: 2.7-3.1: M99 refused"},
    };
    for (const Case& c : cases) {
        Blocks blocks = read(c.text);
        ASSERT_FALSE(blocks.empty()) << c.text;
        EXPECT_EQ(blocks.back(), std::string("error: ") + c.error) << c.text;
    }
}

TEST_F(Runfile, ErrorKinds) {
    auto kindOf = [this](const std::string& text) -> std::string {
        CodesInput input(text);
        RunfileReader reader(machine, &sink, &input);
        try {
            reader.readLines(4);
        } catch (const ExceptionSyntax&) {
            return "syntax";
        } catch (const ExceptionRuntime&) {
            return "runtime";
        } catch (const ExceptionSemantic&) {
            return "semantic";
        }
        return "none";
    };
    EXPECT_EQ(kindOf("X+5"), "syntax");
    EXPECT_EQ(kindOf("/9999999999"), "syntax");
    EXPECT_EQ(kindOf("X=R7"), "runtime");
}

TEST(RunfileGrammar, Figures) {
    EXPECT_EQ(RunfileParserTables::productionCount, 33u);
    EXPECT_EQ(RunfileParserTables::nonTerminalCount, 11u);
    EXPECT_EQ(RunfileParserTables::stateCount, 51u);
}

} // namespace
