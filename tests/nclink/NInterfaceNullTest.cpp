// The null NC interface with hand-made commands: the points an element
// yields, its line numbers, the bounds on both, the listing markup and the
// page written at program end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "frontend/ScannerInputFile.h"
#include "nclink/HtmlPathPage.h"
#include "nclink/NInterfaceNull.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// A block on line `line` of a.zel, or no valid range for line 0.
BlockContext blockAt(uint32_t line) {
    if (line == 0)
        return {};
    return {SourceRange({"a.zel", line, 1, 0, 0, 0}, {"a.zel", line, 9, 8, 8, 0}), 0.0};
}

std::unique_ptr<NCmdGeo> line(const Point6& from, const Point6& to, uint32_t sourceLine = 1) {
    return std::make_unique<NCmdGeo>(
        std::make_unique<GeoLine>(from, to, MotionAttributes{10.0, 0.0}, blockAt(sourceLine), StreamPosition{1, 0.0}));
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string lastLine(const std::string& text) {
    size_t end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1);
}

NInterfaceNull& htmlOn(NInterfaceNull& n) {
    n.htmlEnabled = 1;
    return n;
}

} // namespace

// One point per 0.1 mm plus one, from parameter 0; the end point is left to
// the next element. Numbers as a stream writes them.
TEST(NInterfaceNull, PointsPerTenthOfAMillimetre) {
    NInterfaceNull n;
    htmlOn(n).deliver(line({0, 0, 0}, {0, 0, 0.26}, 3));
    EXPECT_EQ(n.vertices, "\t\t0,  0,  0,\n"
                          "\t\t0,  0,  0.0866667,\n"
                          "\t\t0,  0,  0.173333,\n");
    EXPECT_EQ(n.lineinfo, "\t\t2,\n\t\t2,\n\t\t2,\n");

    NInterfaceNull m;
    htmlOn(m).deliver(line({1, -2, 0}, {3.5, -2, 0}));
    EXPECT_EQ(lineCount(m.vertices), 26u);
    EXPECT_EQ(lineCount(m.lineinfo), 26u);
    EXPECT_EQ(m.vertices.substr(0, 40), "\t\t1,  -2,  0,\n\t\t1.09615,  -2,  0,\n\t\t1.19");
    EXPECT_EQ(lastLine(m.vertices), "\t\t3.40385,  -2,  0,\n");
    EXPECT_EQ(lastLine(m.lineinfo), "\t\t0,\n");
}

TEST(NInterfaceNull, ZeroLengthAndNoRange) {
    NInterfaceNull n;
    htmlOn(n).deliver(line({1, 2, 3}, {1, 2, 3}, 0));
    EXPECT_EQ(n.vertices, "\t\t1,  2,  3,\n");
    EXPECT_EQ(n.lineinfo, "\t\t-2,\n");
}

// A very long element yields the bounded number of points; one whose
// points are not finite yields none, and the two arrays stay in step.
TEST(NInterfaceNull, BoundsOnPoints) {
    for (double far : {1e9, 1e308}) {
        NInterfaceNull n;
        htmlOn(n).deliver(line({-far, 0, 0}, {far, 0, 0}));
        EXPECT_EQ(lineCount(n.vertices), size_t(NInterfaceNull::pointsPerElementMax)) << far;
        EXPECT_EQ(lineCount(n.lineinfo), size_t(NInterfaceNull::pointsPerElementMax)) << far;
    }

    NInterfaceNull m;
    const double nan = std::nan("");
    htmlOn(m).deliver(line({nan, 0, 0}, {1, 0, 0}));
    m.deliver(line({0, 0, 0}, {0, 0, INFINITY}));
    m.deliver(line({0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(m.vertices, "\t\t0,  0,  0,\n");
    EXPECT_EQ(m.lineinfo, "\t\t0,\n");
}

// Without the switch, and for every other kind, nothing is kept.
TEST(NInterfaceNull, NullRunKeepsNothing) {
    TempDir dir;
    NInterfaceNull n;
    n.outputPath = dir.file("p.zel.html");
    n.deliver(line({0, 0, 0}, {5, 0, 0}));
    n.finish();
    EXPECT_EQ(n.vertices, "");
    EXPECT_FALSE(std::filesystem::exists(n.outputPath));

    htmlOn(n).deliver(std::make_unique<NCmdMFunc>(3, blockAt(1), StreamPosition{1, 0.0}));
    n.deliver(std::make_unique<NCmdWait>(0.5, blockAt(1), StreamPosition{1, 0.0}));
    EXPECT_EQ(n.vertices, "");
    EXPECT_EQ(n.lineinfo, "");
}

TEST(NInterfaceNull, ListingMarkup) {
    struct Case {
        std::string text;
        std::string listing;
    } cases[] = {
        {"", "<div class='zelline' id='zelline_0'></div>"},
        {"a\tb\n", "<div class='zelline' id='zelline_0'>a&nbsp;&nbsp;&nbsp;&nbsp;b&nbsp;</div>\n"
                   "<div class='zelline' id='zelline_1'></div>"},
        {"G1 X(1)\r\nZz9", "<div class='zelline' id='zelline_0'>G1&nbsp;X&#40;1&#41;&nbsp;</div>\n"
                           "<div class='zelline' id='zelline_1'>Zz9</div>"},
        // Markup characters and bytes from 128 become numeric references
        // to their unsigned values.
        {"<&'\"\xC3\xA4\xFF", "<div class='zelline' id='zelline_0'>&#60;&#38;&#39;&#34;&#195;&#164;&#255;</div>"},
    };
    for (const Case& c : cases) {
        std::string out;
        htmlListingAppend(out, c.text);
        EXPECT_EQ(out, c.listing) << c.text;
    }
}

// The page: head, vertices, separator, line numbers, tail, listing, end,
// written again at every finish; an unwritable path is no failure.
TEST(NInterfaceNull, PageAtFinish) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X1\n");
    ScannerInputFile input;
    input.open(dir.file("p.zel"));

    NInterfaceNull n;
    htmlOn(n).sourceInput = &input;
    n.outputPath = dir.file("p.zel.html");
    n.deliver(line({0, 0, 0}, {0.1, 0, 0}));
    n.finish();
    // The input ends the file's last line, so the listing has one more.
    const std::string listing = "<div class='zelline' id='zelline_0'>G1&nbsp;X1&nbsp;</div>\n"
                                "<div class='zelline' id='zelline_1'>&nbsp;</div>\n"
                                "<div class='zelline' id='zelline_2'></div>";
    const std::string expected = std::string(htmlPageHead) + "\t\t0,  0,  0,\n\t\t0.05,  0,  0,\n" +
                                 std::string(htmlPageSeparator) + "\t\t0,\n\t\t0,\n" + std::string(htmlPageTail) +
                                 listing + "</div>\n</body>\n</html>\n";
    EXPECT_TRUE(fileRead(n.outputPath) == expected) << fileRead(n.outputPath).substr(htmlPageHead.size());
    EXPECT_TRUE(htmlPageHead.ends_with("\tvertices = [\n"));
    EXPECT_EQ(htmlPageSeparator, "\t]; /* VERTICES_END */\n\t\n\n\tlineinfo = [\n");
    EXPECT_TRUE(htmlPageTail.ends_with("<div id='zelcode'>"));

    n.deliver(line({0.1, 0, 0}, {0.2, 0, 0}));
    n.reset();
    n.finish();
    EXPECT_NE(fileRead(n.outputPath).find("\t\t0.1,  0,  0,\n\t\t0.15,  0,  0,\n\t]; /* VERTICES_END */"),
              std::string::npos);

    n.outputPath = dir.file("missing/p.zel.html");
    n.finish();
    EXPECT_FALSE(std::filesystem::exists(n.outputPath));
}

// The page is self-contained and carries the controls and panes its
// script drives.
TEST(NInterfaceNull, PageStructure) {
    const std::string page = std::string(htmlPageHead) + std::string(htmlPageTail);
    for (const char* part : {"<title>ZEL Interpreter</title>", "charset=\"utf-8\"", "id=\"glcanvas\" width=\"1024\" height=\"768\"",
                             "id=\"control\"", "id=\"speed\" type=\"text\" value=\"100\"", "value=\"restart\"",
                             "value=\"xy\"", "value=\"yz\"", "value=\"zx\"", "value=\"center\"", "value=\"animate\"",
                             "id=\"logo\"", ".zellinehl", "#94A2AC", "#E5E9EC", "setInterval(drawScene, 15)",
                             "distance: 50", "Mat4.perspective(45, canvas.width / canvas.height, 0.001, 10000)"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const char* outside : {"src=\"http", "href=\"http", "<link", "@import", "url("})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// Listing lines are counted in the listing's text, so included files count
// as shown; a range from elsewhere (a run file) keeps its own line.
TEST(NInterfaceNull, ListingLines) {
    TempDir dir;
    fileWrite(dir.file("inc.zel"), "G1 Y1\n");
    fileWrite(dir.file("p.zel"), "G1 X1\n#include \"" + dir.file("inc.zel") + "\"\nG1 X0\n");
    ScannerInputFile input;
    input.open(dir.file("p.zel"));
    const std::string& text = input.displayTextWhole();
    auto rangeAt = [&](const std::string& what) {
        SourcePosition p = input.positionOfOffset(static_cast<uint32_t>(text.find(what)));
        return SourceRange(p, p);
    };
    NInterfaceNull n;
    EXPECT_EQ(n.listingLineOf(rangeAt("G1 X0")), 2); // without the input: the file's own line - 1
    n.sourceInput = &input;
    EXPECT_EQ(n.listingLineOf(rangeAt("G1 X1")), 0);
    EXPECT_EQ(n.listingLineOf(rangeAt("G1 Y1")), 1);
    EXPECT_EQ(n.listingLineOf(rangeAt("G1 X0")), 3);
    EXPECT_EQ(n.listingLineOf(SourceRange({"run.ngc", 5, 1, 3, 3, 0}, {"run.ngc", 5, 4, 6, 6, 0})), 4);
    EXPECT_EQ(n.listingLineOf(SourceRange()), -2);
}
