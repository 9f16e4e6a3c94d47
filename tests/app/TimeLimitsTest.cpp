// Dates and durations at the end of their 64-bit nanoseconds, through the
// built zel in both dialects: the last values print as written, a literal
// past the end is refused when compiled, and a joining function whose
// result is past the end, or whose fields the calendar can not take, stops
// the run at its call.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

class TimeLimits : public ::testing::TestWithParam<std::string> {
protected:
    // Runs the statements as the program's one block with nif=null.
    ProcessResult run(const std::string& statements) {
        fileWrite(dir.file("t.zel"), "{\nVAR v : DT; END_VAR\n" + statements + "}\nM30\n");
        return zelRun({"nif=null", "lang=" + GetParam(), "file=" + dir.file("t.zel")}, dir.path());
    }
    // The controller's line for the machine's error.
    std::string machineError(const std::string& text) const {
        return "[error] Stackmachine " + dir.file("t.zel") + " error (" + text + "). Stopping controller.";
    }

    TempDir dir;
};

} // namespace

TEST_P(TimeLimits, TheLastValuesPrintAsWritten) {
    const ProcessResult r = run("print(D#2262-04-11, '$N');\n"
                                "print(DT#2262-04-11-23:47:16.854775807, '$N');\n"
                                "print(T#106751d23h47m16s854ms775us807ns, '$N');\n"
                                "print(LT#-106751d23h47m16s854ms775us808ns, '$N');\n"
                                "v := concat_dt(2262, 4, 11, 23, 47, 16, 854);\nprint(v, '$N');\n"
                                "v := concat_date_tod(D#2262-04-11, TOD#23:47:16.854775807);\nprint(v, '$N');\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2262-04-11 (+0)\n"
                     "2262-04-11-23:47:16.854775807\n"
                     "+9223372036.854775807\n"
                     "-9223372036.854775808\n"
                     "2262-04-11-23:47:16.854000000\n"
                     "2262-04-11-23:47:16.854775807\n");
}

TEST_P(TimeLimits, ALiteralPastTheEndIsRefusedWhenCompiled) {
    // Each of these wrapped silently into another date or duration.
    for (const std::string literal : {"D#2262-04-12", "DT#9999-12-31-23:59:59", "T#106752d", "LTIME#-106752D",
                                      "TOD#2562047:47:16.854775808", "LDT#2262-04-11-23:47:16.854775808"}) {
        const ProcessResult r = run("print(" + literal + ", '$N');\n");
        EXPECT_EQ(r.exitCode, 1) << literal;
        EXPECT_EQ(r.out, "") << literal;
        // The text is quoted lower-cased, as the translator reads it.
        std::string lower = literal;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(r.err.find(machineError("?: Invalid literal '" + lower + "'")), std::string::npos) << r.err;
    }
}

TEST_P(TimeLimits, AJoinedDatePastTheEndStopsTheRunAtItsCall) {
    // concat_date(3000, 1, 1) gave 1830-11-24; what was printed before stays.
    const ProcessResult r = run("print('before$N');\nprint(concat_date(3000, 1, 1), '$N');\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_NE(r.err.find(machineError(dir.file("t.zel") +
                                      ": 4.7-4.30: Out of range in function 'concat_date'. The result does not fit "
                                      "type 'date'.")),
              std::string::npos)
        << r.err;
}

// Fields that the calendar refuses (a year before 1970, a month outside 1
// to 12) or can not hold in its 16 bits stop the run at the join's call:
// each of these printed a date (2024-01-01 for the year 67560, 1970-01-01
// for the year 40000 and for 1969-12-31). Days that carry into the next
// month still do.
TEST_P(TimeLimits, AJoinOfFieldsTheCalendarCanNotTakeStopsTheRunAtItsCall) {
    const struct {
        const char* call;
        const char* type;
    } cases[] = {
        {"concat_date(67560, 1, 1)", "date"},
        {"concat_date(40000, 1, 1)", "date"},
        {"concat_date(1969, 12, 31)", "date"},
        {"concat_date(2024, 13, 1)", "date"},
        {"concat_dt(40000, 1, 1, 0, 0, 0, 0)", "dt"},
        {"concat_ldt(2024, 0, 1, 0, 0, 0, 0)", "ldt"},
        {"concat_dt(2024, 1, 1, 0, 0, 40000, 0)", "dt"},
    };
    for (const auto& c : cases) {
        const std::string call = c.call;
        const std::string function = call.substr(0, call.find('('));
        const ProcessResult r = run("print('before$N');\nprint(" + call + ", '$N');\n");
        EXPECT_EQ(r.exitCode, 1) << call;
        EXPECT_EQ(r.out, "before\n") << call;
        EXPECT_NE(r.err.find(machineError(dir.file("t.zel") + ": 4.7-4." + std::to_string(7 + call.size()) +
                                          ": Out of range in function '" + function +
                                          "'. The result does not fit type '" + c.type + "'.")),
                  std::string::npos)
            << call << "\n"
            << r.err;
    }
    const ProcessResult r = run("print(concat_date(2024, 1, 32), '$N');\n"
                                "print(concat_dt(1970, 1, 1, 0, 0, 0, 0), '$N');\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2024-02-01 (+0)\n1970-01-01-00:00:00.000000000\n");
}

INSTANTIATE_TEST_SUITE_P(Dialects, TimeLimits, ::testing::Values("zel", "zelqx"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
