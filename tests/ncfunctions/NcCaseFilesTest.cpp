// End-to-end cases by topic through the built zel: each cases/<topic>.zel
// runs as "t.zel" with the arguments of its first line "(* run: ... *)".
// Its standard output, its log lines without their time stamps, the path
// page's segments (html runs) and the exit code must give
// cases/<topic>.expected line for line. KESTO_UPDATE_CASES=1 rewrites the
// expected files instead, for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "PathPage.h"
#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

const std::string casesDir = std::string(KESTO_TEST_DIR) + "/ncfunctions/cases";

std::vector<std::string> runArguments(const std::string& source) {
    const std::string open = "(* run:", close = "*)";
    std::vector<std::string> args;
    const size_t eol = source.find('\n');
    const std::string first = source.substr(0, eol);
    if (first.compare(0, open.size(), open) != 0 || first.find(close) == std::string::npos)
        return args;
    std::istringstream words(first.substr(open.size(), first.find(close) - open.size()));
    for (std::string word; words >> word;)
        args.push_back(word);
    return args;
}

// One line per run of points of one listing line: the line, the number of
// points, the first, the middle and the last point.
std::string pageSegments(const std::string& page) {
    const auto points = pagePoints(page);
    const auto lines = pageLines(page);
    std::string text;
    for (size_t i = 0; i < lines.size() && i < points.size();) {
        size_t j = i;
        while (j < lines.size() && lines[j] == lines[i])
            ++j;
        text += "page line " + lines[i] + ": " + std::to_string(j - i) + " points [" + points[i] + "] [" +
                points[(i + j) / 2] + "] [" + points[j - 1] + "]\n";
        i = j;
    }
    return text;
}

std::string transcript(const std::string& source) {
    TempDir dir;
    fileWrite(dir.file("t.zel"), source);
    std::vector<std::string> args = runArguments(source);
    args.push_back("file=t.zel");
    args.push_back("searchpath=./");
    const ProcessResult run = zelRun(args, dir.path());
    std::string text = run.out;
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        const size_t bracket = line.find(" [");
        const bool stamped = bracket != std::string::npos && line.find_first_not_of("0123456789.") == bracket;
        text += "log " + (stamped ? line.substr(bracket + 1) : line) + "\n";
    }
    if (std::filesystem::exists(dir.file("t.zel.html")))
        text += pageSegments(fileRead(dir.file("t.zel.html")));
    return text + "exit " + std::to_string(run.exitCode) + "\n";
}

class NcCaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(NcCaseFile, GivesTheExpectedTranscript) {
    const std::string base = casesDir + "/" + GetParam();
    const std::string actual = transcript(fileRead(base + ".zel"));
    if (std::getenv("KESTO_UPDATE_CASES")) {
        fileWrite(base + ".expected", actual);
        return;
    }
    EXPECT_EQ(actual, fileRead(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(NcFunctions, NcCaseFile, ::testing::ValuesIn(caseTopics(casesDir)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace

// The example program of the NC natives runs to its end without a message.
TEST(NcExamples, RotatedSlots) {
    TempDir dir;
    fileWrite(dir.file("slots.zel"), fileRead(std::string(KESTO_TEST_DIR) + "/../examples/rotated_slots.zel"));
    const ProcessResult run = zelRun({"nif=html", "file=slots.zel", "searchpath=./"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(pageSegments(fileRead(dir.file("slots.zel.html"))), "");
}
