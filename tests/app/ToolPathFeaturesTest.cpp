// Compensated paths about features at and below the tool's size, through
// the built zel against the kernel peer, held against the programmed
// contour: inner corners after short pieces, roundings and chamfers
// tighter than the tool under the default window, arcs the tool can not
// follow, whole turns met by the next element at their end, offsets that
// only touch, two pieces of one circle, a pocket entered just beyond a
// tool radius from its corner, and moves along the normal between passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ToolPathRig.h"

using namespace KwKestoTest;

namespace {

const std::vector<Point> offsetRectangle = {{20, 2}, {38, 2}, {38, 18}, {2, 18}, {2, 2}, {20, 2}, {20, 5}};

} // namespace

// The pocket 40 x 20 with a tool of radius 2, entered in the middle of its
// bottom under G41's window of one element: whatever lies at its corners
// (roundings of radius 1, chamfers of 0.5, a piece of 1 mm before the
// corner, or every edge in pieces of 0.2 mm, under windows 1 and 3 too),
// its corners are milled as a wider window mills them, the tool's centre
// on the rectangle 2..38 x 2..18 all round.
TEST(ToolPathFeatures, InnerCornersAreMilledWhateverShortPiecesLieAtThem) {
    const std::string rounded = "G1 X39\nG3 X40 Y1 I0 J1\nG1 Y19\nG3 X39 Y20 I-1 J0\nG1 X1\nG3 X0 Y19 I0 J-1\n"
                                "G1 Y1\nG3 X1 Y0 I1 J0\nG1 X20\n";
    const std::string chamfered =
        lines({{39.5, 0}, {40, 0.5}, {40, 19.5}, {39.5, 20}, {0.5, 20}, {0, 19.5}, {0, 0.5}, {0.5, 0}, {20, 0}});
    const std::string shortPiece = lines({{39, 0}, {40, 0}, {40, 20}, {0, 20}, {0, 0}, {20, 0}});
    std::vector<Point> polyline = pieces({20, 0}, {40, 0}, 100);
    for (const auto& edge : {pieces({40, 0}, {40, 20}, 100), pieces({40, 20}, {0, 20}, 200),
                             pieces({0, 20}, {0, 0}, 100), pieces({0, 0}, {20, 0}, 100)})
        polyline.insert(polyline.end(), edge.begin(), edge.end());
    const struct {
        const char* what;
        std::string window;
        std::string contour;
        bool exact; // the corners' records alone
    } cases[] = {
        {"rounded by 1", "", rounded, true},
        {"chamfered by 0.5", "", chamfered, true},
        {"a piece of 1 mm before a corner", "", shortPiece, true},
        {"edges in pieces of 0.2 mm", "", lines(polyline), false},
        {"edges in pieces of 0.2 mm, window 1", "trclimitset(1);", lines(polyline), false},
        {"edges in pieces of 0.2 mm, window 3", "trclimitset(3);", lines(polyline), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Element> path = afterRapid(pathOf(head(2, c.window) + "G0 X20 Y5 Z0\nG41 G1 X20 Y0\n" +
                                                            c.contour + "G40 G1 X20 Y5\nM30\n"));
        if (c.exact)
            expectEnds(path, offsetRectangle);
        expectOnRectangle(path, 2, 2, 38, 18);
        for (const Point& corner : offsetRectangle)
            EXPECT_LT(distanceToPath(path, corner), 1e-9) << corner.x << " " << corner.y;
    }
}

// A spike and a bump of half a millimetre standing into the open side,
// shorter than the tool of radius 2: the tool rolls over their tops about
// their corners and meets the edge's offset where its arcs do, not the
// walls beside them.
TEST(ToolPathFeatures, SpikesAndBumpsShorterThanTheToolAreRolledOver) {
    const double r3 = std::sqrt(3.0);
    const struct {
        const char* what;
        std::vector<Point> contour;
        std::vector<Point> ends;
    } cases[] = {
        {"spike", {{10, 0}, {10, 1}, {10, 0}, {20, 0}}, {{0, 2}, {10 - r3, 2}, {10 + r3, 2}, {20, 2}, {20, 5}}},
        {"bump",
         {{10, 0}, {10, 1}, {10.5, 1}, {10.5, 0}, {20, 0}},
         {{0, 2}, {10 - r3, 2}, {10, 3}, {10.5, 3}, {10.5 + r3, 2}, {20, 2}, {20, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectEnds(afterRapid(pathOf(head(2) + "G0 X0 Y5 Z0\nG41 G1 X0 Y0\n" + lines(c.contour) +
                                     "G40 G1 X20 Y5\nM30\n")),
                   c.ends);
    }
}

// An arc tighter than the tool with the tool on its inside turns its
// offset inside out: where nothing takes its place the run stops at the
// arc's block and nothing of the contour reaches the kernel (a hole smaller
// than the tool; rounded corners without collision elimination). The tool
// as wide as a half-circle notch reaches the notch's centre and goes on.
TEST(ToolPathFeatures, AnArcTighterThanTheToolNeverReachesTheKernel) {
    const struct {
        const char* what;
        std::string program;
        const char* error;
    } refused[] = {
        {"a hole smaller than the tool",
         head(5) + "G0 X10 Y5 Z0\nG41 G1 X10 Y0\nG3 X10 Y0 I-3 J0\nG40 G1 X10 Y5\nM30\n",
         "[error] Channel 0: p.zel: 5.1-6.1: Tool radius 5 exceeds the radius 3 of the arc: the tool can not "
         "follow it."},
        {"rounded corners without collision elimination",
         head(2, "trclimitset(0);") + "G0 X20 Y5 Z0\nG41 G1 X20 Y0\nG1 X39\nG3 X40 Y1 I0 J1\nG1 Y20\nG1 X0\n"
                                      "G1 Y0\nG1 X20\nG40 G1 X20 Y5\nM30\n",
         "[error] Channel 0: p.zel: 6.1-7.1: Tool radius 2 exceeds the radius 1 of the arc: the tool can not "
         "follow it."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        expectRefused(c.program, c.error);
    }
    const std::vector<Element> notch =
        afterRapid(pathOf(head(5) + "G0 X20 Y10 Z0\n{ trcset(0, 0, 5, 0, 0, 0, 0, 0, -1); }\nG1 X20 Y0\nG1 X40\n"
                                    "G1 Y20\nG1 X25\nG3 X15 Y20 I-5 J0\nG1 X0\nG1 Y0\nG1 X20\n"
                                    "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1 X20 Y10\nM30\n"));
    expectEnds(notch, {{20, 5}, {35, 5}, {35, 15}, {25, 15}, {20, 20}, {15, 15}, {5, 15}, {5, 5}, {20, 5}, {20, 10}});
    EXPECT_EQ(notch[4].kind, 2);
    EXPECT_LT(distance(notch[4].centre, {25, 20}), 1e-9);
    EXPECT_EQ(notch[5].kind, 2);
    EXPECT_LT(distance(notch[5].centre, {15, 20}), 1e-9);
}

// A full circle, a helix of a whole turn and a circle of three turns by
// movecircle3d, each met by the next element where it ends (a line along
// its tangent, an outer corner's arc that touches it, a line that crosses
// its offset), in G17, G18 and G19, under windows 0, 1 and 5 and in a
// collisionelimination window: the turn stays whole, and a line that
// crosses its offset, or crosses the circle from its end, cuts it where it
// crosses.
TEST(ToolPathFeatures, AWholeTurnIsKeptWhereTheNextElementMeetsItAtItsEnd) {
    const double pi = std::acos(-1.0);
    const std::string circle = "G0 X-20 Y-20 Z0\nG41 G1 X-10 Y-10\nG1 X0 Y-10\nG3 X0 Y-10 I0 J10\n";
    const struct {
        const char* what;
        std::string program;
        int turnKind;      // the record of the turn: 2 an arc, 3 a helix
        double turn;       // its rotation
        std::vector<Point> ends; // of the turn and the records after it
    } cases[] = {
        {"circle, tangent line", head(3) + circle + "G1 X10 Y-10\nG40 G1 X20 Y-20\n", 2, 2 * pi,
         {{0, -7}, {10, -7}, {20, -20}}},
        {"circle, tangent line, window 0", head(3, "trclimitset(0);") + circle + "G1 X10 Y-10\nG40 G1 X20 Y-20\n", 2,
         2 * pi, {{0, -7}, {10, -7}, {20, -20}}},
        {"circle, tangent line, window 5", head(3, "trclimitset(5);") + circle + "G1 X10 Y-10\nG40 G1 X20 Y-20\n", 2,
         2 * pi, {{0, -7}, {10, -7}, {20, -20}}},
        {"circle, tangent line, G42 and G2",
         head(3) + "G0 X-20 Y20 Z0\nG42 G1 X-10 Y10\nG1 X0 Y10\nG2 X0 Y10 I0 J-10\nG1 X10 Y10\nG40 G1 X20 Y20\n", 2,
         2 * pi, {{0, 7}, {10, 7}, {20, 20}}},
        {"circle, tangent line, G18",
         head(3) + "G18\nG0 Z-20 X-20 Y0\nG41 G1 Z-10 X-10\nG1 Z0 X-10\nG3 Z0 X-10 K0 I10\nG1 Z10 X-10\n"
                   "G40 G1 Z20 X-20\n",
         2, 2 * pi, {{-7, 0, 0}, {-7, 0, 10}, {-20, 0, 20}}},
        {"circle, tangent line, G19",
         head(3) + "G19\nG0 Y-20 Z-20 X0\nG41 G1 Y-10 Z-10\nG1 Y0 Z-10\nG3 Y0 Z-10 J0 K10\nG1 Y10 Z-10\n"
                   "G40 G1 Y20 Z-20\n",
         2, 2 * pi, {{0, 0, -7}, {0, 10, -7}, {0, 20, -20}}},
        {"circle, outer corner", head(3) + circle + "G1 X10 Y-20\nG40 G1 X20 Y-20\n", 2, 2 * pi,
         {{0, -7}, {1.5 * std::sqrt(2.0), -10 + 1.5 * std::sqrt(2.0)}, {10 + 1.5 * std::sqrt(2.0), -20 + 1.5 * std::sqrt(2.0)}, {20, -20}}},
        {"circle, line crossing its offset", head(3) + circle + "G1 X0 Y-5\nG40 G1 X20 Y-20\n", 2,
         2 * pi - std::asin(3.0 / 7.0), {{-3, -std::sqrt(40.0)}, {-3, -5}, {20, -20}}},
        {"helix of one turn",
         head(1) + "G0 X0 Y-20 Z0\nG42 G1 X0 Y-10\nG1 X10\nG3 X10 Y-10 Z5 I0 J5\nG1 X20\nG40 G1 X30 Y-20\n", 3, 2 * pi,
         {{10, -11, 5}, {20, -11, 5}, {30, -20, 5}}},
        {"three turns of movecircle3d",
         head(1) + "G0 X0 Y-20 Z0\nG42 G1 X0 Y-10\nG1 X10\n{ movecircle3d(10, 5, 10, 0, 0, 1, 1080, -6); }\nG1 X20\n"
                   "G40 G1 X30 Y-20\n",
         3, 6 * pi, {{10, -11, -6}, {20, -11, -6}, {30, -20, -6}}},
        {"collisionelimination, tangent line",
         head(1) + "G0 X-10 Y-10 Z0\n{ collisionelimination(0, 0, 1, 5); }\nG1 X0 Y-10\nG3 X0 Y-10 I0 J10\n"
                   "G1 X10 Y-10\n{ collisionelimination(0, 0, 0, 0); }\n",
         2, 2 * pi, {{0, -10}, {10, -10}}},
        {"collisionelimination, a line from its end across it",
         head(1) + "G0 X-10 Y-10 Z0\n{ collisionelimination(0, 0, 1, 5); }\nG1 X0 Y-10\nG3 X0 Y-10 I0 J10\n"
                   "G1 X0 Y15\n{ collisionelimination(0, 0, 0, 0); }\n",
         2, pi, {{0, 10}, {0, 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Element> path = pathOf(c.program + "M30\n");
        size_t turn = 0;
        while (turn < path.size() && path[turn].kind != c.turnKind)
            ++turn;
        ASSERT_LT(turn, path.size());
        EXPECT_NEAR(std::hypot(path[turn].rotation.x, path[turn].rotation.y, path[turn].rotation.z), c.turn, 1e-9);
        expectEnds(std::vector<Element>(path.begin() + turn, path.end()), c.ends);
    }
}

// Offsets that only touch do not cross: an edge's offset touching an outer
// corner's arc, an island's slot as wide as the tool, whose mouth's corner
// arcs touch, and an L-shaped corridor as wide as the tool: each is milled
// all round.
TEST(ToolPathFeatures, OffsetsThatOnlyTouchDoNotCross) {
    const std::string on = "{ trcset(0, 0, 2, 0, 0, 0, 0, 0, -1); }\n", off = "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\n";
    const struct {
        const char* what;
        std::string program;
        std::vector<Point> ends;
    } cases[] = {
        {"an edge touching a corner's arc",
         head(2) + "G0 X0 Y-5 Z0\n" + on + lines({{0, 0}, {20, 0}, {20, 10}, {10, 4}, {0, 10}}) + off + "G1 X-5 Y10\n",
         {{0, 2}, {18, 2}, {18, 10 - 2 * (std::sqrt(136.0) + 6) / 10}, {10 + 12.0 / std::sqrt(136.0), 4 - 20.0 / std::sqrt(136.0)},
          {10 - 12.0 / std::sqrt(136.0), 4 - 20.0 / std::sqrt(136.0)}, {-12.0 / std::sqrt(136.0), 10 - 20.0 / std::sqrt(136.0)}, {-5, 10}}},
        {"a slot as wide as the tool",
         head(2) + "G0 X30 Y-5 Z0\n" + on +
             lines({{30, 0}, {14, 0}, {14, 8}, {10, 8}, {10, 0}, {0, 0}, {0, 20}, {40, 20}, {40, 0}, {30, 0}}) + off +
             "G1 X30 Y-5\n",
         {{30, -2}, {14, -2}, {12, 0}, {12, 6}, {12, 0}, {10, -2}, {0, -2}, {-2, 0}, {-2, 20}, {0, 22}, {40, 22}, {42, 20},
          {42, 0}, {40, -2}, {30, -2}, {30, -5}}},
        {"an L-shaped corridor as wide as the tool",
         head(2) + "G0 X10 Y2 Z0\n" + on + lines({{10, 0}, {20, 0}, {20, 4}, {4, 4}, {4, 20}, {0, 20}, {0, 0}, {10, 0}}) +
             off + "G1 X10 Y2\n",
         {{10, 2}, {18, 2}, {4, 2}, {2, 4}, {2, 18}, {2, 2}, {10, 2}, {10, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectEnds(afterRapid(pathOf(c.program + "M30\n")), c.ends);
    }
}

// A pocket with a rounded corner entered on the rounding, whose first and
// last elements lie on one circle: given with centres apart by rounding
// (I and J to 13 decimals) its records are those of the exact centres; a
// stadium pocket of arcs given by their radius, entered on an arc, likewise
// those of its arcs given by their centres.
TEST(ToolPathFeatures, TwoPiecesOfOneCircleAreOneCircle) {
    const std::string on = "{ trcset(0, 0, 2, 0, 0, 0, 0, 0, -1); }\n", off = "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\n";
    auto pocket = [&](const char* firstArc) {
        return head(2) + "G0 X3 Y6 Z0\n" + on + "G1 X1 Y2\nG3 X5 Y0 " + firstArc +
               "\nG1 X40\nG1 Y20\nG1 X0\nG1 Y5\nG3 X1 Y2 I5 J0\n" + off + "G1 X3 Y6\nM30\n";
    };
    auto stadium = [&](const char* right, const char* left, const char* end) {
        return head(2) + "G0 X42 Y6 Z0\n{ trcset(0, 0, -2, 0, 0, 0, 0, 0, -1); }\nG1 X36 Y6\nG2 X30 Y0 " + right +
               "\nG1 X0 Y0\nG2 X0 Y12 " + left + "\nG1 X30 Y12\nG2 X36 Y6 " + end + "\n" + off + "G1 X42 Y6\nM30\n";
    };
    const struct {
        const char* what;
        std::string program, exact;
        Point body; // a point of the offset far from the entry
    } cases[] = {
        {"pocket, centres apart by 1e-13", pocket("I4.0000000000001 J3.0000000000001"), pocket("I4 J3"), {38, 18}},
        {"stadium by radius", stadium("U6", "U6", "U6"), stadium("I-6 J0", "I0 J6", "I0 J-6"), {-4, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Element> path = pathOf(c.program), exact = pathOf(c.exact);
        ASSERT_EQ(path.size(), exact.size());
        for (size_t i = 0; i < path.size(); ++i) {
            EXPECT_EQ(path[i].kind, exact[i].kind) << i;
            EXPECT_LT(distance(path[i].to, exact[i].to), 1e-9) << i;
        }
        EXPECT_LT(distanceToPath(path, c.body), 1e-9);
    }
}

// Half circles about one centre under an unlimited window, the second and
// third given with centres off by 1e-7 (from (10, 0) with a tool of
// radius 2): pieces of one circle, which run on one another without
// crossing, so all three half turns are milled.
TEST(ToolPathFeatures, HalfCirclesOfOneCircleAreAllMilled) {
    const std::vector<Element> path = afterRapid(pathOf(
        head(2, "trclimitset(18446744073709551615);") + "G0 X20 Y0 Z0\nG41 G1 X10 Y0\nG3 X-10 Y0 I-10 J0\n"
                                                         "G3 X10 Y0 I10 J0.0000001\nG3 X-10 Y0 I-10 J-0.0000001\n"
                                                         "G40 G1 X-20 Y0\nM30\n"));
    const std::vector<Point> ends = {{8, 0}, {-8, 0}, {8, 0}, {-8, 0}, {-20, 0}};
    ASSERT_EQ(path.size(), ends.size());
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < ends.size(); ++i)
        EXPECT_LT(distance(path[i].to, ends[i]), 1e-6) << i;
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(path[i].kind, 2) << i;
        EXPECT_NEAR(path[i].rotation.z, pi, 1e-6) << i;
        EXPECT_LT(std::hypot(path[i].centre.x, path[i].centre.y), 1e-6) << i;
    }
}

// Moves along the normal end the stretch that collision elimination
// compares: compensation left on over a retract and a rapid across the
// pocket at Z5, two pockets under one G41 with a retract and a plunge
// between them, and two depth passes with a step down between them, each
// pocket and pass milled all round.
TEST(ToolPathFeatures, AMoveAlongTheNormalEndsTheStretchThatIsCompared) {
    const std::string pocket = "G1 Y0\nG1 X40\nG1 Y20\nG1 X0\nG1 Y10\n";
    const struct {
        const char* what;
        std::string program;
        std::vector<Point> ends;
    } cases[] = {
        {"a retract and a rapid across",
         head(2, "trclimitset(3);") + "G0 X10 Y10 Z-2\nG41 G1 X0 Y10\n" + pocket + "G0 Z5\nG0 X80\nG40 G0 Z10\n",
         {{2, 10, -2}, {2, 2, -2}, {38, 2, -2}, {38, 18, -2}, {2, 18, -2}, {2, 10, -2}, {2, 10, 5}}},
        {"two depth passes",
         head(2) + "G0 X10 Y10 Z0\nG41 G1 X0 Y10 Z-1\n" + pocket + "G1 Z-2\n" + pocket + "G40 G1 X10 Y10\n",
         {{2, 10, -1}, {2, 2, -1}, {38, 2, -1}, {38, 18, -1}, {2, 18, -1}, {2, 10, -1}, {2, 10, -2}, {2, 2, -2},
          {38, 2, -2}, {38, 18, -2}, {2, 18, -2}, {2, 10, -2}, {10, 10, -2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Element> path = afterRapid(pathOf(c.program + "M30\n"));
        path.resize(std::min(path.size(), c.ends.size()));
        expectEnds(path, c.ends);
    }
    // Two pockets: both milled all round at Z-2.
    const std::vector<Element> two = pathOf(head(2, "trclimitset(3);") + "G0 X10 Y10 Z-2\nG41 G1 X0 Y10\n" + pocket +
                                            "G0 Z5\nG0 X60\nG1 Z-2\nG1 Y0\nG1 X100\nG1 Y20\nG1 X60\nG1 Y10\n"
                                            "G40 G0 Z10\nM30\n");
    for (const Point& corner : {Point{2, 2, -2}, Point{38, 2, -2}, Point{38, 18, -2}, Point{2, 18, -2},
                                Point{62, 2, -2}, Point{98, 2, -2}, Point{98, 18, -2}, Point{62, 18, -2}})
        EXPECT_LT(distanceToPath(two, corner), 1e-9) << corner.x << " " << corner.y;
}

// The page draws the path the kernel takes: a full circle crossed by the
// line from its end, kept up to the crossing, and the island's slot as wide
// as the tool, milled to its bottom.
TEST(ToolPathFeatures, ThePageDrawsThePathTheKernelTakes) {
    const struct {
        const char* what;
        std::string program;
        std::vector<Point> drawn; // points the page's path passes
    } cases[] = {
        {"collisionelimination, a line from a full circle's end across it",
         head(1) + "G0 X-10 Y-10 Z0\n{ collisionelimination(0, 0, 1, 5); }\nG1 X0 Y-10\nG3 X0 Y-10 I0 J10\n"
                   "G1 X0 Y15\n{ collisionelimination(0, 0, 0, 0); }\n",
         {{10, 0}, {std::sqrt(50.0), std::sqrt(50.0)}, {0, 12}}},
        {"slot as wide as the tool",
         head(2) + "G0 X30 Y-5 Z0\n{ trcset(0, 0, 2, 0, 0, 0, 0, 0, -1); }\n" +
             lines({{30, 0}, {14, 0}, {14, 8}, {10, 8}, {10, 0}, {0, 0}, {0, 20}, {40, 20}, {40, 0}, {30, 0}}) +
             "{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1 X30 Y-5\n",
         {{12, 3}, {12, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fileWrite(dir.file("p.zel"), c.program + "M30\n");
        const ProcessResult run = zelRun({"nif=html", "file=p.zel", "searchpath=./"}, dir.path(), 60000);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The vertices: "x,  y,  z," lines between the array's opening and its end.
        const std::string page = fileRead(dir.file("p.zel.html"));
        const size_t begin = page.find("\tvertices = [\n"), end = page.find("\t]; /* VERTICES_END */");
        ASSERT_NE(begin, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        std::vector<Point> vertices;
        const char* text = page.c_str() + page.find('\n', begin) + 1;
        Point p;
        while (text < page.c_str() + end && std::sscanf(text, " %lf, %lf, %lf,", &p.x, &p.y, &p.z) == 3) {
            vertices.push_back(p);
            text = std::strchr(text, '\n') + 1;
        }
        ASSERT_GT(vertices.size(), 10u);
        // The page samples the path; the nearest vertex lies within a sample's step.
        for (const Point& q : c.drawn) {
            double nearest = 1e300;
            for (const Point& v : vertices)
                nearest = std::min(nearest, distance(v, q));
            EXPECT_LT(nearest, 0.1) << q.x << " " << q.y;
        }
    }
}
