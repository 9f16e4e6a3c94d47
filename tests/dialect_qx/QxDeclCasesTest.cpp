// End-to-end cases of the dialect by topic, through the built zel: each
// cases/<topic>.zelqx runs as "zel nif=null lang=zelqx" in a private
// directory; its standard output (ended by a line break when it lacks one),
// its log lines without time stamps and its exit code must give
// cases/<topic>.expected line for line.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

const std::string casesDir = std::string(KESTO_TEST_DIR) + "/dialect_qx/cases";

// A log line without the time stamp before " [".
std::string unstamped(const std::string& line) {
    const size_t bracket = line.find(" [");
    return bracket != std::string::npos && line.find_first_not_of("0123456789.") == bracket ? line.substr(bracket + 1)
                                                                                           : line;
}

std::string transcript(const std::string& topic) {
    TempDir dir;
    std::filesystem::copy_file(casesDir + "/" + topic + ".zelqx", dir.file(topic + ".zelqx"));
    const ProcessResult r = zelRun({"nif=null", "lang=zelqx", "file=" + topic + ".zelqx", "searchpath=./"}, dir.path());
    std::string out = r.out;
    if (!out.empty() && out.back() != '\n')
        out += "\n";
    size_t start = 0;
    while (start < r.err.size()) {
        const size_t end = r.err.find('\n', start);
        out += "log " + unstamped(r.err.substr(start, end - start)) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out + "exit " + std::to_string(r.exitCode) + "\n";
}

class QxCaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(QxCaseFile, GivesTheExpectedTranscript) {
    EXPECT_EQ(transcript(GetParam()), fileRead(casesDir + "/" + GetParam() + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Dialect, QxCaseFile, ::testing::ValuesIn(caseTopics(casesDir, ".zelqx")),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
