// ZelQx programs through the built zel: lang=zelqx runs them without a
// kernel (nif=null, the executed blocks logged) and draws their path
// (nif=html); a G36 line calls the program's dalvorn_g36, which sends the
// blocks its arguments make.
#include <gtest/gtest.h>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

const char* const drillProgram =
    "{VAR feed : LREAL := 500; END_VAR\n"
    "FUNCTION dalvorn_g36 : LREAL\n"
    "VAR_EXTERNAL feed : LREAL; END_VAR\n"
    "VAR_INPUT mode, depth, x0, y0, z0, dx, a, b, r, n, c7, c8, c9 : LREAL; END_VAR\n"
    "!G1 X{x0} Y{y0} F{feed}\n"
    "!G1 X{x0 + dx} Y{y0 + dx * n}\n"
    "dalvorn_g36 := depth;\n"
    "END_FUNCTION}\n"
    "G36 P1 1 P2 -2 P3 X10 Y20 Z0 P4 5 P5 A1 P6 B2 P7 3 P8 2 P9 0 P10 0 P11 0\n"
    "/1 G1 X=R1 Y{feed / 100}\n";

// The lines of standard error that carry the category, without their time
// stamps.
std::vector<std::string> loggedLines(const std::string& err) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        const std::string line = err.substr(start, end == std::string::npos ? end : end - start);
        const size_t bracket = line.find(" [");
        if (bracket != std::string::npos)
            lines.push_back(line.substr(bracket + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

TEST(QxGcodeZel, NullRunExecutesTheBlocksTheProgramMakes) {
    TempDir dir;
    fileWrite(dir.file("p.zelqx"), std::string("{VAR r1 : LREAL := 2; END_VAR}\n") + drillProgram);
    auto r = zelRun({"nif=null", "lang=zelqx", "file=p.zelqx", "searchpath=./", "debugGCode"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(loggedLines(r.err), (std::vector<std::string>{
                                      "[debugGCode] gcodeExecute g=1.00 x=10.00 y=20.00 f=500.00 ",
                                      "[debugGCode] gcodeExecute g=1.00 x=15.00 y=30.00 ",
                                      "[debugGCode] gcodeExecute /1 g=1.00 x=2.00 y=5.00 ",
                                  }));

    // The skip level set in the disable mask drops the last block.
    r = zelRun({"nif=null", "lang=zelqx", "file=p.zelqx", "searchpath=./", "debugGCode", "disablemask=2"},
               dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(loggedLines(r.err).back(), "[debugGCode] Execution supressed by disablebit") << r.err;
}

TEST(QxGcodeZel, HtmlRunDrawsThePath) {
    TempDir dir;
    fileWrite(dir.file("p.zelqx"), std::string("{VAR r1 : LREAL := 2; END_VAR}\n") + drillProgram);
    auto r = zelRun({"nif=html", "lang=zelqx", "file=p.zelqx", "searchpath=./"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string page = fileRead(dir.file("p.zelqx.html"));
    // The path runs from the origin to (10, 20), on to (15, 30) and back to
    // (2, 5): the last point drawn lies just before (2, 5).
    const size_t end = page.find("\t]; /* VERTICES_END */");
    ASSERT_NE(end, std::string::npos);
    const size_t last = page.rfind("\t\t", end);
    EXPECT_EQ(page.substr(last, end - last), "\t\t2.0461,  5.08865,  0,\n");
    EXPECT_NE(page.find("\t\t14.9554,  29.9107,  0,\n"), std::string::npos);
}

TEST(QxGcodeZel, ErrorsStopTheRun) {
    TempDir dir;
    struct Case {
        const char* source;
        const char* line;
    } cases[] = {
        {"G36 P1 1 P2 2 P3 X1 Y2 Z3 P4 4 P5 A1 P6 B2 P7 7 P8 8 P9 9 P10 10 P11 11\n",
         "[error] Stackmachine e.zelqx error (?: Undeclared Identifier 'dalvorn_g36'). Stopping controller."},
        {"{VAR a : ARRAY[1..3] OF LREAL; i : INT := 4; END_VAR}\nG1 X{a[i]}\n",
         "[error] Stackmachine e.zelqx error (e.zelqx: 2.8-2.9: Out of bounds. 4 exceeds range 1..3.). Stopping "
         "controller."},
        {"{VAR i : INT := 0; END_VAR}\nG1 X{10 / i}\n",
         "[error] Stackmachine e.zelqx error (e.zelqx: 2.6-2.12: Division by zero). Stopping controller."},
    };
    for (const Case& c : cases) {
        fileWrite(dir.file("e.zelqx"), c.source);
        auto r = zelRun({"nif=null", "lang=zelqx", "file=e.zelqx", "searchpath=./"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.source;
        const std::vector<std::string> lines = loggedLines(r.err);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.err;
    }
}

// The example program mills its two slots: four blocks each, then the
// move home.
TEST(QxGcodeZel, ExampleRuns) {
    TempDir dir;
    fileWrite(dir.file("slot_cycle.zelqx"), fileRead(std::string(KESTO_TEST_DIR) + "/../examples/slot_cycle.zelqx"));
    auto r = zelRun({"nif=null", "lang=zelqx", "file=slot_cycle.zelqx", "searchpath=./", "debugGCode"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = loggedLines(r.err);
    ASSERT_EQ(lines.size(), 9u) << r.err;
    EXPECT_EQ(lines[6], "[debugGCode] gcodeExecute g=1.00 x=35.98 y=45.00 f=800.00 ");
}

} // namespace
