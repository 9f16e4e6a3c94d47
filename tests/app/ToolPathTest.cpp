// Tool paths at ordinary sizes through the built zel against the kernel
// peer, read back from the kernel's records: collision elimination cuts
// the loops it exists to remove (where a curve runs faster than on average,
// where an offset line touches a corner arc at its very end), closed
// contours entered at or near an inner corner keep their body while a
// figure of eight has its loop cut, the corner arcs of small tools sweep
// from their start to their end at every scale, and the offset keeps the
// programmed side under every transformation that keeps the working plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/ToolPathRig.h"

using namespace KwKestoTest;


// The curve rises steeply from its start and crosses the line back at
// x = 50: the loop beyond the crossing (up to y = 60) is cut, and the path
// goes on down the line from the crossing.
TEST(ToolPath, CurvesRunningFasterThanOnAverageHaveTheirLoopsCut) {
    const struct {
        const char* what;
        const char* curve;
        double y; // where the curve crosses x = 50
    } cases[] = {
        {"cubic", "movebezier3(100, 0, 0, 1, 50, 0, 2, 50, 0);", 24.977},
        {"quintic", "movebezier5(100, 0, 0, 1, 40, 0, 2, 60, 0, 3, 60, 0, 4, 40, 0);", 23.533},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Element> path =
            pathOf(std::string("{ collisionelimination(0, 0, 1, 5); }\nG90 G17 G1 X0 Y0 Z0 F1000\n{ ") + c.curve +
                   " }\nG1 X50 Y60\nG1 X50 Y-10\nG1 X60 Y-10\n{ collisionelimination(0, 0, 0, 0); }\nM30\n");
        ASSERT_GE(path.size(), 4u);
        bool cut = false;
        for (const Element& e : path) {
            EXPECT_GT(distance(e.to, {50, 60, 0}), 1.0) << "the loop up to y = 60 is left";
            cut = cut || ((e.kind == 10 || e.kind == 6) && distance(e.to, {50, c.y, 0}) < 0.01);
        }
        EXPECT_TRUE(cut) << "the curve ends at its crossing";
        EXPECT_LT(distance(path.back().to, {60, -10, 0}), 1e-9);
    }
}

// A contour whose first line runs through the notch it draws later (it
// crosses the notch's end wall, and comes back to the notch's corner): the
// tool, radius 6, can not pass the corner on the first line's offset without
// coming 2.94 into the notch's floor, so the run stops at that line's block
// with the distance it would come within, however the contour is scaled,
// turned and moved.
TEST(ToolPath, AContourThatCrossesItselfWhereTheToolCanNotPassStopsThere) {
    const double points[][2] = {{11.169, 86.347}, {2.288, 77.466},   {-15.366, 69.884}, {-7.921, 69.884},
                                {-7.921, 77.329}, {-15.366, 69.884}, {-42.605, 85.149}, {-56.994, 85.149}};
    const struct {
        double scale, turn, dx, dy;
    } cases[] = {{1, 0, 0, 0},       {0.01, 0, 0, 0},    {1000, 0, 0, 0},      {1, 0.7, 312.5, -97.25},
                 {23, 2.1, 4e3, 77}, {0.3, 4, -1.5, 80}, {4.5, 5.5, 812, 913}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " turn " << c.turn);
        auto at = [&](int i, const char* words) {
            const double x = points[i][0], y = points[i][1];
            return std::string(words) + " X" + number(c.scale * (x * std::cos(c.turn) - y * std::sin(c.turn)) + c.dx) +
                   " Y" + number(c.scale * (x * std::sin(c.turn) + y * std::cos(c.turn)) + c.dy) + "\n";
        };
        std::string program = "{ toolset(2, 2, tooltypemill, 40, " + number(6 * c.scale) +
                              ", 0, 0, 0, 0, 0); trclimitset(8); }\nG90 G17 D2 F1200\n" + at(0, "G0") +
                              at(1, "G41 G1");
        for (int i = 2; i < 7; ++i)
            program += at(i, "G1");
        program += at(7, "G40 G1") + "M30\n";
        char head[200];
        std::snprintf(head, sizeof head,
                      "[error] Channel 0: p.zel: 5.1-6.1: Tool radius %g does not fit the contour: the tool path "
                      "comes within ",
                      6 * c.scale);
        const PathRun run = runOf(program);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.path.size(), 1u);
        const std::vector<std::string> log = logLinesOf(run.err);
        const auto line =
            std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
        ASSERT_NE(line, log.end()) << run.err;
        EXPECT_NEAR(std::stod(line->substr(std::string(head).size())), 3.06203 * c.scale, 3e-5 * c.scale);
    }
}

// A closed pocket entered at its inner corner (0, 0) with a tool of radius
// 2: the first offset line and the closing one cross near that corner,
// where the contour closes, which is no loop. The pocket keeps its body
// with an unlimited window as with a limit of 1. An open contour that runs
// on past its start along the left wall takes the tool through the bottom
// wall below the start: the run stops at that block.
TEST(ToolPath, AClosedPocketEnteredAtAnInnerCornerKeepsItsBody) {
    const struct {
        const char* what;
        const char* limit;
        const char* end; // the contour's last move
        std::vector<Point> path;
    } cases[] = {
        {"unlimited", "-1", "G1 Y0", {{5, 5}, {0, 2}, {38, 2}, {38, 18}, {2, 18}, {2, 0}, {5, 5}}},
        {"limit 1", "1", "G1 Y0", {{5, 5}, {0, 2}, {38, 2}, {38, 18}, {2, 18}, {2, 0}, {5, 5}}},
        {"limit 3", "3", "G1 Y0", {{5, 5}, {0, 2}, {38, 2}, {38, 18}, {2, 18}, {2, 0}, {5, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Element> path = pathOf(std::string("G90 G17 G0 X5 Y5 Z0\n{ trcset(0, 0, 2, 0, 0, 0, 0, 0, ") +
                                                 c.limit + "); }\nG1 X0 Y0 F600\nG1 X40\nG1 Y20\nG1 X0\n" + c.end +
                                                 "\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }\nG1 X5 Y5\nM30\n");
        ASSERT_EQ(path.size(), c.path.size());
        for (size_t i = 0; i < path.size(); ++i) {
            EXPECT_EQ(path[i].kind, 1) << i;
            EXPECT_LT(distance(path[i].to, c.path[i]), 1e-9) << i;
        }
    }
    expectRefused("G90 G17 G0 X5 Y5 Z0\n{ trcset(0, 0, 2, 0, 0, 0, 0, 0, -1); }\nG1 X0 Y0 F600\nG1 X40\nG1 Y20\nG1 X0\n"
                  "G1 Y-4\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, -1); }\nG1 X5 Y5\nM30\n",
                  "[error] Channel 0: p.zel: 7.1-8.1: Tool radius 2 does not fit the contour: the tool path comes "
                  "within 0 of it.");
}

// Closed contours entered within a tool radius of a corner: the path from
// the entry meets the offset of the walls that close the contour, where
// the contour closes, which is no loop. A pocket 40 x 20 with a tool of
// radius 2 entered on its bottom at x (unlimited and with a window of 1;
// entered at the radius or just beyond it, at 2.001, it closes where the
// left wall's offset meets the last element's, at its end or within its
// last thousandth), and a block with a tab narrower than the tool (radius 3, outside) entered
// beside the tab and on its long side within a radius of the tab's corner:
// each is milled all round, with the entry and the closing where the offset
// of the first and the last element put them.
TEST(ToolPath, AClosedContourEnteredWithinAToolRadiusOfACornerKeepsItsBody) {
    const double r3 = std::sqrt(9 - 0.16); // where the tab's side meets the corner arc
    const struct {
        const char* what;
        std::string program;
        std::vector<Point> ends; // of the records after the rapid move
    } cases[] = {
        {"tab, entered beside it",
         "G0 X1.5 Y-6 Z0\n{ trcset(0, 0, -3, 0, 0, 0, 0, 0, -1); }\nG1 X1.5 Y0\nG1 X2.6\nG1 Y-3\nG1 X7.5\nG1 Y0\n"
         "G1 X13\nG1 Y8.6\nG1 X0\nG1 Y0\nG1 X1.5\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1 X1.5 Y-6\n",
         {{1.5, -3}, {2.6, -3}, {-0.4, 0}, {-0.4, -3}, {2.6, -6}, {7.5, -6}, {10.5, -3}, {13, -3}, {16, 0}, {16, 8.6},
          {13, 11.6}, {0, 11.6}, {-3, 8.6}, {-3, 0}, {0, -3}, {1.5, -3}, {1.5, -6}}},
        {"tab, entered on the long side",
         "G0 X10 Y-6 Z0\n{ trcset(0, 0, -3, 0, 0, 0, 0, 0, -1); }\nG1 X10 Y0\nG1 X13\nG1 Y8.6\nG1 X0\nG1 Y0\nG1 X2.6\n"
         "G1 Y-3\nG1 X7.5\nG1 Y0\nG1 X10\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1 X10 Y-6\n",
         {{10, -3}, {13, -3}, {16, 0}, {16, 8.6}, {13, 11.6}, {0, 11.6}, {-3, 8.6}, {-3, 0}, {-0.4, -r3}, {-0.4, -3},
          {2.6, -6}, {7.5, -6}, {10.5, -3}, {10.5, 0}, {7.5, -3}, {10, -3}, {10, -6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Element> path = pathOf("G90 G17 G71 F1000\n" + c.program + "M30\n");
        path.erase(path.begin());
        expectEnds(path, c.ends);
    }
    // A pocket whose tab is narrower than the tool (radius 3), entered on
    // its left side within the tool's reach of the tab's corner: the path
    // from the entry runs down and across the tab's loops before it meets
    // the offset on the arc about the tab's left corner. The offset is the
    // rectangle 3..10 x 3..5.6 with its bottom dipping into the tab between
    // the arcs about the tab's corners, which meet at (5.05, 1.7320508).
    {
        SCOPED_TRACE("pocket with a narrow tab, entered beside it");
        const std::vector<Element> path = pathOf(
            "G90 G17 G71 F1000\nG0 X1.7325 Y2.226 Z0\n{ trcset(0, 0, 3, 0, 0, 0, 0, 0, -1); }\nG1 X0 Y2.58\nG1 X0 Y0\n"
            "G1 X2.6\nG1 Y-3\nG1 X7.5\nG1 Y0\nG1 X13\nG1 Y8.6\nG1 X0\nG1 Y2.58\n"
            "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1 X1.7325 Y2.226\nM30\n");
        const double dip = std::sqrt(9 - 2.45 * 2.45);
        const Point offset[] = {{3, std::sqrt(9 - 0.16)}, {4, std::sqrt(9 - 1.96)}, {5.05, dip}, {6.5, std::sqrt(9 - 1)},
                                {7.5, 3}, {10, 3}, {10, 5.6}, {3, 5.6}};
        for (const Point& p : offset)
            EXPECT_LT(distanceToPath(path, p), 1e-3) << p.x << " " << p.y;
    }
    for (const double x : {1.0, 1.9, 2.0, 2.001, 2.1, 5.0}) {
        for (const char* limit : {"-1", "1"}) {
            SCOPED_TRACE(testing::Message() << "pocket entered at x " << number(x) << ", limit " << limit);
            const std::string at = number(x);
            const std::vector<Element> path =
                pathOf("{ toolset(1, 1, tooltypemill, 0, 2, 0, 0, 0, 0, 0); }\nG90 G17 G71 D1 F1000\nG0 X" + at +
                       " Y5 Z0\n{ trcset(0, 0, 2, 0, 0, 0, 0, 0, " + limit + "); }\nG1 X" + at +
                       " Y0\nG1 X40\nG1 Y20\nG1 X0\nG1 Y0\nG1 X" + at +
                       "\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1 X" + at + " Y5\nM30\n");
            // Within the radius of the corner the closing runs down the left
            // wall's offset and round the corner; at it and beyond it, it
            // meets the last element's offset at (2, 2), where the contour
            // closes.
            std::vector<Point> ends = {{x, 5}, {x, 2}, {38, 2}, {38, 18}, {2, 18}};
            if (x < 2.0)
                ends.insert(ends.end(), {{2, 0}, {0, 2}, {x, 2}});
            else
                ends.insert(ends.end(), {{2, 2}, {x, 2}});
            if (x == 2.0)
                ends.pop_back();
            ends.push_back({x, 5});
            expectEnds(path, ends);
        }
    }
}

// A figure of eight: two arcs bulging towards each other cross, the
// contour entered at its corner within the tool's reach of the closing
// side. The first arc's offset crosses the second's at (26.68, 0), far from
// the entry: that loop is cut as any other, the walk does not run on past
// it as if the contour closed there.
TEST(ToolPath, AClosedContourThatCrossesItselfFarFromItsEntryHasItsLoopCut) {
    std::vector<Element> path = pathOf("{ toolset(1, 1, tooltypemill, 0, 1, 0, 0, 0, 0, 0); trclimitset(5); }\n"
                                       "G90 G17 G71 D1 F1000\nG0 X30 Y0 Z0\nG41 G1 X35 Y10\nG2 X-35 Y10 I-35 J25\n"
                                       "G1 X-35 Y-10\nG2 X35 Y-10 I35 J-25\nG1 X35 Y10\nG40 G1 X30 Y0\nM30\n");
    path.erase(path.begin());
    const double arc = std::hypot(35.0, 25.0), offset = arc + 1;
    expectEnds(path, {{35 + 35 / arc, 10 - 25 / arc},
                      {std::sqrt(offset * offset - 35 * 35), 0},
                      {34, -35 + std::sqrt(offset * offset - 34 * 34)},
                      {34, 10},
                      {30, 0}});
}

// Corner arcs of tools from 0.005 to 3, inner and outer, scaled by powers
// of ten: every arc sweeps from where the record before it ends to its own
// end, and the records are those of size 1 scaled.
TEST(ToolPath, CornerArcsOfSmallToolsSweepFromTheirStartToTheirEnd) {
    const struct {
        const char* what;
        double radius;
        const char* side;
        double turn; // y of the corner's next point: up is a left turn
    } cases[] = {
        {"0.03 inside a left turn", 0.03, "G41", 1},   {"0.005 inside a right turn", 0.005, "G42", -1},
        {"0.03 outside a left turn", 0.03, "G42", 1},  {"0.005 outside a right turn", 0.005, "G41", -1},
        {"0.5 inside a left turn", 0.5, "G41", 1},     {"3 outside a short left turn", 3, "G42", 0.2},
    };
    for (const auto& c : cases) {
        std::vector<Element> unit;
        for (double scale : {1.0, 1e-2, 1e-1, 1e1, 1e3}) {
            SCOPED_TRACE(testing::Message() << c.what << " at scale " << scale);
            auto s = [&](double v) { return number(v * scale); };
            const std::vector<Element> path = pathOf(
                "{ toolset(1, 1, tooltypemill, 10, " + s(c.radius) + ", 0, 0, 0, 0, 0); trclimitset(0); }\n" +
                "G90 G17 G0 X" + s(-1) + " Y" + s(-c.turn) + " Z0 D1 F100\n" + c.side + " G1 X0 Y0\nG1 X" + s(1) +
                "\nG1 Y" + s(c.turn) + "\nG40 G1 X" + s(2) + " Y" + s(2 * c.turn) + "\nM30\n");
            int arcs = 0;
            for (size_t i = 1; i < path.size(); ++i)
                if (path[i].kind == 2) {
                    ++arcs;
                    EXPECT_LT(distance(arcEnd(path[i - 1].to, path[i]), path[i].to), 1e-9 * scale) << i;
                }
            EXPECT_EQ(arcs, 1);
            if (scale == 1.0) {
                unit = path;
                continue;
            }
            ASSERT_EQ(path.size(), unit.size());
            for (size_t i = 0; i < path.size(); ++i) {
                EXPECT_EQ(path[i].kind, unit[i].kind) << i;
                EXPECT_LT(distance({path[i].to.x / scale, path[i].to.y / scale, unit[i].to.z}, unit[i].to), 1e-9)
                    << i;
            }
        }
    }
}

// An island 40 x 20 contoured outside with a tool of radius 2 (G41 and
// trcset) in each working plane, under transformations that keep the plane:
// rotations about its normal and mirrors in it, and those that turn it over
// (half turns about an axis in the plane, a mirror of the normal's axis).
// Each run's records are the untransformed run's mapped by the
// transformation: the tool stays on the programmed side, outside.
TEST(ToolPath, TheOffsetStaysOnTheProgrammedSideUnderTransformationsThatKeepThePlane) {
    struct Map {
        const char* call;
        double m[3][3];
    };
    const Map maps[] = {
        {"transrotz(90);", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, {"transroty(90);", {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
        {"transrotx(90);", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, {"transrotx(180);", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
        {"transroty(180);", {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {"transrotz(180);", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
        {"transmirrorx();", {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {"transmirrory();", {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
        {"transmirrorz();", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
    };
    const struct {
        const char* g;
        const char* u;
        const char* v;
        const char* normal; // trcset's vector for the left side
        const char* keeping; // the rotation about the normal
    } planes[] = {{"G17", "X", "Y", "0, 0, 2", "transrotz(90);"},
                  {"G18", "Z", "X", "0, 2, 0", "transroty(90);"},
                  {"G19", "Y", "Z", "2, 0, 0", "transrotx(90);"}};
    // The island's outline, clockwise in the plane: left of the path is outside.
    const double outline[][2] = {{20, 6}, {20, 0}, {0, 0}, {0, 20}, {40, 20}, {40, 0}, {20, 0}, {20, 6}};
    for (const auto& plane : planes) {
        for (const bool byTrcset : {false, true}) {
            auto program = [&](const std::string& transformation) {
                std::string text = "{ toolset(1, 1, tooltypemill, 0, 2, 0, 0, 0, 0, 0); " + transformation +
                                   " }\nG90 " + plane.g + " G71 D1 F1000\n";
                for (size_t i = 0; i < std::size(outline); ++i) {
                    const bool first = i == 1, last = i + 1 == std::size(outline);
                    if (first && byTrcset)
                        text += std::string("{ trcset(") + plane.normal + ", 0, 0, 0, 0, 0, -1); }\n";
                    if (last && byTrcset)
                        text += "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\n";
                    const char* words = i == 0 ? "G0" : first && !byTrcset ? "G41 G1" : last && !byTrcset ? "G40 G1" : "G1";
                    text += std::string(words) + " " + plane.u + number(outline[i][0]) + " " + plane.v +
                            number(outline[i][1]) + "\n";
                }
                return text + "M30\n";
            };
            const std::vector<Element> plain = pathOf(program(""));
            for (const Map& map : maps) {
                SCOPED_TRACE(testing::Message() << plane.g << (byTrcset ? " trcset " : " G41 ") << map.call);
                // Rotations about another axis than the normal take the plane elsewhere.
                const bool keepsPlane = std::string(map.call).find("(90)") == std::string::npos ||
                                        std::string(map.call) == plane.keeping;
                if (!keepsPlane)
                    continue;
                const std::vector<Element> path = pathOf(program(map.call));
                EXPECT_EQ(path.size(), plain.size());
                if (path.size() != plain.size())
                    continue;
                auto mapped = [&](const Point& p) {
                    return Point{map.m[0][0] * p.x + map.m[0][1] * p.y + map.m[0][2] * p.z,
                                 map.m[1][0] * p.x + map.m[1][1] * p.y + map.m[1][2] * p.z,
                                 map.m[2][0] * p.x + map.m[2][1] * p.y + map.m[2][2] * p.z};
                };
                for (size_t i = 0; i < path.size(); ++i) {
                    EXPECT_EQ(path[i].kind, plain[i].kind) << i;
                    EXPECT_LT(distance(path[i].to, mapped(plain[i].to)), 1e-9) << i;
                    if (path[i].kind == 2) {
                        EXPECT_LT(distance(path[i].centre, mapped(plain[i].centre)), 1e-9) << i;
                    }
                }
            }
            // Untransformed, the contour runs outside: its corner arcs about
            // the island's corners, of radius 2.
            int arcs = 0;
            for (size_t i = 1; i < plain.size(); ++i)
                if (plain[i].kind == 2) {
                    ++arcs;
                    EXPECT_NEAR(distance(plain[i].to, plain[i].centre), 2.0, 1e-9);
                }
            EXPECT_EQ(arcs, 4) << plane.g;
        }
    }
}
