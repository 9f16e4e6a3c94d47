// Compensated paths held against the programmed contour, through the built
// zel against the kernel peer: slots within a few billionths of the tool's
// width, walls that fold back along their own line, contours that cross
// themselves, corner offsets beside narrow places, and the last check that
// stops a path coming nearer to the contour than the tool radius.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/ToolPathRig.h"

using namespace KwKestoTest;

namespace {

const std::string unlimited = "trclimitset(18446744073709551615);";
const char* const windows[] = {"", "trclimitset(1);", "trclimitset(3);", unlimited.c_str()};

// The line of the records' ends nearest to the slot's middle, y = half.
void expectAlongMiddle(const std::vector<Element>& path, double half, double tolerance) {
    for (size_t i = 0; i + 1 < path.size(); ++i)
        EXPECT_NEAR(path[i].to.y, half, tolerance) << i;
}

} // namespace

// A slot 20 R long and 2 R - d R wide milled from inside (tool radius R of
// 0.5, 2 and 10), entered in the middle of its long wall, of its end wall
// and at its corner: up to a width a few billionths of the radius below
// the tool's (d of 1e-12 and 2e-9) it is run along its middle as one as
// wide as the tool, never nearer to its walls than R less d R; at
// d = 1e-8 it stops at its end wall's block, as the slot 3.5 wide does. One
// tolerance decides both, in every window.
TEST(ToolPathClearance, ASlotWithinTheLineToleranceOfTheToolsWidthRunsAlongItsMiddle) {
    for (const double r : {0.5, 2.0, 10.0})
        for (const double d : {1e-12, 2e-9, 1e-8})
            for (const char* entry : {"wall", "end", "corner"})
                for (const char* window : {windows[0], windows[3]}) {
                    SCOPED_TRACE(testing::Message()
                                 << "radius " << r << " d " << d << " " << entry << " '" << window << "'");
                    const double l = 20 * r, w = 2 * r - d * r;
                    const std::string mid = "X" + number(l / 2) + " Y" + number(w / 2);
                    std::string contour;
                    int endWall = 0; // the end wall's block
                    if (std::string(entry) == "wall") {
                        contour =
                            "G41 G1 X" + number(l / 2) + " Y0\n" + lines({{l, 0}, {l, w}, {0, w}, {0, 0}, {l / 2, 0}});
                        endWall = 6;
                    } else if (std::string(entry) == "end") {
                        contour =
                            "G41 G1 X0 Y" + number(w / 2) + "\n" + lines({{0, 0}, {l, 0}, {l, w}, {0, w}, {0, w / 2}});
                        endWall = 5; // the end wall entered, named by its first piece
                    } else {
                        contour = "G41 G1 X0 Y0\n" + lines({{l, 0}, {l, w}, {0, w}, {0, 0}});
                        endWall = 6;
                    }
                    const std::string program =
                        head(r, window) + "G0 " + mid + " Z0\n" + contour + "G40 G1 " + mid + "\nM30\n";
                    if (d > 5e-9) {
                        const std::string error = "[error] Channel 0: p.zel: " + std::to_string(endWall) + ".1-" +
                                                  std::to_string(endWall + 1) + ".1: Tool radius " + number(r) +
                                                  " does not fit the line of length ";
                        const PathRun run = runOf(program);
                        EXPECT_EQ(run.exitCode, 1);
                        EXPECT_EQ(run.path.size(), 1u);
                        const std::vector<std::string> log = logLinesOf(run.err);
                        EXPECT_NE(std::find_if(log.begin(), log.end(),
                                               [&](const std::string& line) { return line.rfind(error, 0) == 0; }),
                                  log.end())
                            << run.err;
                        continue;
                    }
                    std::vector<Element> path = afterRapid(pathOf(program));
                    ASSERT_GE(path.size(), 4u);
                    // Entered at the corner, the path's ends stand on the
                    // walls beside it (a contour entered at a corner).
                    if (std::string(entry) == "corner")
                        path = std::vector<Element>(path.begin() + 1, path.end() - 2);
                    expectAlongMiddle(path, w / 2, d * r);
                    EXPECT_GT(leastDistanceToContour(path, {{0, 0}, {l, 0}, {l, w}, {0, w}, {0, 0}}),
                              r - d * r - 1e-12 * l);
                }
}

// A pocket 50 x 30 (or a boss, the tool outside), tool radius 3, whose top
// wall folds back along its own line at x = 25: out over the wall before
// the fold and back (in three blocks or two), or on over the wall after
// it. The fold is bridged, as a crack of no width at an angle is, in every
// window: the tool runs along the wall's offset and never comes nearer to
// the contour than its radius.
TEST(ToolPathClearance, AWallThatFoldsBackAlongItsOwnLineIsBridged) {
    const std::vector<std::vector<double>> folds = {{25, 28, 25, 0}, {25, 28, 0}, {25, 22, 25, 0}, {22, 25, 0}};
    for (const char* window : windows)
        for (const auto& fold : folds)
            for (const bool boss : {false, true}) {
                SCOPED_TRACE(testing::Message() << "'" << window << "' fold to " << fold[1] << " of " << fold.size()
                                                << (boss ? " boss" : " pocket"));
                std::vector<Point> contour = {{10, 0}, {50, 0}, {50, 30}};
                for (const double x : fold)
                    contour.push_back({x, 30});
                contour.push_back({0, 0});
                contour.push_back({10, 0});
                const std::string start = boss ? "X10 Y-5" : "X10 Y5";
                const std::vector<Element> path = afterRapid(pathOf(
                    head(3, window) + "G0 " + start + " Z0\n" + (boss ? "G42" : "G41") + " G1 X10 Y0\n" +
                    lines(std::vector<Point>(contour.begin() + 1, contour.end())) + "G40 G1 " + start + "\nM30\n"));
                if (boss) {
                    for (size_t i = 0; i + 1 < path.size(); ++i)
                        EXPECT_TRUE(path[i].to.y <= 33 + 1e-9 && path[i].to.y >= -3 - 1e-9) << i;
                } else {
                    expectOnRectangle(path, 3, 3, 47, 27);
                }
                EXPECT_GT(leastDistanceToContour(path, contour), 3 - 1e-9);
            }
}

// Contours that cross themselves, tool radius 1. A figure of eight whose
// lobe entered the tool runs inside of: the other lobe's loop lies off the
// tool's side and is cut at the crossing of the offsets, whatever the
// window, and the tool never crosses a wall. The same with the tool
// outside the lobe entered (and inside the other): no cut leaves the walls
// alone, and the run stops where the path would cross the diagonal. A
// triangle attached outside a pocket's left wall where the contour crosses
// itself is left out in every window; attached inside, the path round it
// would cross the wall, and the run stops.
TEST(ToolPathClearance, AContourThatCrossesItselfHasItsLoopCutOrStops) {
    const std::vector<Point> eight = {{-5, -2}, {-10, -4}, {-10, 4}, {10, -4}, {10, 4}, {-5, -2}};
    for (const char* window : windows) {
        SCOPED_TRACE(window);
        const std::string figure = "G0 X-5 Y-1 Z0\n%s G1 X-5 Y-2\n" +
                                   lines(std::vector<Point>(eight.begin() + 1, eight.end())) + "G40 G1 X-5 Y-1\nM30\n";
        auto side = [&](const char* g) {
            std::string text = figure;
            text.replace(text.find("%s"), 2, g);
            return head(1, window) + text;
        };
        const std::vector<Element> inside = afterRapid(pathOf(side("G42")));
        // The offsets lie sqrt(1.16) off the diagonals y = 0.4 x and -0.4 x.
        const double o = std::sqrt(1.16);
        const Point entry{-5 - 2 / std::sqrt(29.0), -2 + 5 / std::sqrt(29.0)};
        expectEnds(inside, {entry, {-9, -3.6 + o}, {-9, 3.6 - o}, {-o / 0.4, 0}, entry, {-5, -1}});
        EXPECT_GT(leastDistanceToContour(inside, eight), 1 - 1e-9);
        expectRefused(side("G41"), "[error] Channel 0: p.zel: 7.1-8.1: Tool radius 1 does not fit the contour: the "
                                   "tool path comes within 0 of it.");
        const std::vector<Point> out = {{20, 0},  {40, 0},   {40, 20}, {0, 20}, {0, 10},
                                        {-10, 5}, {-10, 15}, {0, 10},  {0, 0},  {20, 0}};
        const std::vector<Element> cut =
            afterRapid(pathOf(head(1, window) + "G0 X20 Y5 Z0\nG41 G1 X20 Y0\n" +
                              lines(std::vector<Point>(out.begin() + 1, out.end())) + "G40 G1 X20 Y5\nM30\n"));
        expectOnRectangle(cut, 1, 1, 39, 19);
        EXPECT_GT(leastDistanceToContour(cut, out), 1 - 1e-9);
        std::vector<Point> in = out;
        in[5] = {10, 5};
        in[6] = {10, 15};
        const std::string program = head(1, window) + "G0 X20 Y5 Z0\nG41 G1 X20 Y0\n" +
                                    lines(std::vector<Point>(in.begin() + 1, in.end())) + "G40 G1 X20 Y5\nM30\n";
        // A window of 3 or more cuts the left wall's offset where it meets
        // the triangle's lower side's, at (1, 10.618), 1 - 2 / sqrt(5) from
        // its upper side; a smaller one goes on along the lower side's
        // offset, across the upper side.
        const bool wide = window == windows[2] || window == windows[3];
        expectRefused(program, wide ? "[error] Channel 0: p.zel: 8.1-9.1: Tool radius 1 does not fit the contour: "
                                      "the tool path comes within 0.105573 of it."
                                    : "[error] Channel 0: p.zel: 9.1-10.1: Tool radius 1 does not fit the contour: "
                                      "the tool path comes within 0 of it.");
    }
}

// Corner offsets beside narrow places keep the tool at its radius: the
// joins of a corner offset are cut out with the loop a crossing removes,
// and a crossing onto a join that runs on into the tool's reach is no way
// out of a loop. A polygon with an outer corner that turns by half a degree
// in a wedge narrower than the tool (G42, tool radius 4.6, offset 3.3: the
// join's arc of radius 214 took the tool 1.2 into the wedge's far wall);
// stadiums a millionth wider than the tool and wider, turned by 30
// degrees, milled from inside and outside under offsets of half the radius
// to the radius.
TEST(ToolPathClearance, CornerOffsetsKeepTheToolAtItsRadius) {
    const std::vector<Point> polygon = {{-15, -36}, {-22, -32}, {-24, 10}, {-38, 30},
                                        {-20, 20},  {40, -11},  {-8, -39}, {-15, -36}};
    const std::vector<Element> path =
        afterRapid(pathOf(head(4.6, "trcoffsetset(3.3);") + "G0 X-12 Y-30 Z0\nG42 G1 X-15 Y-36\n" +
                          lines(std::vector<Point>(polygon.begin() + 1, polygon.end())) + "G40 G1 X-12 Y-30\nM30\n"));
    // Entered at a corner, its first and last pieces stand within the
    // tool's reach of the walls beside it (a contour entered at a corner).
    EXPECT_GT(leastDistanceToContour(path, polygon, 2, path.size() - 2), 4.6 - 1e-9);
    const double r = 3.7, pi = std::acos(-1.0), turn = pi / 6;
    auto at = [&](double x, double y) {
        return Point{60 + x * std::cos(turn) - y * std::sin(turn), 30 + x * std::sin(turn) + y * std::cos(turn)};
    };
    for (const double wider : {1e-6, 1e-3, 0.5})
        for (const double offset : {0.5, 0.75, 1.0})
            for (const char* side : {"G41", "G42"}) {
                SCOPED_TRACE(testing::Message() << "wider " << wider << " offset " << offset << " " << side);
                const double half = r + wider / 2;
                // The stadium's outline: its arcs through 4000 points each.
                std::vector<Point> outline;
                for (int k = 0; k <= 4000; ++k) {
                    const double a = -pi / 2 + pi * k / 4000;
                    outline.push_back(at(12 + half * std::cos(a), half * std::sin(a)));
                }
                for (int k = 0; k <= 4000; ++k) {
                    const double a = pi / 2 + pi * k / 4000;
                    outline.push_back(at(half * std::cos(a), half * std::sin(a)));
                }
                outline.push_back(outline.front());
                auto word = [](const Point& p) { return "X" + number(p.x) + " Y" + number(p.y); };
                const Point entry = at(6, -half), start = std::string(side) == "G41" ? at(6, 0) : at(6, -half - 3 * r);
                const Point centreRight = at(12, 0), centreLeft = at(0, 0);
                auto arcTo = [&](const Point& from, const Point& to, const Point& centre) {
                    return "G3 " + word(to) + " I" + number(centre.x - from.x) + " J" + number(centre.y - from.y) +
                           "\n";
                };
                const std::string program = head(r, "trcoffsetset(" + number(offset * r) + ");") + "G0 " + word(start) +
                                            " Z0\n" + side + " G1 " + word(entry) + "\nG1 " + word(at(12, -half)) +
                                            "\n" + arcTo(at(12, -half), at(12, half), centreRight) + "G1 " +
                                            word(at(0, half)) + "\n" + arcTo(at(0, half), at(0, -half), centreLeft) +
                                            "G1 " + word(entry) + "\nG40 G1 " + word(start) + "\nM30\n";
                const PathRun run = runOf(program);
                // Inside, an arc a millionth wider than the tool is a point.
                ASSERT_EQ(run.exitCode, 0) << run.err;
                const std::vector<Element> stadium = afterRapid(run.path);
                // The arcs' outline lies within 1.2e-6 inside them.
                EXPECT_GT(leastDistanceToContour(stadium, outline), r - 2e-6);
            }
}

// A notch narrower than the tool (radius 2) and shallower than it, in a
// pocket's top wall or a boss's, under a corner offset: the joins at its
// mouth, run out along the wall by the offset, reach past each other on one
// line, and what lies between them lies behind them. The notch is bridged
// as without the offset, in every window: 2.8 wide and 0.4 deep at an
// offset of 1.6 (it stopped as a line the tool can not follow), and 1.2 to
// 1.6 radii wide and 0.1 to 0.3 deep at 0.8 radii; the tool never comes
// nearer to the contour than its radius.
TEST(ToolPathClearance, ANotchUnderACornerOffsetIsBridgedAsWithoutIt) {
    struct Notch {
        double width, depth, offset;
    };
    std::vector<Notch> notches = {{2.8, 0.4, 1.6}};
    for (const double width : {2.4, 3.2})
        for (const double depth : {0.2, 0.6})
            notches.push_back({width, depth, 1.6});
    for (const char* window : windows)
        for (const Notch& n : notches)
            for (const bool boss : {false, true}) {
                SCOPED_TRACE(testing::Message() << "'" << window << "' notch " << n.width << " x " << n.depth
                                                << (boss ? " boss" : " pocket"));
                const double l = 20 + n.width / 2, r = 20 - n.width / 2;
                const std::vector<Point> contour = {{20, 0},           {40, 0}, {40, 20}, {l, 20}, {l, 20 + n.depth},
                                                    {r, 20 + n.depth}, {r, 20}, {0, 20},  {0, 0},  {20, 0}};
                const std::string start = boss ? "X20 Y-5" : "X20 Y5";
                const std::vector<Element> path = afterRapid(pathOf(
                    head(2, std::string(window) + " trcoffsetset(" + number(n.offset) + ");") + "G0 " + start +
                    " Z0\n" + (boss ? "G42" : "G41") + " G1 X20 Y0\n" +
                    lines(std::vector<Point>(contour.begin() + 1, contour.end())) + "G40 G1 " + start + "\nM30\n"));
                EXPECT_GT(leastDistanceToContour(path, contour), 2 - 1e-9);
                if (!boss)
                    expectOnRectangle(path, 2, 2, 38, 18);
            }
}

// The last check holds every piece collision elimination leaves against
// the programmed elements it compared the piece with, and stops the run at
// the piece's block where one comes nearer than the tool radius, sending
// nothing of the contour. A pocket entered in the middle of a side that
// runs along a wedge narrower than the tool (the tool, radius 1.61, stood
// 0.93 into the wedge's far wall from the entry on). A wall that the
// window does not compare (a passage narrower than the tool beyond a window
// of 1) is passed as before, and its walls are cut.
TEST(ToolPathClearance, APieceNearerThanTheRadiusStopsTheRun) {
    const std::vector<Point> wedge = {{35.65, -12.75}, {31.4, -6},    {14, 3.6},     {35.6, 23.9},   {18.1, 25.1},
                                      {7.8, 29.2},     {-17.3, 31.3}, {39.9, -19.5}, {35.65, -12.75}};
    const std::string program = head(1.61, unlimited) +
                                "G0 X31.5626953823665 Y-15.3234880925841 Z0\nG41 G1 X35.65 "
                                "Y-12.75\n" +
                                lines(std::vector<Point>(wedge.begin() + 1, wedge.end())) +
                                "G40 G1 X31.5626953823665 Y-15.3234880925841\nM30\n";
    const PathRun run = runOf(program);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.path.size(), 1u);
    const std::vector<std::string> log = logLinesOf(run.err);
    const std::string error = "[error] Channel 0: p.zel: 5.1-6.1: Tool radius 1.61 does not fit the contour: the tool "
                              "path comes within 0.678686 of it.";
    EXPECT_NE(std::find(log.begin(), log.end(), error), log.end()) << run.err;
    // A spike of the contour within 8.4 of its last wall, beyond a window
    // of 1 (radius 5.52): gone round, within 2.88 of that wall.
    const std::vector<Point> spike = {{-10.55, 29.75}, {-37.6, 32},  {9.8, -14.7}, {-5.5, 20.9},   {22.8, -24.8},
                                      {10.1, -26.7},   {37.8, -4.5}, {16.5, 27.5}, {-10.55, 29.75}};
    const std::vector<Element> passed =
        afterRapid(pathOf(head(5.52) + "G0 X-11.9227086087075 Y13.2469920597613 Z0\nG41 G1 X-10.55 Y29.75\n" +
                          lines(std::vector<Point>(spike.begin() + 1, spike.end())) +
                          "G40 G1 X-11.9227086087075 Y13.2469920597613\nM30\n"));
    EXPECT_NEAR(leastDistanceToContour(passed, spike), 2.88093, 1e-4);
}

namespace {

// A cubic curve from the current point a to b, its control points at p and
// q (movebezier3).
std::string cubic(const Point& b, const Point& p, const Point& q) {
    return "{ movebezier3(" + number(b.x) + ", " + number(b.y) + ", 0, " + number(p.x) + ", " + number(p.y) +
           ", 0, " + number(q.x) + ", " + number(q.y) + ", 0); }\n";
}

// The point of the chord a..b at f.
Point along(const Point& a, const Point& b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }

} // namespace

// A curve where a closed contour starts or ends has the tangents of its
// control polygon there: the wedge of the last test with its first side,
// its last side or both written as the same straight line as a cubic
// curve closes without a corner, holds its path as the lines do, and stops
// (a straight curve's offset is not held itself, so the run stops at the
// next piece that comes too near: the last wall's offset, which crosses
// the side entered). A bowed first side closes at a corner, entered there:
// the tool may stand in the walls about it, but its centre does not cross
// the wall the path leaves it along. In windows of 1 and unlimited. A
// pocket whose first or last half side is a straight curve, or bows out
// or in, is milled at the radius (the curve's offset met within the
// curve search's step).
TEST(ToolPathClearance, ACurveWhereAClosedContourStartsIsHeldAsTheLinesAre) {
    const Point entry{35.65, -12.75}, next{31.4, -6}, before{39.9, -19.5};
    const std::vector<Point> middle = {{14, 3.6}, {35.6, 23.9}, {18.1, 25.1}, {7.8, 29.2}, {-17.3, 31.3}, before};
    const std::string straightFirst = cubic(next, along(entry, next, 1.0 / 3), along(entry, next, 2.0 / 3));
    const std::string straightLast = cubic(entry, along(before, entry, 1.0 / 3), along(before, entry, 2.0 / 3));
    const std::string bowedFirst = cubic(next, {34.8, -10.0}, {32.9, -7.6});
    const std::string lineFirst = "G1 X31.4 Y-6\n", lineLast = "G1 X35.65 Y-12.75\n";
    const struct {
        const char* what;
        std::string first, last;
        const char* unlimitedError;
        const char* oneError;
    } cases[] = {
        {"first", straightFirst, lineLast, "11.1-12.1", "11.1-12.1"},
        {"last", lineFirst, straightLast, "5.1-6.1", "11.1-12.1"},
        {"both", straightFirst, straightLast, "11.1-12.1", "11.1-12.1"},
        {"bowed first", bowedFirst, lineLast, "11.1-12.1", "11.1-12.1"},
    };
    for (const auto& c : cases)
        for (const char* window : {windows[1], windows[3]}) {
            SCOPED_TRACE(testing::Message() << c.what << " '" << window << "'");
            const std::string program = head(1.61, window) +
                                        "G0 X31.5626953823665 Y-15.3234880925841 Z0\nG41 G1 X35.65 Y-12.75\n" +
                                        c.first + lines(middle) + c.last +
                                        "G40 G1 X31.5626953823665 Y-15.3234880925841\nM30\n";
            const std::string block = window == windows[1] ? c.oneError : c.unlimitedError;
            expectRefused(program, "[error] Channel 0: p.zel: " + block +
                                       ": Tool radius 1.61 does not fit the contour: the tool path comes within " +
                                       (block == "5.1-6.1" ? "0.678686" : "0") + " of it.");
        }
    const std::vector<Point> pocket = {{20, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 0}, {20, 0}};
    const struct {
        const char* what;
        std::string first, last;
    } pockets[] = {
        {"straight first", cubic({40, 0}, {80.0 / 3, 0}, {100.0 / 3, 0}), "G1 X20 Y0\n"},
        {"straight last", "G1 X40 Y0\n", cubic({20, 0}, {20.0 / 3, 0}, {40.0 / 3, 0})},
        {"bowed out", cubic({40, 0}, {80.0 / 3, -4}, {100.0 / 3, -4}), "G1 X20 Y0\n"},
        {"bowed in", cubic({40, 0}, {80.0 / 3, 1}, {100.0 / 3, 1}), "G1 X20 Y0\n"},
    };
    for (const auto& c : pockets)
        for (const char* window : {windows[0], windows[3]}) {
            SCOPED_TRACE(testing::Message() << c.what << " '" << window << "'");
            const std::vector<Element> path =
                afterRapid(pathOf(head(2, window) + "G0 X20 Y5 Z0\nG41 G1 X20 Y0\n" + c.first +
                                  "G1 X40 Y20\nG1 X0 Y20\nG1 X0 Y0\n" + c.last + "G40 G1 X20 Y5\nM30\n"));
            ASSERT_GE(path.size(), 6u);
            // The curve's records as their chords: the straight curves'
            // own; the bowed ones lie off the rectangle's bottom.
            if (std::string(c.what).rfind("straight", 0) == 0)
                EXPECT_GT(leastDistanceToContour(path, pocket), 2 - 1e-3);
            else
                EXPECT_GT(leastDistanceToContour(path, {{40, 0}, {40, 20}, {0, 20}, {0, 0}}, 2, path.size() - 1),
                          2 - 1e-3);
        }
}

// A stadium whose half circles are a hair wider than the tool (their
// offsets are points) under a corner offset: where the offsets meet along
// a tangent there is no corner, and no corner offset runs out towards the
// wall (it took the tool to 0.204 of it, radius 1, or to a point in no
// element, radius 8). The same stadiums moved, turned and written in G91
// decide alike: each runs, every record end at the radius from the
// stadium, no record nearer to it.
TEST(ToolPathClearance, NoCornerOffsetRunsOutWhereTheOffsetsMeetAlongATangent) {
    const struct {
        double radius;
        std::string offset;
        Point start;
        std::vector<Point> corners; // line ends, arcs' ends and centres between
    } stadiums[] = {
        {1,
         "trcoffsetset(0.795897960112188); " + unlimited,
         {-16.704236402120518, 40.870030024075945},
         {{-16.134687370652088, 41.691987991829542},
          {-19.319942720893749, 43.89910705494642},
          {-20.459040783830609, 42.255191119439225},
          {-14.088530083347283, 37.84095299320547},
          {-12.949432020410423, 39.484868928712665},
          {-16.134687370652088, 41.691987991829542}}},
        {8,
         "trcoffsetset(4.893474894576726);",
         {-8.347499400851028, 25.582813486985323},
         {{-3.531479636457135, 31.970767903617272},
          {-50.282158581559898, 67.217136163890444},
          {-59.91419811034767, 54.441227330626532},
          {33.587159779857835, -16.051509189919795},
          {43.219199308645621, -3.27560035665589},
          {-3.531479636457135, 31.970767903617272}}},
    };
    const double pi = std::acos(-1.0);
    for (const auto& s : stadiums)
        for (const char* twin : {"", "moved", "turned", "G91"}) {
            SCOPED_TRACE(testing::Message() << "radius " << s.radius << " " << twin);
            const std::string how = twin;
            const double turn = how == "turned" ? -61.2 * pi / 180 : 0.0;
            const Point shift = how == "moved" ? Point{1234.5, -987.25} : Point{};
            auto place = [&](const Point& p) {
                return Point{p.x * std::cos(turn) - p.y * std::sin(turn) + shift.x,
                             p.x * std::sin(turn) + p.y * std::cos(turn) + shift.y};
            };
            std::vector<Point> c;
            for (const Point& p : s.corners)
                c.push_back(place(p));
            const Point start = place(s.start);
            // The arcs' centres: the middles of their chords.
            const Point m1 = along(c[1], c[2], 0.5), m2 = along(c[3], c[4], 0.5);
            // Relative words from the origin: the rapid move's, absolute.
            Point at{};
            auto word = [&](const Point& p) {
                const bool relative = how == "G91";
                const std::string text = "X" + number(relative ? p.x - at.x : p.x) + " Y" +
                                         number(relative ? p.y - at.y : p.y);
                at = p;
                return text;
            };
            auto arc = [&](const Point& to, const Point& centre) {
                const std::string ij = " I" + number(centre.x - at.x) + " J" + number(centre.y - at.y);
                const std::string end = word(to);
                return "G3 " + end + ij + "\n";
            };
            // One word at a time: each is relative to the one before.
            std::string program = head(s.radius, s.offset) + "G0 ";
            program += word(start) + " Z0\n" + (how == "G91" ? "G91\n" : "") + "G41 G1 ";
            program += word(c[0]) + "\nG1 ";
            program += word(c[1]) + "\n";
            program += arc(c[2], m1) + "G1 ";
            program += word(c[3]) + "\n";
            program += arc(c[4], m2) + "G1 ";
            program += word(c[5]) + "\nG40 G1 ";
            program += word(start) + "\nM30\n";
            const PathRun run = runOf(program);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // The stadium's outline: its arcs through 4000 points each.
            std::vector<Point> outline = {c[0], c[1]};
            for (const auto& [from, centre] : {std::pair{c[1], m1}, std::pair{c[3], m2}}) {
                for (int k = 1; k <= 4000; ++k) {
                    const double a = pi * k / 4000, dx = from.x - centre.x, dy = from.y - centre.y;
                    outline.push_back({centre.x + dx * std::cos(a) - dy * std::sin(a),
                                       centre.y + dx * std::sin(a) + dy * std::cos(a)});
                }
                if (from.x == c[1].x && from.y == c[1].y)
                    outline.push_back(c[3]);
            }
            outline.push_back(c[5]);
            const std::vector<Element> path = afterRapid(run.path);
            EXPECT_GT(leastDistanceToContour(path, outline), s.radius - 2e-6 * s.radius);
            for (size_t i = 0; i + 1 < path.size(); ++i) {
                double least = INFINITY;
                for (size_t k = 1; k < outline.size(); ++k)
                    least = std::min(least, pointSegmentDistance(path[i].to, outline[k - 1], outline[k]));
                EXPECT_LT(least, s.radius + 1e-6 * s.radius) << i;
            }
        }
}

// Corner offsets whose joins would run into the tool's reach of the
// elements at their corner are joined as without the offset, and
// collision elimination cuts their loops as it cuts the plain path's: a
// boss whose line after an arc turns inward by 0.5 to 6 degrees (tool
// radius 5, offset 2: the join's run-out along the line came within 4.99962
// of the arc), and a pocket whose lead-in and lead-out run along one line
// (tool radius 2, offset 1.2, unlimited window), and a boss with spikes far
// narrower than the tool (tool radius 3, offset 3: "can not follow" the
// spike's side). Each runs, as without the offset, never nearer to the
// contour than the radius.
TEST(ToolPathClearance, CornerOffsetJoinsThatReachTheContourAreCutAsThePlainOnes) {
    const double pi = std::acos(-1.0);
    for (const double degrees : {0.5, 2.0, 6.0})
        for (const char* offset : {"", "trcoffsetset(2);"}) {
            SCOPED_TRACE(testing::Message() << degrees << " degrees '" << offset << "'");
            // The arc of radius 10 about (35, 8.66) from (40, 0) turns by 90
            // degrees; the line after it turns the given angle further.
            const Point centre{35, 8.660254037844}, end{43.660254037844, 13.660254037844};
            const double heading = 120 * pi / 180 + degrees * pi / 180;
            const Point far{end.x + 30 * std::cos(heading), end.y + 30 * std::sin(heading)};
            std::vector<Point> boss = {{20, 0}, {40, 0}};
            for (int k = 1; k <= 4000; ++k) {
                const double a = -pi / 3 + pi / 2 * k / 4000;
                boss.push_back({centre.x + 10 * std::cos(a), centre.y + 10 * std::sin(a)});
            }
            boss.insert(boss.end(), {far, {0, far.y}, {0, 0}, {20, 0}});
            const std::string program = head(5, offset) + "G0 X20 Y-10 Z0\nG42 G1 X20 Y0\nG1 X40 Y0\nG3 X" +
                                        number(end.x) + " Y" + number(end.y) + " I-5 J8.660254037844\n" +
                                        lines({far, {0, far.y}, {0, 0}, {20, 0}}) + "G40 G1 X20 Y-10\nM30\n";
            EXPECT_GT(leastDistanceToContour(afterRapid(pathOf(program)), boss), 5 - 1e-9);
        }
    const std::vector<Point> pocket = {{14, 8}, {20, 0}, {40, 0}, {40, 25}, {0, 25}, {0, 0}, {20, 0}, {14, 8}};
    for (const char* offset : {"", "trcoffsetset(1.2);"}) {
        SCOPED_TRACE(offset);
        const std::vector<Element> path =
            afterRapid(pathOf(head(2, unlimited + offset) + "G0 X13.4 Y8.8 Z0\nG41 G1 X14 Y8\n" +
                              lines(std::vector<Point>(pocket.begin() + 1, pocket.end())) +
                              "G40 G1 X13.4 Y8.8\nM30\n"));
        EXPECT_GT(leastDistanceToContour(path, pocket), 2 - 1e-9);
    }
    // Three spikes 1 tall on the boss's top wall, 0.05 or 0.4 wide, 1 apart.
    for (const double width : {0.05, 0.4}) {
        std::vector<Point> spiked = {{20, 0}, {40, 0}, {40, 30}};
        for (int k = 0; k < 3; ++k) {
            const double x = 30 - k * (width + 1);
            spiked.insert(spiked.end(), {{x, 30}, {x - width / 2, 31}, {x - width, 30}});
        }
        spiked.insert(spiked.end(), {{0, 30}, {0, 0}, {20, 0}});
        for (const std::string& window : {std::string(), unlimited})
            for (const char* offset : {"", "trcoffsetset(3);"}) {
                SCOPED_TRACE(testing::Message() << width << " '" << window << offset << "'");
                const std::vector<Element> path =
                    afterRapid(pathOf(head(3, window + offset) + "G0 X20 Y-5 Z0\nG42 G1 X20 Y0\n" +
                                      lines(std::vector<Point>(spiked.begin() + 1, spiked.end())) +
                                      "G40 G1 X20 Y-5\nM30\n"));
                EXPECT_GT(leastDistanceToContour(path, spiked), 3 - 1e-9);
            }
    }
}

// A pocket's top wall that runs past its corner and back (tool radius 2,
// entered at (20, 0)) draws a spur of no width beyond the corner, which the
// tool can not enter: in every window the path runs round the pocket at the
// radius (it stopped in windows of 1 and the default); a boss goes round
// the spur's tip.
TEST(ToolPathClearance, AWallThatRunsPastItsCornerAndBackIsBridged) {
    for (const char* window : windows)
        for (const double past : {0.5, 2.0, 6.0})
            for (const bool boss : {false, true}) {
                SCOPED_TRACE(testing::Message() << "'" << window << "' past " << past << (boss ? " boss" : ""));
                const std::vector<Point> contour = {{20, 0},     {40, 0}, {40, 25}, {-past, 25},
                                                    {0, 25},     {0, 0},  {20, 0}};
                const std::string start = boss ? "X20 Y-5" : "X20 Y5";
                const std::vector<Element> path = afterRapid(pathOf(
                    head(2, window) + "G0 " + start + " Z0\n" + (boss ? "G42" : "G41") + " G1 X20 Y0\n" +
                    lines(std::vector<Point>(contour.begin() + 1, contour.end())) + "G40 G1 " + start + "\nM30\n"));
                if (!boss)
                    expectOnRectangle(path, 2, 2, 38, 23);
                EXPECT_GT(leastDistanceToContour(path, contour), 2 - 1e-9);
            }
}

// One decision for a program, its scaled twin and its moved twin: a slot
// 3.7e-9 narrower than a tool of radius 1.47 (window 1) runs along its
// wall's offset as one as wide, written at its size, scaled by a thousand
// with transscale (it stopped, "comes within 1470": the check's slack did
// not grow with the size) and written a thousand times larger; a slot
// 1.4e-8 narrower than a tool of radius 2.5 stops at its end wall at the
// origin, a million away and moved there with transtranslate (it ran there:
// the crossing's rounding at that size took its end wall for met).
TEST(ToolPathClearance, AProgramAndItsScaledAndMovedTwinsDecideAlike) {
    const std::vector<Point> slot = {{-16.174464416727041, -0.559424799064686},
                                     {-13.234464420462519, -0.559424799064686},
                                     {-13.234464420462519, 15.940693622258287},
                                     {-16.174464416727041, 15.940693622258287},
                                     {-16.174464416727041, 9.925106119851678}};
    for (const char* twin : {"", "transscale", "written"}) {
        SCOPED_TRACE(twin);
        const std::string how = twin;
        const double scale = how == "written" ? 1000 : 1;
        std::vector<Point> points;
        for (const Point& p : slot)
            points.push_back({p.x * scale, p.y * scale});
        const double radius = how.empty() ? 1.47 : 1470;
        const std::string program =
            head(radius, "trclimitset(1);" + std::string(how == "transscale" ? " transscale(1000);" : "")) +
            "G0 X" + number(-17.174464416727041 * scale) + " Y" + number(9.925106119851678 * scale) + " Z0\nG41 G1 X" +
            number(-16.174464416727041 * scale) + " Y" + number(9.925106119851678 * scale) + "\n" + lines(points) +
            "G40 G1 X" + number(-17.174464416727041 * scale) + " Y" + number(9.925106119851678 * scale) + "\nM30\n";
        const std::vector<Element> path = afterRapid(pathOf(program));
        ASSERT_EQ(path.size(), 5u);
        // On one wall's offset: between the two, 3.7e-9 of the size apart.
        const double middle = (-14.704464416727041 - 14.704464420462519) / 2 * (how.empty() ? 1 : 1000);
        for (size_t i = 0; i + 1 < path.size(); ++i)
            EXPECT_NEAR(path[i].to.x, middle, 2e-9 * radius) << i;
    }
    for (const char* twin : {"", "written", "transtranslate"}) {
        SCOPED_TRACE(twin);
        const std::string how = twin;
        const double dx = how == "written" ? 1e6 : 0, w = 5 - 1.4e-8;
        const std::string move = how == "transtranslate" ? "transtranslate(1000000, 0, 0);" : "";
        const std::string mid = "X" + number(25 + dx) + " Y" + number(w / 2);
        expectRefused(head(2.5, move) + "G0 " + mid + " Z0\nG41 G1 X" + number(25 + dx) + " Y0\n" +
                          lines({{50 + dx, 0}, {50 + dx, w}, {dx, w}, {dx, 0}, {25 + dx, 0}}) + "G40 G1 " + mid +
                          "\nM30\n",
                      "[error] Channel 0: p.zel: 6.1-7.1: Tool radius 2.5 does not fit the line of length 5 between "
                      "its corners: the tool can not follow it.");
    }
}
