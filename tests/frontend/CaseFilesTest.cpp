// End-to-end cases by topic: each cases/<topic>.zel is compiled as "t.zel"
// (with the test natives declared) and run; its standard output as the
// program wrote it (ended by a line break when it lacks one), the blocks
// that reach the sink, the warnings and the error must give
// cases/<topic>.expected line for line.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "support/ProcessRun.h"
#include "vm/CmdCases.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

const std::string casesDir = std::string(KESTO_TEST_DIR) + "/frontend/cases";

std::string transcript(const std::string& source) {
    initTypeSystem();
    CompileRun run;
    run.processor.onNatives = addTestNatives;
    LogCapture warnings({logWarning});
    StdoutCapture output;
    const bool ok = run.compileAndRun(source);
    std::string out = output.text();
    if (!out.empty() && out.back() != '\n')
        out += "\n";
    for (const std::string& block : run.blocks())
        out += "block " + block + "\n";
    for (const std::string& line : warnings.lines())
        out += line + "\n";
    if (!ok)
        out += "error " + run.error + "\n";
    return out;
}

class CaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseFile, GivesTheExpectedTranscript) {
    const std::string base = casesDir + "/" + GetParam();
    EXPECT_EQ(transcript(fileRead(base + ".zel")), fileRead(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Frontend, CaseFile, ::testing::ValuesIn(caseTopics(casesDir)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
