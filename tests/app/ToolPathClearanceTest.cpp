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
        const PathRun stopped = runOf(program);
        EXPECT_EQ(stopped.exitCode, 1);
        EXPECT_EQ(stopped.path.size(), 1u);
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
    EXPECT_GT(leastDistanceToContour(std::vector<Element>(path.begin() + 1, path.end() - 1), polygon), 4.6 - 1e-9);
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
