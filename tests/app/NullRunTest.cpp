// The runs without a kernel through the built zel: machines per file with
// private and shared R-parameters, state reports, errors and exit codes,
// and the path page's vertices, line numbers and listing.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

// Runs zel in dir with the files found there.
ProcessResult zelIn(const TempDir& dir, std::vector<std::string> args) {
    args.push_back("searchpath=./");
    return zelRun(args, dir.path());
}

// The log lines of stderr without their time stamps.
std::vector<std::string> logLines(const std::string& err) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        std::string line = err.substr(start, end - start);
        size_t bracket = line.find(" [");
        lines.push_back(bracket != std::string::npos && line.find_first_not_of("0123456789.") == bracket
                            ? line.substr(bracket + 1)
                            : line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool hasLine(const std::string& err, const std::string& line) {
    for (const std::string& l : logLines(err))
        if (l == line)
            return true;
    return false;
}

// The page's arrays, one entry per point: the vertex line and the listing
// index without their tabs and final comma.
struct Page {
    std::vector<std::string> vertices;
    std::vector<std::string> lines;
    std::string listing;
};

std::vector<std::string> arrayEntries(const std::string& page, const std::string& open, const std::string& close) {
    std::vector<std::string> entries;
    size_t begin = page.find(open);
    if (begin == std::string::npos)
        return entries;
    begin += open.size();
    const size_t end = page.find(close, begin);
    for (size_t at = begin; at < end;) {
        size_t eol = page.find('\n', at);
        entries.push_back(page.substr(at + 2, eol - at - 3));
        at = eol + 1;
    }
    return entries;
}

Page pageRead(const std::string& path) {
    const std::string page = fileRead(path);
    Page p;
    p.vertices = arrayEntries(page, "\tvertices = [\n", "\t]; /* VERTICES_END */");
    p.lines = arrayEntries(page, "\tlineinfo = [\n", "\t];\n");
    size_t code = page.find("<div id='zelcode'>");
    if (code != std::string::npos)
        p.listing = page.substr(code + 18);
    return p;
}

// One run of equal line numbers: the line, its point count, the first,
// middle and last vertex.
struct Segment {
    std::string line;
    size_t count;
    std::string first, middle, last;
};

std::vector<Segment> segments(const Page& p) {
    std::vector<Segment> out;
    for (size_t i = 0; i < p.lines.size(); ++i) {
        if (out.empty() || out.back().line != p.lines[i])
            out.push_back({p.lines[i], 0, p.vertices[i], "", ""});
        ++out.back().count;
    }
    size_t start = 0;
    for (Segment& s : out) {
        s.middle = p.vertices[start + s.count / 2];
        s.last = p.vertices[start + s.count - 1];
        start += s.count;
    }
    return out;
}

std::string segmentText(const Segment& s) {
    return s.line + " " + std::to_string(s.count) + " [" + s.first + "] [" + s.middle + "] [" + s.last + "]";
}

} // namespace

// Each file is one machine: r5 is its own, r950 is common to all. The
// machines run in turn, each reported as it changes state.
TEST(NullRun, MachinesAndRParameters) {
    TempDir dir;
    fileWrite(dir.file("a.zel"), "! r5 := 7;\n! r950 := 3;\nG1 X=R5 Y=R950 F100\n");
    fileWrite(dir.file("b.zel"), "G1 X=R5 Y=R950 F100\n");
    auto r = zelIn(dir, {"nif=html", "file=a.zel,b.zel", "debugKiState"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(pageRead(dir.file("a.zel.html")).vertices.back(), "6.90909,  2.96104,  0");
    EXPECT_EQ(pageRead(dir.file("b.zel.html")).vertices.back(), "0,  2.90323,  0");
    std::vector<std::string> expected = {
        "[debugKiState] Stackmachine a.zel stopped",  "[debugKiState] Stackmachine a.zel running",
        "[debugKiState] Stackmachine b.zel stopped",  "[debugKiState] Stackmachine b.zel running",
        "[debugKiState] Stackmachine a.zel finished", "[debugKiState] Stackmachine b.zel finished",
    };
    std::vector<std::string> states;
    for (const std::string& line : logLines(r.err))
        if (line.starts_with("[debugKiState]"))
            states.push_back(line);
    EXPECT_EQ(states, expected);

    // The null run writes no page; no file at all is an empty run.
    std::filesystem::remove(dir.file("a.zel.html"));
    r = zelIn(dir, {"nif=null", "file=a.zel,,b.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.zel.html")));
    EXPECT_EQ(zelIn(dir, {"nif=null", "file="}).exitCode, 0);
}

// A machine that fails stops the run with the error line and exit code 1;
// so does a file that does not compile, before anything runs, and a file
// that can not be opened, whose error goes to standard error.
TEST(NullRun, ErrorsAndExitCodes) {
    TempDir dir;
    fileWrite(dir.file("ok.zel"), "G1 X1 F100\n");
    struct Case {
        const char* source;
        const char* line;
    } cases[] = {
        {"G1 X1 F100\n{VAR i : INT := 0; END_VAR}\n! i := 10 / i;\nG1 X2\n",
         "[error] Stackmachine e.zel error (e.zel: 3.8-3.14: Division by zero). Stopping controller."},
        {"G1 X1 F100\nG1 X2 E5\n",
         "[error] Stackmachine e.zel error (e.zel: 2.1-2.11: Invalid address letter 'e'). Stopping controller."},
        // The tool table of a channel without a kernel starts empty.
        {"G1 X1 F100\nD1 G1 X2\n",
         "[error] Stackmachine e.zel error (e.zel: 2.1-2.11: Invalid tool type '0'.). Stopping controller."},
        {"G1 X1 F100\n! i := 1;\n",
         "[error] Stackmachine e.zel error (?: Undeclared variable or enumeration value 'i'.). Stopping controller."},
    };
    for (const Case& c : cases) {
        fileWrite(dir.file("e.zel"), c.source);
        auto r = zelIn(dir, {"nif=html", "file=e.zel,ok.zel"});
        EXPECT_EQ(r.exitCode, 1) << c.source;
        EXPECT_TRUE(hasLine(r.err, c.line)) << r.err;
    }

    auto r = zelIn(dir, {"nif=null", "file=ok.zel,missing.zel"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("\n?: Can not open file 'missing.zel'\n") || r.err == "?: Can not open file 'missing.zel'\n")
        << r.err;
}

// Blocks whose skip level is set in the disable mask are dropped; the
// mask's low 32 bits count, sign-extended.
TEST(NullRun, DisableMask) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n/1 G1 Y1\n/40 G1 Z1\nG1 X0\n");
    struct Case {
        const char* mask;
        std::vector<std::string> lines;
    } cases[] = {{"disablemask=0", {"0", "1", "2", "3"}},
                 {"disablemask=2", {"0", "2", "3"}},
                 {"disablemask=-1", {"0", "3"}},
                 {"disablemask=2147483648", {"0", "1", "3"}},
                 {"disablemask=4294967296", {"0", "1", "2", "3"}}};
    for (const Case& c : cases) {
        auto r = zelIn(dir, {"nif=html", "file=p.zel", c.mask});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines;
        for (const Segment& s : segments(pageRead(dir.file("p.zel.html"))))
            lines.push_back(s.line);
        EXPECT_EQ(lines, c.lines) << c.mask;
    }
}

// One point per 0.1 mm plus one per element, its source line as the
// listing index: lines (absolute and relative), circles by centre, radius
// and intermediate point, a helix, inches, a zero offset and tool D0.
TEST(NullRun, PageVertices) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X10 F1000\n"
                                 "G91 G1 Y5\n"
                                 "G90 G2 X20 Y5 I5 J0\n"
                                 "G3 X30 Y5 U5\n"
                                 "G3 X30 Y5 Z5 I-5 J0\n"
                                 "G303 X40 Y5 I5 J5\n"
                                 "G70 G1 X2\n"
                                 "G71 G54\n"
                                 "G58 X100 Y0 Z0\n"
                                 "G1 X0 Y0 Z0\n"
                                 "D0 P-1 G1 X1\n");
    auto r = zelIn(dir, {"nif=html", "file=p.zel"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Page page = pageRead(dir.file("p.zel.html"));
    ASSERT_EQ(page.vertices.size(), page.lines.size());
    std::vector<std::string> got;
    for (const Segment& s : segments(page))
        got.push_back(segmentText(s));
    const std::vector<std::string> expected = {
        "0 101 [0,  0,  0] [4.9505,  0,  0] [9.90099,  0,  0]",
        "1 51 [10,  0,  0] [10,  2.45098,  0] [10,  4.90196,  0]",
        // Half circles of radius 5: 15.708 mm.
        "2 158 [10,  5,  0] [15,  10,  0] [19.999,  5.09941,  0]",
        "3 158 [20,  5,  0] [25,  0,  0] [29.999,  4.90059,  0]",
        // A full turn rising 5 mm: 31.811 mm.
        "4 319 [30,  5,  0] [20.0002,  5.04924,  2.49216] [29.999,  4.90152,  4.98433]",
        "5 158 [30,  5,  5] [35,  10,  5] [39.999,  5.09941,  5]",
        // 2 inches from x 40: 10.8 mm, rounded down.
        "6 108 [40,  5,  5] [45.4,  5,  5] [50.7,  5,  5]",
        // The origin of the program is now at x 100.
        "9 498 [50.8,  5,  5] [75.4,  2.5,  2.5] [99.9012,  0.0100402,  0.0100402]",
        "10 11 [100,  0,  0] [100.455,  0,  0] [100.909,  0,  0]",
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(page.listing.starts_with("<div class='zelline' id='zelline_0'>G1&nbsp;X10&nbsp;F1000&nbsp;</div>\n"
                                         "<div class='zelline' id='zelline_1'>G91&nbsp;G1&nbsp;Y5&nbsp;</div>\n"))
        << page.listing;
    EXPECT_NE(page.listing.find("<div class='zelline' id='zelline_10'>D0&nbsp;P&#45;1&nbsp;G1&nbsp;X1&nbsp;</div>\n"),
              std::string::npos);
    EXPECT_TRUE(page.listing.ends_with("</div></div>\n</body>\n</html>\n"));
}

// The listing shows included files in place (each file's text ended by a
// line feed), and the line numbers of the page address the lines of that
// listing, also behind an include.
TEST(NullRun, ListingWithInclude) {
    TempDir dir;
    fileWrite(dir.file("inc.zel"), "G1 Y1\n");
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n#include \"inc.zel\"\nG1 X0\n");
    auto r = zelIn(dir, {"nif=html", "file=p.zel"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Page page = pageRead(dir.file("p.zel.html"));
    std::vector<std::string> lines;
    for (const Segment& s : segments(page))
        lines.push_back(s.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "3"}));
    EXPECT_NE(page.listing.find("id='zelline_1'>G1&nbsp;Y1&nbsp;</div>"), std::string::npos) << page.listing;
    EXPECT_NE(page.listing.find("id='zelline_3'>G1&nbsp;X0&nbsp;</div>"), std::string::npos) << page.listing;
}
