// Log lines: stamps, categories, cuts and the log file targets.
#include "support/Regex.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "vm/StackmachineEvaluator.h"
#include "support/ProcessRun.h"

using namespace KwKesto;

namespace {

// Keeps each line with its category in order of arrival, so a test can check both how many lines
// came and their exact text.
struct Capture : LogListener {
    std::vector<std::pair<uint32_t, std::string>> lines;
    void log(uint32_t category, const std::string& text) override { lines.emplace_back(category, text); }
};

// Puts the global log into a known state and restores it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Categories up to logInfo start on and the debug ones off, so a test that needs a debug
        // category switches it on itself.
        for (uint32_t c = 0; c < logCategoryCount; ++c)
            Log::categorySet(c, c <= logInfo);
        Log::logStderrSet(false);
        Log::listenerAdd(&capture);
    }
    void TearDown() override {
        // The log was given the address of a fixture member, so it has to be removed before the
        // fixture is destroyed.
        Log::listenerRemove(&capture);
        Log::fileClose();
    }
    Capture capture;
};

} // namespace

TEST_F(LogTest, CategoryNames) {
    // The position in this array is the category number. The loop runs to logCategoryCount, not to
    // the array's length, so a new category needs its name here at the same position.
    const char* names[] = {"error", "warning", "info", "debugCode", "debugStackmachine", "debugStackOp",
                           "debugGCode", "debugGProcessor", "debugKiState", "debugKiIO", "debugKiGeo",
                           "debugController", "debugNCmdQueue", "debugPerf", "debugSema", "debugMem", "debugTrc"};
    for (uint32_t c = 0; c < logCategoryCount; ++c)
        EXPECT_STREQ(Log::categoryName(c), names[c]);
}

TEST_F(LogTest, DisabledCategoryWritesNothing) {
    Log::print(logDebugGCode, "gcodeExecute %s", "x");
    EXPECT_TRUE(capture.lines.empty());
    Log::categorySet(logDebugGCode + 64, 1); // the bit is taken modulo 64
    EXPECT_TRUE(Log::categoryTest(logDebugGCode));
    Log::print(logDebugGCode, "gcodeExecute %s", "x");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].second, "[debugGCode] gcodeExecute x");
}

TEST_F(LogTest, Stamp) {
    // The nanoseconds are cut to units of 100000, not rounded: 3456789 gives 34, padded to 0034,
    // and 999999999 stays 9999 instead of carrying into the seconds.
    EXPECT_EQ(Log::stampFormat(1000, 3456789), "1000.0034 ");
    EXPECT_EQ(Log::stampFormat(1000, 999999999), "1000.9999 ");
    EXPECT_EQ(Log::stampFormat(0, 0), "0.0000 ");
}

TEST_F(LogTest, LongMessageIsCut) {
    std::string text(10000, 'x');
    Log::print(logInfo, "%s", text.c_str());
    ASSERT_EQ(capture.lines.size(), 1u);
    // The limit covers the prefix too: "[info] " takes 7 characters, so 8184 of the 10000 x
    // remain.
    EXPECT_EQ(capture.lines[0].second.size(), 8191u);
    EXPECT_EQ(capture.lines[0].second.substr(0, 8), "[info] x");
}

TEST_F(LogTest, FileTruncateAndAppend) {
    KwKestoTest::TempDir dir;
    std::string path = dir.file("log.txt");
    // Old content that must be gone at the end, which shows that mode 0 truncates.
    KwKestoTest::fileWrite(path, "old\n");
    Log::fileOpen(path, 0);
    Log::print(logError, "first %d", 1);
    Log::fileOpen(path, 1); // reopening closes the first file
    Log::print(logWarning, "second\n");
    Log::fileClose();
    std::string content = KwKestoTest::fileRead(path);
    // A newline is added even when the text already ends in one, hence the empty line after
    // "second". The match covers the whole file, so a leftover "old" would fail it.
    std::regex pattern("[0-9]+\\.[0-9]{4} \\[error\\] first 1\n[0-9]+\\.[0-9]{4} \\[warning\\] second\n\n");
    EXPECT_TRUE(std::regex_match(content, pattern)) << content;
}

TEST_F(LogTest, ConstantEvaluationWritesOnlyTheSignalTraces) {
    // The evaluator turns the step, stack and block traces off; signal traces
    // are written whatever that switch says, so its start writes "reset".
    for (uint32_t c : {logDebugStackmachine, logDebugStackOp, logDebugGCode, logDebugSema})
        Log::categorySet(c, 1);
    // Constructed only after the categories are on, since the constructor itself writes the
    // expected line.
    StackmachineEvaluator evaluator;
    EXPECT_FALSE(evaluator.traceOn());
    std::vector<std::string> texts;
    for (const auto& line : capture.lines)
        texts.push_back(line.second);
    EXPECT_EQ(texts, std::vector<std::string>{"[debugSema] reset"});
}
