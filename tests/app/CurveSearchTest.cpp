// Collision elimination's curve search on long curved elements, through the
// built zel without a kernel, with the path page and against the kernel
// peer: every run ends; a loop is cut as at ordinary sizes, or, where the
// search can not narrow a crossing down within its bound, the run stops with
// an error at the block of the element, the same in all three runs, and no
// move of the collected stretch reaches the page or the kernel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"

using namespace KwKestoTest;

namespace {

const std::string undetermined = "Collision elimination can not determine the crossing of two path elements.";

// A half circle in the zx plane over y = -1 (in the xy plane a segment of
// length 2r) and a line back at a slant of 2 over r: the two run side by
// side, and from r = 1e5 on the search gives up on them.
std::string fold(const std::string& r, const std::string& twoR) {
    return "{ collisionelimination(0, 0, 1, 5); }\nG90 G17 G1 X0 Y-1 Z0 F100\nG18 G2 X" + twoR + " Z0 I" + r +
           " K0\nG17 G1 X" + r + " Y1\nM30\n";
}

// A cubic curve crossing the first line at x = 4.72 size, every length
// scaled by size (given as "E13" and so on).
std::string cubicLoop(const std::string& e) {
    return "{ collisionelimination(0, 0, 1, 5); }\nG90 G17 G1 X0 Y0 Z0 F100\nG1 X10.0" + e + " Y0\nG1 X10.0" + e +
           " Y4.0" + e + "\n{ movebezier3(4.0" + e + ", -4.0" + e + ", 0, 6.0" + e + ", 4.0" + e + ", 0, 4.0" + e +
           ", 0, 0); }\nG1 X4.0" + e + " Y-8.0" + e + "\nG1 X0 Y-8.0" + e + "\nM30\n";
}

struct CurveRun {
    int exitCode = -1;
    std::string err;
    std::string page;                 // nif=html: the page, "" when none was written
    std::vector<std::string> records; // nc2l: the kernel's journal lines of its records
};

// p.zel of dir run by zel with nif (null, html or nc2l against the peers),
// bounded: a run still going after 60 s is killed and fails.
CurveRun curveRunIn(const TempDir& dir, const std::string& nif) {
    std::vector<std::string> args = {"nif=" + nif, "file=p.zel", "searchpath=./"};
    std::unique_ptr<RouterProcess> router;
    std::unique_ptr<NcKernelProcess> kernel;
    if (nif == "nc2l") {
        router = std::make_unique<RouterProcess>(std::vector<std::string>{"--no-logger"});
        kernel = std::make_unique<NcKernelProcess>(router->socketPath());
        if (!router->ready() || !kernel->ready())
            return {};
        const std::string wd = dir.file("wd");
        mkdir(wd.c_str(), 0700);
        args.insert(args.end(), {"-umRuntime=ux:" + router->socketPath() + ":1", "workingdirectory=" + wd, "group=1"});
    }
    std::filesystem::remove(dir.file("p.zel.html"));
    const ProcessResult result = zelRun(args, dir.path(), 60000);
    CurveRun run{result.exitCode, result.err, "", {}};
    if (std::filesystem::exists(dir.file("p.zel.html")))
        run.page = fileRead(dir.file("p.zel.html"));
    if (kernel)
        run.records = kernel->journalLines("REC ");
    return run;
}

} // namespace

TEST(CurveSearch, EveryRunEndsWithTheLoopCutOrAnErrorAtTheElement) {
    const struct {
        const char* what;
        std::string program;
        int line;           // of the element whose crossing is undetermined; 0: the run ends normally
        const char* record; // text of a kernel record of a good run
    } cases[] = {
        // Resolved as ever: the search needs 3.3 million interval pairs.
        {"fold of radius 1e4", fold("1.0E4", "2.0E4"), 0, "sub=2 plane=2 x=19996.16618320648 y=-1 "},
        {"fold of radius 1e7", fold("1.0E7", "2.0E7"), 3, nullptr},
        {"fold of radius 1e13", fold("1.0E13", "2.0E13"), 3, nullptr},
        // The curve's end meets the line back; the search once split
        // intervals it could no longer halve until memory ran out.
        {"arch of 1e13",
         "{ collisionelimination(0, 0, 1, 5); }\nG90 G17 G1 X0 Y0 Z0 F100\n"
         "{ movebezier3(1.0E13, 0, 0, 0, 1.0E13, 0, 1.0E13, 1.0E13, 0); }\nG1 X0 Y1\nM30\n",
         0, "sub=10 x=1e+13 y=0 "},
        // The loop is cut at the crossing, not kept.
        {"cubic loop of 1e13", cubicLoop("E13"), 0, "sub=1 x=47236885505690.65 y=0 "},
        {"quintic curve of 1e300",
         "{ collisionelimination(0, 0, 1, 5); }\nG90 G17 G1 X0 Y0 Z0 F100\n"
         "{ movebezier5(1.0E301, 0, 0, 3.0E300, 5.0E300, 0, 1.2E301, 6.0E300, 0, 1.4E301, -3.0E300, 0, 6.0E300, "
         "-4.0E300, 0); }\nG1 X5.0E300 Y3.0E300\nG1 X2.0E300 Y-3.0E300\nG1 X2.0E301 Y-3.0E300\nM30\n",
         0, "sub=1 x=2e+301 y=-3e+300 "},
        {"tilted helix of 1e13",
         "{ collisionelimination(0, 0, 1, 5); }\nG90 G17 G1 X0 Y0 Z0 F100\n"
         "{ movecircle3d(5.0E13, 0, 0, 0, 1, 1, 400, 3.0E13); }\nG1 X2.0E13 Y1.0E14\nG1 X2.0E13 Y-1.0E14\nM30\n",
         0, "sub=1 x=2e+13 y=-1e+14 "},
        // The parallel path with its default limit runs its offset contour
        // through collision elimination: the offset curve and the offset
        // line back run side by side.
        {"parallel path",
         "{ trcset(0, 0, 0.5, 0, 0, 0, 0, 0, -1); }\nG90 G17 G1 X0 Y0 Z0 F100\nG1 X1 Y0\n"
         "{ movebezier3(1.0E7, 0, 0, 1.0E7/3, 1, 0, 2*1.0E7/3, 1, 0); }\nG1 X1 Y2\nG1 X1 Y5\n"
         "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }\nM30\n",
         3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = c.line ? "p.zel: " + std::to_string(c.line) + ".1-" + std::to_string(c.line + 1) +
                                               ".1: " + undetermined
                                         : "";
        TempDir dir;
        fileWrite(dir.file("p.zel"), c.program);
        for (const char* nif : {"null", "html", "nc2l"}) {
            SCOPED_TRACE(nif);
            const CurveRun run = curveRunIn(dir, nif);
            ASSERT_EQ(run.exitCode, c.line ? 1 : 0) << run.err;
            if (c.line) {
                const std::vector<std::string> lines = logLinesOf(run.err);
                const std::string where = std::string(nif) == "nc2l" ? "[error] Channel 0: " + error
                                                                     : "[error] Stackmachine p.zel error (" + error +
                                                                           "). Stopping controller.";
                EXPECT_NE(std::find(lines.begin(), lines.end(), where), lines.end()) << run.err;
                EXPECT_TRUE(run.page.empty());
                // Nothing of the collected stretch moved: only the set-up
                // records, no geometry.
                for (const std::string& record : run.records)
                    EXPECT_EQ(record.find(" type=2 "), std::string::npos) << record;
            } else {
                EXPECT_EQ(run.err.find("[error]"), std::string::npos) << run.err;
                if (std::string(nif) == "html") {
                    EXPECT_NE(run.page.find("VERTICES_END"), std::string::npos);
                } else if (std::string(nif) == "nc2l") {
                    bool seen = false;
                    for (const std::string& record : run.records)
                        seen = seen || record.find(c.record) != std::string::npos;
                    EXPECT_TRUE(seen) << c.record;
                }
            }
        }
    }
}
