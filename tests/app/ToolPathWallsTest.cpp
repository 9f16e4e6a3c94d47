// Compensated paths where the tool can not go, through the built zel
// against the kernel peer, held against the programmed contour: a line the
// tool can not follow (a slot or a U-turn narrower than the tool), a crack
// of no width, a notch narrower than the tool under a corner offset, and a
// lobe attached to the pocket at one point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "app/ToolPathRig.h"

using namespace KwKestoTest;

namespace {

const std::string unlimited = "trclimitset(18446744073709551615);";
const char* const windows[] = {"", "trclimitset(1);", "trclimitset(3);", unlimited.c_str()};

} // namespace

// A line whose offset, cut where the offsets beside it meet it at its
// inner corners, runs against it: the tool would move backwards along the
// wall. Where nothing cuts it out the run stops at its block and nothing of
// the contour reaches the kernel, in every window: the end walls of a slot
// narrower than the tool, either side, and of an open U-turn; below the
// tool's radius the joins at the end wall's corners cross each other and
// take its place, and stop the run likewise. A slot as
// wide as the tool is run along its middle, a narrower one milled from
// outside is gone round; a step lower than the tool in a wall is rolled
// over on the arc about its top corner.
TEST(ToolPathWalls, ALineTheToolCanNotFollowStopsTheRunAtItsBlock) {
    auto slot = [](const std::string& window, const std::string& width, const std::string& half) {
        return head(2, window) + "G0 X20 Y" + half + " Z0\nG41 G1 X20 Y0\nG1 X40\nG1 Y" + width +
               "\nG1 X0\nG1 Y0\nG1 X20\nG40 G1 X20 Y" + half + "\nM30\n";
    };
    auto message = [](const char* line, const char* length) {
        return std::string("[error] Channel 0: p.zel: ") + line +
               ": Tool radius 2 does not fit the line of length " + length +
               " between its corners: the tool can not follow it.";
    };
    struct Refused {
        std::string what, program, error;
    };
    std::vector<Refused> refused;
    for (const char* window : windows)
        for (const auto& [width, half] : {std::pair{"3.5", "1.75"}, {"3.999", "1.9995"}, {"1.5", "0.75"}})
            refused.push_back({std::string("slot ") + width + " wide, window '" + window + "'",
                               slot(window, width, half), message("6.1-7.1", width)});
    refused.push_back({"slot 3.5 wide, the tool on the right",
                       head(2) + "G0 X20 Y1.75 Z0\n{ trcset(0, 0, -2, 0, 0, 0, 0, 0, 1); }\nG1 X20 Y0\nG1 X0\n"
                                 "G1 Y3.5\nG1 X40\nG1 Y0\nG1 X20\n{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nM30\n",
                       message("7.1-8.1", "3.5")});
    // Entered on the end wall, in its middle or at its corner: the wall
    // is cut at both its corners, so the tool can not stand on its offset
    // where the contour is entered and left either.
    refused.push_back({"slot 3.5 wide entered in the middle of its end wall",
                       head(2) + "G0 X5 Y1.75 Z0\nG41 G1 X0 Y1.75\nG1 X0 Y0\nG1 X40\nG1 Y3.5\nG1 X0\nG1 Y1.75\n"
                                 "G40 G1 X5 Y1.75\nM30\n",
                       message("5.1-6.1", "3.5")});
    refused.push_back({"slot 3.5 wide entered at a corner",
                       head(2) + "G0 X5 Y1.75 Z0\nG41 G1 X0 Y0\nG1 X40\nG1 Y3.5\nG1 X0\nG1 Y0\nG40 G1 X5 Y1.75\nM30\n",
                       message("8.1-9.1", "3.5")});
    refused.push_back({"an open U-turn 3 wide",
                       head(2, unlimited) + "G0 X0 Y-5 Z0\nG41 G1 X0 Y0\nG1 X20\nG1 Y3\nG1 X0\nG40 G1 X0 Y8\nM30\n",
                       message("6.1-7.1", "3")});
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        expectRefused(c.program, c.error);
    }
    const std::vector<Element> wide = afterRapid(pathOf(slot("", "4", "2")));
    expectEnds(wide, {{20, 2}, {38, 2}, {2, 2}, {20, 2}, {20, 2}});
    // The slot of 3.5 milled from outside: round it at the radius.
    const std::vector<Element> outside = afterRapid(
        pathOf(head(2) + "G0 X20 Y-5 Z0\nG42 G1 X20 Y0\nG1 X40\nG1 Y3.5\nG1 X0\nG1 Y0\nG1 X20\nG40 G1 X20 Y-5\nM30\n"));
    expectEnds(outside, {{20, -2}, {40, -2}, {42, 0}, {42, 3.5}, {40, 5.5}, {0, 5.5}, {-2, 3.5}, {-2, 0}, {0, -2},
                         {20, -2}, {20, -5}});
    const std::vector<Element> step = afterRapid(pathOf(
        head(2) + "G0 X5 Y5 Z0\nG41 G1 X5 Y0\n" + lines({{10, 0}, {10, 0.5}, {40, 0.5}, {40, 20}, {0, 20}, {0, 0}, {5, 0}}) +
        "G40 G1 X5 Y5\nM30\n"));
    expectEnds(step, {{5, 2}, {10 - std::sqrt(1.75), 2}, {10, 2.5}, {38, 2.5}, {38, 18}, {2, 18}, {2, 2}, {5, 2}, {5, 5}});
    ASSERT_EQ(step.size(), 9u);
    EXPECT_EQ(step[2].kind, 2);
    EXPECT_LT(distance(step[2].centre, {10, 0.5}), 1e-9);
}

// A crack in the top wall of a pocket 50 x 30, 1 deep, with a tool of
// radius 3: of no width (up and back down the same line) or 1e-6 wide, it
// is bridged in every window: the tool runs along the wall's offset past
// it and never nearer to the contour than its radius; so is a crack deeper
// than the tool in an island's wall.
TEST(ToolPathWalls, ACrackOfNoWidthIsBridged) {
    for (const char* window : windows)
        for (const double width : {0.0, 1e-6}) {
            SCOPED_TRACE(std::string(window) + " width " + number(width));
            const double x = 25 + width;
            const std::string crack = width > 0 ? "G1 Y31\nG1 X" + number(x) + "\nG1 Y30\n" : "G1 Y31\nG1 Y30\n";
            const std::vector<Element> path =
                afterRapid(pathOf(head(3, window) + "G0 X10 Y5 Z0\nG41 G1 X10 Y0\nG1 X50\nG1 Y30\nG1 X25\n" + crack +
                                  "G1 X0\nG1 Y0\nG1 X10\nG40 G1 X10 Y5\nM30\n"));
            expectOnRectangle(path, 3, 3, 47, 27);
            EXPECT_GT(leastDistanceToContour(path, {{10, 0}, {50, 0}, {50, 30}, {25, 30}, {25, 31}, {x, 31}, {x, 30},
                                                    {0, 30}, {0, 0}, {10, 0}}),
                      3 - 1e-9);
            for (const Point& corner : {Point{47, 3}, Point{47, 27}, Point{25, 27}, Point{3, 27}, Point{3, 3}})
                EXPECT_LT(distanceToPath(path, corner), 1e-6) << corner.x << " " << corner.y;
        }
    // An island 40 x 20 milled from outside by a tool of radius 5.688 under
    // a window of 3, a crack 1e-6 wide and 10 deep in its bottom: the
    // corner arcs at the crack's mouth, about centres 1e-6 apart, cross
    // there, and the tool passes the mouth.
    const std::vector<Point> island = {{20, 0}, {0, 0}, {0, 20}, {40, 20}, {40, 0}, {25.000001, 0},
                                       {25.000001, 10}, {25, 10}, {25, 0}, {20, 0}};
    const std::vector<Element> path = afterRapid(pathOf(
        head(5.688, "trclimitset(3);") + "G0 X20 Y-10 Z0\nG41 G1 X20 Y0\n" +
        lines(std::vector<Point>(island.begin() + 1, island.end())) + "G40 G1 X20 Y-10\nM30\n"));
    EXPECT_GT(leastDistanceToContour(path, island), 5.688 - 1e-9);
    EXPECT_LT(distanceToPath(path, {25, -5.688}), 1e-6);
}

// A boss milled from outside with a notch narrower than the tool of radius
// 2, under corner offsets: 1 wide and 5 deep at offsets 0.3 and 0.8, 0.5
// wide at 0.8, 5 deep and 1 deep (shallower than the tool). The joins at
// the notch's mouth run out by the offset along x = 52: at 0.8 past each
// other, on one line, where the notch is narrower than the offset, the
// first of them before the line of the boss ends. The notch is bridged as
// without the offset, in every window, the tool never nearer to the
// contour than its radius.
TEST(ToolPathWalls, ANotchUnderACornerOffsetIsBridged) {
    // Past the mouth: on x = 52 at the offset of 0.8, at 0.3 on the
    // crossing of the corners' arcs about (50.3, 11.7) and (50.3, 11.3).
    const struct {
        const char* offset;
        double bottom, top, depth;
        Point past;
    } notches[] = {{"0.3", 11, 12, 45, {50.3 + std::sqrt(1.7 * 1.7 - 0.2 * 0.2), 11.5}},
                   {"0.8", 11, 12, 45, {52, 11.5}},
                   {"0.8", 11, 11.5, 45, {52, 11.25}},
                   {"0.8", 11, 11.5, 49, {52, 11.25}}};
    for (const char* window : windows)
        for (const auto& n : notches) {
            SCOPED_TRACE(std::string(window) + " offset " + n.offset + " notch " + std::to_string(n.top - n.bottom) +
                         " wide to x " + std::to_string(n.depth));
            const std::vector<Point> boss = {{50, 5},  {50, 0},           {0, 0},
                                             {0, 20},  {50, 20},          {50, n.top},
                                             {n.depth, n.top}, {n.depth, n.bottom}, {50, n.bottom},
                                             {50, 5}};
            const std::vector<Element> path = afterRapid(pathOf(
                head(2, std::string(window) + " trcoffsetset(" + n.offset + ");") + "G0 X60 Y-10 Z0\nG41 G1 X50 Y5\n" +
                lines(std::vector<Point>(boss.begin() + 1, boss.end())) + "G40 G1 X60 Y-10\nM30\n"));
            EXPECT_GT(leastDistanceToContour(path, boss), 2 - 1e-9);
            EXPECT_LT(distanceToPath(path, n.past), 1e-6);
        }
}

// A lobe attached to the pocket's wall at one point (a triangle out of the
// left wall, tool radius 1), in every window, also under a corner offset:
// the tool can not pass the point without cutting the walls beside it, so
// the path is cut there and runs on along the wall; the lobe is not milled.
// Attached at the pocket's outer corner, the tool goes round that corner.
TEST(ToolPathWalls, ALobeAttachedAtOnePointIsLeftOut) {
    const std::vector<Point> lobe = {{20, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 10}, {-10, 15}, {-10, 5}, {0, 10},
                                     {0, 0}, {20, 0}};
    std::vector<std::string> heads;
    for (const char* window : windows)
        heads.push_back(window);
    heads.push_back(unlimited + " trcoffsetset(0.3);");
    for (const std::string& more : heads) {
        SCOPED_TRACE(more);
        const std::vector<Element> path = afterRapid(pathOf(head(1, more) + "G0 X20 Y5 Z0\nG41 G1 X20 Y0\n" +
                                                            lines(std::vector<Point>(lobe.begin() + 1, lobe.end())) +
                                                            "G40 G1 X20 Y5\nM30\n"));
        expectOnRectangle(path, 1, 1, 39, 19);
        EXPECT_GT(leastDistanceToContour(path, lobe), 1 - 1e-9);
        EXPECT_LT(distanceToPath(path, {1, 10}), 1e-9);
    }
    const std::vector<Point> corner = {{10, 0},  {40, 0},  {40, 20}, {20, 20}, {30, 25},
                                       {25, 30}, {20, 20}, {20, 40}, {0, 40},  {0, 0}, {10, 0}};
    const std::vector<Element> path = afterRapid(pathOf(head(1) + "G0 X10 Y5 Z0\nG41 G1 X10 Y0\n" +
                                                        lines(std::vector<Point>(corner.begin() + 1, corner.end())) +
                                                        "G40 G1 X10 Y5\nM30\n"));
    expectEnds(path, {{10, 1}, {39, 1}, {39, 19}, {20, 19}, {19, 20}, {19, 39}, {1, 39}, {1, 1}, {10, 1}, {10, 5}});
    EXPECT_GT(leastDistanceToContour(path, corner), 1 - 1e-9);
}
