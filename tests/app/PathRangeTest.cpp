// Paths that the stages after the G-code processor (Bezier smoothing, tool
// radius compensation, the circle definitions) carry to the edge of the
// range, run through the built zel without a kernel, with the path page and
// against the kernel peer. A length or radius that fits is computed without
// overflowing, so such a path runs; a path that leaves the range stops the
// run at the block of the move it came from, the same in all three runs,
// and neither the page nor the kernel gets a value that is not finite.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"

using namespace KwKestoTest;

namespace {

bool hasNonFinite(const std::string& text) {
    for (const char* value : {"nan", "inf"})
        if (text.find(value) != std::string::npos)
            return true;
    return false;
}

// The vertices of a page: the text between the opening of the vertex array
// and its end.
std::string pageVertices(const std::string& page) {
    const size_t begin = page.find("\tvertices = [\n");
    const size_t end = page.find("\t]; /* VERTICES_END */");
    return begin == std::string::npos || end == std::string::npos ? "" : page.substr(begin, end - begin);
}

// p.zel of dir run by zel nif=nc2l through router, bounded: its exit code
// (-1 when stopped after 60 s) and its standard error in err.
int nc2lRun(const RouterProcess& router, const TempDir& dir, std::string& err) {
    std::string out;
    return nc2lFileRun(router.socketPath(), dir, "p.zel", out, err);
}

} // namespace

TEST(PathRange, StagesRefuseAtTheMoveAndRunWhatFits) {
    const struct {
        const char* what;
        const char* program;
        int line;          // of the refused block; 0 for a run that ends normally
        const char* error; // of the refused block
    } cases[] = {
        // Bezier smoothing: the start span's control points overflow.
        {"smoothing beyond the range",
         "{ transbspline(180, 1.7E308, 0, 0, 0, 0); }\nG1 X1.0E308 Y0 F100\nG1 X1.7E308 Y0\nG1 X1.7E308 Y1\nM30\n", 2,
         "Invalid value inf of parameter X: not a finite number."},
        // Lines longer than the break length are not smoothed: they stay lines.
        {"long lines are no run to smooth",
         "{ transbspline(30, 2, 0.5, 20, 3, 0.25); }\nG1 X1.0E308 Y0 F100\nG1 X1.7E308 Y0\nG1 X1.7E308 Y1\nM30\n", 0,
         ""},
        // Compensation: the offset carries the approach beyond the range,
        // refused at the block that leads onto the contour, not at M30.
        {"offset beyond the range",
         "{ toolset(1, 1, tooltypemill, 10, 1.0E308, 0, 0, 0, 0, 0); }\nG1 X0 Y1.0E308 F100 D1\nG41 G1 X10\n"
         "G1 X20\nM30\n",
         3, "Invalid value inf of parameter Y: not a finite number."},
        // The radius and its addition fit alone, not summed: refused at G41.
        {"tool radius and its addition beyond the range together",
         "{ toolset(1, 1, tooltypemill, 10, 1.7E308, 0, 1.7E308, 0, 0, 0); }\nG1 X0 Y0 F100 D1\nG41 G1 X10\n"
         "G1 Y10\nM30\n",
         3, "Invalid value inf of parameter radius: not a finite number."},
        {"tool radius whose square overflows",
         "{ toolset(1, 1, tooltypemill, 10, 1.0E307, 0, 0, 0, 0, 0); }\nG1 X0 Y0 F100 D1\nG41 G1 X10\nG1 Y10\nM30\n",
         0, ""},
        // A corner arc of radius 1E200 on the parallel path; collision
        // elimination cuts the loop out.
        {"parallel path offset whose square overflows",
         "{ trcset(0, 0, 1, 1.0E200, 0, 0, 0, 0, -1); }\nG1 X10 Y0 F100\nG1 X10 Y10\nG1 X0 Y10\nM30\n", 0, ""},
        // Circles: a radius that fits is compared as it is; a circle that
        // sweeps beyond the range is refused at its block.
        {"circle sweeping beyond the range", "G90 G17 G1 X0 Y0 F100\nG2 X0 Y0 I1E308 J0\nM30\n", 2,
         "Invalid value inf of parameter X: not a finite number."},
        {"full circle of radius 5E307", "G90 G17 G1 X0 Y0 F100\nG2 X0 Y0 I5E307 J0\nM30\n", 0, ""},
        {"half circle by a radius whose square overflows", "G90 G17 G1 X0 Y0 F100\nG2 X2E200 Y0 U1E200\nM30\n", 0,
         ""},
        // Half circles and a curve whose chords overflow while every point fits.
        {"half circle across the range", "G90 G17 G1 X-1.0E308 Y0 F100\nG3 X1.0E308 Y0 I1.0E308 J0\nM30\n", 0, ""},
        {"half circle across the range by its radius",
         "G90 G18 G1 Z-9.0E307 X0 F100\nG2 Z9.0E307 X0 U-9.0E307\nM30\n", 0, ""},
        {"compensated half circle across the range",
         "{ toolset(1, 1, tooltypemill, 10, 1, 0, 0, 0, 0, 0); }\nG90 G17 G1 X-1.0E308 Y-10 F100 D1\n"
         "G41 G1 X-1.0E308 Y0\nG3 X1.0E308 Y0 I1.0E308 J0\nG1 Y-10\nG40 G1 X0\nM30\n",
         0, ""},
        // A tool of the circle's radius: the offset arc shrinks to its
        // centre, and the line after it leaves the range, refused there.
        {"compensated half circle whose next offset leaves the range",
         "{ toolset(1, 1, tooltypemill, 10, 9.0E307, 0, 0, 0, 0, 0); }\nG90 G17 G1 X-9.0E307 Y-10 F100 D1\n"
         "G41 G1 X-9.0E307 Y0\nG3 X9.0E307 Y0 I9.0E307 J0\nG1 Y-10\nG40 G1 X0\nM30\n",
         5, "Invalid value inf of parameter X: not a finite number."},
        {"compensated curve across the range",
         "{ toolset(1, 1, tooltypemill, 10, 1, 0, 0, 0, 0, 0); }\nG90 G17 G1 X-1.0E308 Y-10 F100 D1\n"
         "G42 G1 X-1.0E308 Y0\n{ movebezier3(1.0E308, 0, 0, -1.0E308, 1.0E308, 0, 1.0E308, 1.0E308, 0); }\n"
         "G1 Y-10\nG40 G1 X0\nM30\n",
         0, ""},
        // Compensated circles whose direction underflows, whose sweep is
        // below the angle unit's range, or whose radius is below the
        // rounding of their coordinates (the tool outside: inside, the
        // offset of so small a circle turns inside out).
        {"compensated sweep of 1E-200 degrees",
         "{ toolset(1, 1, tooltypemill, 10, 1, 0, 0, 0, 0, 0); }\nG90 G17 G1 X0 Y0 Z0 F100 D1\nG41 G1 X1 Y0\n"
         "{ movecircle3d(1, 2, 0, 0, 0, 1, 1.0E-200, 0); }\nG1 X2 Y2\nG40 G1 X3 Y0\nM30\n",
         0, ""},
        {"compensated sweep of 4.9E-324 degrees",
         "{ toolset(1, 1, tooltypemill, 10, 1, 0, 0, 0, 0, 0); }\nG90 G17 G1 X0 Y0 Z0 F100 D1\nG42 G1 X1 Y0\n"
         "{ movecircle3d(1, 2, 0, 0, 0, 1, 4.9E-324, 0); }\nG1 X2 Y2\nG40 G1 X3 Y0\nM30\n",
         0, ""},
        {"compensated circle of radius 1E-20 at X1",
         "{ toolset(1, 1, tooltypemill, 10, 1, 0, 0, 0, 0, 0); }\nG90 G17 G1 X0 Y0 Z0 F100 D1\nG42 G1 X1 Y0\n"
         "{ movecircle3d(1, 1.0E-20, 0, 0, 0, 1, 90, 0); }\nG1 X2 Y2\nG40 G1 X3 Y0\nM30\n",
         0, ""},
        // Half circles in another plane than the offset's: the rounding of
        // their direction along the normal is no direction to offset the
        // approach across, and a line after them whose direction overflows
        // still gives one, so each is refused at its own block.
        {"half circle in another plane on a parallel path at 1E13",
         "{ trcset(0, 0, 1.0E11, 0, 0, 0, 0, 0, -1); }\nG90 G17 G1 X-1.0E13 Y0 Z0 F100\n"
         "G18 G3 X1.0E13 Z0 I1.0E13 K0\nG17 G1 X-5.0E12 Y-1.0E13 Z0\nG1 X0 Y0 Z0\nM30\n",
         3, "Circle/helix does not lie in plane for parallel transformation"},
        {"compensated half circle in another plane at 1E13",
         "{ toolset(1, 1, tooltypemill, 0, 1.0E11, 0, 0, 0, 0, 0); }\nG90 G17 G1 X0 Y0 Z0 F100 D1\n"
         "G41 G1 X0 Y-1.0E13 Z0\nG19 G3 Y1.0E13 Z0 J1.0E13 K0\nG17 G1 X-5.0E12 Y-1.0E13 Z0\nG40 G1 X0 Y0 Z0\nM30\n",
         4, "Circle/helix does not lie in plane for parallel transformation"},
        {"compensated half circle in another plane followed by a line across the range",
         "{ toolset(1, 1, tooltypemill, 0, 1.7E306, 0, 0, 0, 0, 0); }\nG90 G17 G1 X0 Y0 Z0 F100 D1\n"
         "G41 G1 X-1.7E308 Y0 Z0\nG18 G3 X1.7E308 Z0 I1.7E308 K0\nG17 G1 X-8.5E307 Y-1.7E308 Z0\n"
         "G40 G1 X0 Y0 Z0\nM30\n",
         4, "Circle/helix does not lie in plane for parallel transformation"},
        // Approach and depart arcs of 1E-308 degrees: the sweep's square
        // underflows; the arcs give what those of 1E-100 degrees give.
        {"approach arc of 1E-308 degrees",
         "{ trcset(0, 0, 1, 0.5, 1, 1.0E-308, 1, 90, -1); }\nG90 G17 G1 X20 Y10 Z5 F100\nG1 X0 Y20\nG1 X0 Y0\nM30\n",
         0, ""},
        {"depart arc of 1E-308 degrees",
         "{ trcset(0, 0, 1, 0.5, 1, 90, 1, 1.0E-308, -1); }\nG90 G17 G1 X20 Y10 Z5 F100\nG1 X0 Y20\nG1 X0 Y0\nM30\n",
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int exitCode = c.line ? 1 : 0;
        const std::string error = c.line ? "p.zel: " + std::to_string(c.line) + ".1-" + std::to_string(c.line + 1) +
                                               ".1: " + c.error
                                         : "";
        RouterProcess router({"--no-logger"});
        NcKernelProcess kernel(router.socketPath());
        ASSERT_TRUE(router.ready() && kernel.ready());
        TempDir dir;
        fileWrite(dir.file("p.zel"), c.program);

        for (const char* nif : {"nif=null", "nif=html"}) {
            SCOPED_TRACE(nif);
            std::filesystem::remove(dir.file("p.zel.html"));
            const ProcessResult run = zelRun({nif, "file=p.zel", "searchpath=./"}, dir.path());
            EXPECT_EQ(run.exitCode, exitCode) << run.err;
            EXPECT_EQ(run.err.find("nan"), std::string::npos) << run.err;
            if (c.line) {
                EXPECT_NE(run.err.find("Stackmachine p.zel error (" + error + "). Stopping controller."),
                          std::string::npos)
                    << run.err;
                // A failed run writes no page.
                EXPECT_FALSE(std::filesystem::exists(dir.file("p.zel.html")));
            } else if (std::string(nif) == "nif=html") {
                const std::string vertices = pageVertices(fileRead(dir.file("p.zel.html")));
                EXPECT_GT(vertices.size(), 100u);
                EXPECT_FALSE(hasNonFinite(vertices));
            }
        }

        std::string err;
        EXPECT_EQ(nc2lRun(router, dir, err), exitCode) << err;
        const std::vector<std::string> lines = logLinesOf(err);
        if (c.line)
            EXPECT_NE(std::find(lines.begin(), lines.end(), "[error] Channel 0: " + error), lines.end()) << err;
        else
            EXPECT_EQ(err.find("[error]"), std::string::npos) << err;
        // No record the kernel got holds a value that is not finite.
        const std::vector<std::string> records = kernel.journalLines("REC ");
        EXPECT_FALSE(records.empty());
        for (const std::string& record : records) {
            const std::string fields = record.substr(0, record.find(" raw="));
            for (const char* value : {"=inf", "=-inf", "=nan", "=-nan"})
                EXPECT_EQ(fields.find(value), std::string::npos) << record;
        }
    }
}

// A collision elimination still collecting when the program ends ends with
// it, as its own end call would: without a kernel the page holds the moves,
// and an nc2l run delivers them and its end's sync instead of waiting for
// ever (the last line crosses the first: the elimination cuts the loop).
// The same program with an explicit end, or without M30, gives the same
// records.
TEST(PathRange, ACollisionEliminationOpenAtTheEndDeliversItsMoves) {
    const std::string moves = "G1 X20 Y10 F100\nG1 X20 Y0\nG1 X10 Y10\n";
    const std::string programs[] = {
        "{ collisionelimination(0, 0, 1, 5); }\n" + moves + "M30\n",
        "{ collisionelimination(0, 0, 1, 5); }\n" + moves + "{ collisionelimination(0, 0, 0, 0); }\nM30\n",
        "{ collisionelimination(0, 0, 1, 5); }\n" + moves,
    };
    std::vector<std::string> geometry[std::size(programs)];
    for (size_t k = 0; k < std::size(programs); ++k) {
        SCOPED_TRACE(programs[k]);
        TempDir dir;
        fileWrite(dir.file("p.zel"), programs[k]);
        const ProcessResult run = zelRun({"nif=html", "file=p.zel", "searchpath=./"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_GT(pageVertices(fileRead(dir.file("p.zel.html"))).size(), 100u);

        RouterProcess router({"--no-logger"});
        NcKernelProcess kernel(router.socketPath());
        ASSERT_TRUE(router.ready() && kernel.ready());
        std::string err;
        EXPECT_EQ(nc2lRun(router, dir, err), 0) << err;
        for (const std::string& record : kernel.journalLines("REC "))
            if (record.find(" type=2 ") != std::string::npos)
                geometry[k].push_back(record.substr(record.find(" sub=")));
        EXPECT_FALSE(geometry[k].empty());
    }
    EXPECT_EQ(geometry[0], geometry[1]);
    EXPECT_EQ(geometry[2], geometry[1]);
}

// A tool of radius 1E77 round an outer corner at X1E78: the ends of the
// join lie at the radius from the corner up to the rounding of their last
// bits, so the corner gets its arc of the tool's radius about the corner
// point (a circle record), as a contour of ordinary size does.
TEST(PathRange, AnOuterCornerOfAHugeContourGetsItsArc) {
    RouterProcess router({"--no-logger"});
    NcKernelProcess kernel(router.socketPath());
    ASSERT_TRUE(router.ready() && kernel.ready());
    TempDir dir;
    fileWrite(dir.file("p.zel"), "{ toolset(1, 1, tooltypemill, 10, 1.0E77, 0, 0, 0, 0, 0); }\n"
                                 "G90 G17 G1 X0 Y0 Z0 F100 D1\nG42 G1 X5.0E77 Y5.0E77\nG1 X1.0E78 Y0\n"
                                 "G1 X1.5E78 Y5.0E77\nM30\n");
    std::string err;
    EXPECT_EQ(nc2lRun(router, dir, err), 0) << err;
    const std::vector<std::string> records = kernel.journalLines("REC ");
    EXPECT_EQ(records.size(), 18u);
    std::vector<std::string> arcs;
    for (const std::string& record : records)
        if (record.find(" type=2 ") != std::string::npos && record.find(" sub=2 ") != std::string::npos)
            arcs.push_back(record.substr(record.find(" x="), record.find(" q1=") - record.find(" x=")));
    EXPECT_EQ(arcs, std::vector<std::string>{" x=1.0707106781186547e+78 y=-7.071067811865473e+76 z=10 "
                                             "speed=1.6666666666666667 cx=1e+78 cy=0 cz=10 tx=0 ty=0 "
                                             "tz=1.5707963267948963"});
}

// The same corner from radii of 10 to 1e151: the offset line ends where the
// arc starts, tangent to it, and runs into it without a connecting line.
TEST(PathRange, TheLineIntoACornerArcNeedsNoConnectionAtAnySize) {
    for (int e : {1, 5, 6, 60, 77, 120, 151}) {
        RouterProcess router({"--no-logger"});
        NcKernelProcess kernel(router.socketPath());
        ASSERT_TRUE(router.ready() && kernel.ready());
        TempDir dir;
        const std::string e0 = "E" + std::to_string(e), e1 = "E" + std::to_string(e + 1);
        fileWrite(dir.file("p.zel"), "{ toolset(1, 1, tooltypemill, 10, 1.0" + e0 + ", 0, 0, 0, 0, 0); }\n" +
                                         "G90 G17 G1 X0 Y0 Z0 F100 D1\nG42 G1 X5.0" + e0 + " Y5.0" + e0 +
                                         "\nG1 X1.0" + e1 + " Y0\nG1 X1.5" + e1 + " Y5.0" + e0 + "\nM30\n");
        std::string err;
        EXPECT_EQ(nc2lRun(router, dir, err), 0) << e << err;
        EXPECT_EQ(kernel.journalLines("REC ").size(), 18u) << "radius 1e" << e;
    }
}

namespace {

// The end points (x and y) of the geometry records the kernel received,
// divided by size.
std::vector<double> recordEnds(const NcKernelProcess& kernel, double size) {
    std::vector<double> ends;
    for (const std::string& record : kernel.journalLines("REC "))
        if (record.find(" type=2 ") != std::string::npos)
            for (const char* key : {" x=", " y="})
                ends.push_back(std::stod(record.substr(record.find(key) + 3)) / size);
    return ends;
}

// The kinds of the records the kernel received, in order: the type, and for
// geometry its subtype (2.1 a line, 2.2 an arc, 2.3 a helix, ...).
std::vector<std::string> recordKinds(const NcKernelProcess& kernel) {
    std::vector<std::string> kinds;
    for (const std::string& record : kernel.journalLines("REC ")) {
        const size_t type = record.find(" type=");
        std::string kind = record.substr(type + 6, record.find(' ', type + 1) - type - 6);
        const size_t sub = record.find(" sub=");
        if (kind == "2" && sub != std::string::npos)
            kind += "." + record.substr(sub + 5, record.find(' ', sub + 1) - sub - 5);
        kinds.push_back(kind);
    }
    return kinds;
}

} // namespace

// One contour, an arc or curve from X-S to XS and two lines back across it,
// scaled from S = 1E2 to S = 1E307 under compensation (the tool outside the
// arc, whose offset crosses the line's where collision elimination cuts the
// loop between out), the parallel path and collision elimination. The
// geometry is similar, so the kernel gets the same kinds of records at
// every size: the crossings are found where their products overflow, and
// ends that meet up to the rounding of their coordinates get no joining
// line or arc.
TEST(PathRange, ContoursScaledAcrossTheRangeKeepTheirRecordKinds) {
    // {S} is the size m·10^e, {R} the offset S/100, {H} S/2, {Q} S/4.
    const struct {
        const char* what;
        const char* head; // switches the stage on
        const char* curve;
        const char* tail; // back to the start, and the stage off
        bool acrossTheRange; // also at 1.6E308, where the line back is longer than the range
    } families[] = {
        {"compensated arc", "{ toolset(1, 1, tooltypemill, 0, {R}, 0, 0, 0, 0, 0); }\nG1 D1\nG42 G1 X-{S} Y0 Z0\n",
         "G3 X{S} Y0 I{S} J0\n", "G40 G1 X0 Y0 Z0\n", true},
        {"parallel path round an arc", "{ trcset(0, 0, {R}, 0, 0, 0, 0, 0, -1); }\nG1 X-{S} Y0 Z0\n",
         "G3 X{S} Y0 I{S} J0\n", "G1 X0 Y0 Z0\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }\nG1 X0 Y0 Z0\n", false},
        {"compensated helix", "{ toolset(1, 1, tooltypemill, 0, {R}, 0, 0, 0, 0, 0); }\nG1 D1\nG42 G1 X-{S} Y0 Z0\n",
         "G3 X{S} Y0 Z{H} I{S} J0\n", "G40 G1 X0 Y0 Z0\n", false},
        {"compensated 3-D circle",
         "{ toolset(1, 1, tooltypemill, 0, {R}, 0, 0, 0, 0, 0); }\nG1 D1\nG42 G1 X-{S} Y0 Z0\n",
         "{ movecircle3d(0, 0, 0, 0, 0, 1, 180, {Q}); }\n", "G40 G1 X0 Y0 Z0\n", false},
        {"collision elimination of an arc", "{ collisionelimination(0, 0, 1, 5); }\nG1 X-{S} Y0 Z0\n",
         "G3 X{S} Y0 I{S} J0\n", "G1 X0 Y0 Z0\n{ collisionelimination(0, 0, 0, 0); }\n", false},
        {"collision elimination of a helix", "{ collisionelimination(0, 0, 1, 5); }\nG1 X-{S} Y0 Z0\n",
         "G3 X{S} Y0 Z{H} I{S} J0\n", "G1 X0 Y0 Z0\n{ collisionelimination(0, 0, 0, 0); }\n", false},
        {"collision elimination of a curve", "{ collisionelimination(0, 0, 1, 5); }\nG1 X-{S} Y0 Z0\n",
         "{ movebezier3({S}, 0, 0, -{H}, -{S}, 0, {H}, -{S}, 0); }\n",
         "G1 X0 Y0 Z0\n{ collisionelimination(0, 0, 0, 0); }\n", false},
    };
    auto scaled = [](std::string text, double m, int e) {
        auto number = [](double mantissa, int exponent) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.2fE%d", mantissa, exponent);
            return std::string(buffer);
        };
        const std::pair<const char*, std::string> values[] = {
            {"{S}", number(m, e)}, {"{R}", number(m, e - 2)}, {"{H}", number(m / 2, e)}, {"{Q}", number(m / 4, e)}};
        for (const auto& [key, value] : values)
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, std::string(key).size(), value);
        return text;
    };
    for (const auto& family : families) {
        std::vector<std::string> ordinary;
        std::vector<double> ordinaryEnds;
        // At 9E307 the arcs' and curves' lengths exceed the range.
        for (const auto& [m, e] : {std::pair{1.0, 2}, {1.0, 13}, {1.0, 77}, {1.0, 151}, {1.0, 200}, {1.0, 307},
                                   {9.0, 307}, {1.6, 308}}) {
            if (e == 308 && !family.acrossTheRange)
                continue;
            const std::string program = scaled(std::string("G90 G17 G1 X0 Y0 Z0 F100\n") + family.head +
                                                   family.curve + "G1 X-{H} Y-{S} Z0\n" + family.tail + "M30\n",
                                               m, e);
            SCOPED_TRACE(std::string(family.what) + " at size " + scaled("{S}", m, e) + ":\n" + program);
            RouterProcess router({"--no-logger"});
            NcKernelProcess kernel(router.socketPath());
            ASSERT_TRUE(router.ready() && kernel.ready());
            TempDir dir;
            fileWrite(dir.file("p.zel"), program);
            std::string err;
            ASSERT_EQ(nc2lRun(router, dir, err), 0) << err;
            if (e == 2) {
                ordinary = recordKinds(kernel);
                ordinaryEnds = recordEnds(kernel, 100.0);
            } else {
                EXPECT_EQ(recordKinds(kernel), ordinary);
            }
            // The line back, longer than the range, goes where it goes at 1E2.
            if (e == 308) {
                const std::vector<double> ends = recordEnds(kernel, m * 1e308);
                ASSERT_EQ(ends.size(), ordinaryEnds.size());
                for (size_t i = 0; i < ends.size(); ++i)
                    EXPECT_NEAR(ends[i], ordinaryEnds[i], 1e-9) << i;
            }
        }
    }
}
