// The ends of a compensated contour through the built zel against the
// kernel peer, read back from the kernel's records: the approach moves at
// the speed and kind of move of the block that leads onto the contour and
// the depart arc at those of the contour's last move; after G40 a G91
// program ends where its G90 counterpart does (its increments count from
// the programmed end of the contour, the tool still departs from the end
// of the offset path); approach and depart arcs larger than a bore, or at
// a contour entered at an inner corner, cut into the walls by the README's
// figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "app/ToolPathRig.h"

using namespace KwKestoTest;

namespace {

// A block of a program with its programmed end in absolute coordinates;
// NAN for an axis the block does not give.
struct Block {
    const char* words;
    double x = NAN, y = NAN, z = NAN;
};

// The blocks after head as a G90 program, or as a G91 one whose words are
// the differences from the programmed point before them. A block without
// words is a line as written.
std::string programOf(const std::string& head, const std::vector<Block>& blocks, bool relative) {
    std::string text = head + (relative ? "G91\n" : "G90\n");
    double at[3] = {20, 10, 0}; // where head leaves the program
    for (const Block& block : blocks) {
        text += block.words;
        const double values[3] = {block.x, block.y, block.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (std::isnan(values[axis]))
                continue;
            char word[40];
            const double value = relative ? values[axis] - at[axis] : values[axis];
            std::snprintf(word, sizeof word, " %c%.17g", "XYZ"[axis], value);
            text += word;
            at[axis] = values[axis];
        }
        text += "\n";
    }
    return text + "M30\n";
}

// A tool of radius 2 as D1, without and with approach and depart arcs of
// radius 4 and a quarter turn.
const std::string tool = "{ toolset(1, 1, tooltypemill, 0, 2, 0, 0, 0, 0, 0); }\n";
const std::string toolAndArcs = tool + "{ trcapproachdepartset(4, 90, 4, 90); }\n";
const std::string start = "G90 G17 G1 X20 Y10 Z0 F600 D1\n";

// From (20, 10) onto a square whose left side is outside, and round it
// back to (20, 0): the offset path ends at (20, 2), its depart arc at (24, 6).
const std::vector<Block> contour = {{"G41 G1", 20, 0}, {"G1", NAN, -10}, {"G1", 0}, {"G1", NAN, 0}, {"G1", 20}};

std::vector<Block> with(std::vector<Block> blocks, const std::vector<Block>& more) {
    blocks.insert(blocks.end(), more.begin(), more.end());
    return blocks;
}

} // namespace

// Each program as G91 and as G90: the same records, and the records that
// end the run at the programmed points after the contour, the first of
// them reached from the end of the offset path or of its depart arc.
TEST(ContourEnds, IncrementalMovesAfterG40CountFromTheProgrammedEndOfTheContour) {
    const struct {
        const char* what;
        std::string head;
        std::vector<Block> blocks;
        std::vector<std::vector<double>> ends; // the last records' ends
    } cases[] = {
        {"the contour's end", tool + start,
         with(contour, {{"G40 G1", 20, 10}, {"G1", 0, 0}, {"G1", 5}}),
         {{20, 2, 0}, {20, 10, 0}, {0, 0, 0}, {5, 0, 0}}},
        {"the depart arc's end", toolAndArcs + start,
         with(contour, {{"G40 G1", 20, 10}, {"G1", 0, 0}, {"G1", 5}}),
         {{24, 6, 0}, {20, 10, 0}, {0, 0, 0}, {5, 0, 0}}},
        // An axis not given stays where the tool is, in G91 as in G90;
        // the increments in it count from the programmed end later on.
        {"a retract alone first", toolAndArcs + start,
         with(contour, {{"G40"}, {"G0", NAN, NAN, 5}, {"G1", NAN, 10}, {"G1", 0, 0}, {"G1", 5}}),
         {{24, 6, 0}, {24, 6, 5}, {24, 10, 5}, {0, 0, 5}, {5, 0, 5}}},
        {"a path ended by trcset", tool + start,
         {{"{ trcset(0, 0, 2, 0, 0, 0, 0, 0, 0); }\nG1", 20, 0},
          {"G1", NAN, -10},
          {"G1", 0},
          {"G1", NAN, 0},
          {"G1", 20},
          {"{ trcset(0, 0, 0, 0, 0, 0, 0, 0, 0); }\nG1", 0, 10},
          {"G1", 5}},
         {{20, 2, 0}, {0, 10, 0}, {5, 10, 0}}},
        // In program coordinates: the square turned a quarter turn.
        {"under a rotation", toolAndArcs + "{ transrotz(90); }\n" + start,
         with(contour, {{"G40 G1", 20, 10}, {"G1", 0, 0}, {"G1", 5}}),
         {{-6, 24, 0}, {-10, 20, 0}, {0, 0, 0}, {0, 5, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Element> absolute = pathOf(programOf(c.head, c.blocks, false));
        const std::vector<Element> relative = pathOf(programOf(c.head, c.blocks, true));
        ASSERT_EQ(relative.size(), absolute.size());
        for (size_t i = 0; i < relative.size(); ++i) {
            EXPECT_EQ(relative[i].kind, absolute[i].kind) << i;
            EXPECT_LT(distance(relative[i].to, absolute[i].to), 1e-9) << i;
        }
        ASSERT_GE(relative.size(), c.ends.size());
        const size_t first = relative.size() - c.ends.size();
        for (size_t i = 0; i < c.ends.size(); ++i) {
            const Element& r = relative[first + i];
            EXPECT_LT(distance(r.to, {c.ends[i][0], c.ends[i][1], c.ends[i][2]}), 1e-9)
                << i << ": " << r.to.x << ", " << r.to.y << ", " << r.to.z;
        }
    }
}

// The square with a half circle for its left side (offset outside, its
// feed scaled by 7/5, inside by 3/5). The approach line and arc move as
// the block that leads onto the contour, at F300 (5 mm/s) or rapid; the
// contour at F1200 (20), its last move at F900 (15); the depart arc and the
// move of the G40 block at that block's F1500 (25), or rapid under G0.
TEST(ContourEnds, TheApproachAndTheDepartMoveAsTheBlocksTheyBelongTo) {
    const struct {
        const char* lead;
        double speed; // of the approach
        double arc;   // of the offset half circle
        size_t count;
        const char* off;
        double depart; // of the depart arc and the G40 block's move
    } cases[] = {
        {"G41 G1 X20 Y0 F300", 5, 28, 10, "G40 G1 X20 Y10 F1500", 25},
        {"G42 G0 X20 Y0", DBL_MAX, 12, 9, "G40 G1 X20 Y10 F1500", 25},
        {"G41 G1 X20 Y0 F300", 5, 28, 10, "G40 G0 X20 Y10", DBL_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lead) + ", " + c.off);
        for (const std::string& arcs : {tool, toolAndArcs}) {
            const bool withArcs = arcs == toolAndArcs;
            const std::vector<Element> path =
                pathOf(arcs + "G90 G17 G0 X20 Y10 Z0 D1\n" + c.lead +
                          "\nG1 Y-10 F1200\nG1 X0\nG2 X0 Y0 I0 J5\nG1 X20 F900\nF600\n" + c.off + "\nM30\n");
            ASSERT_EQ(path.size(), c.count - (withArcs ? 0 : 2));
            EXPECT_DOUBLE_EQ(path[0].speed, DBL_MAX);
            // The approach line and arc, the contour, its last move, the
            // depart arc and the G40 block's move.
            const size_t approach = withArcs ? 2 : 1, last = path.size() - (withArcs ? 3 : 2);
            for (size_t i = 1; i <= approach; ++i)
                EXPECT_DOUBLE_EQ(path[i].speed, c.speed) << i;
            for (size_t i = approach + 1; i < last; ++i) {
                const bool halfCircle = path[i].kind == 2 && std::fabs(path[i].to.x) < 1e-9;
                EXPECT_DOUBLE_EQ(path[i].speed, halfCircle ? c.arc : 20) << i;
            }
            EXPECT_DOUBLE_EQ(path[last].speed, 15);
            if (withArcs) {
                EXPECT_DOUBLE_EQ(path[last + 1].speed, c.depart) << "the depart arc";
            }
            EXPECT_DOUBLE_EQ(path.back().speed, c.depart);
        }
    }
}

// How far approach and depart arcs cut into the walls that the contour
// does not see, with a tool of radius 2: in a bore of radius 10 arcs of
// radius 12 and a quarter turn start and end 4.65 mm beyond its wall (the
// tool centre sqrt(160) from the bore's axis); a pocket entered at a
// right-angled inner corner with arcs of radius 4 is cut 6 mm (the arc's
// radius and the tool's) into the neighbouring walls.
TEST(ContourEnds, ArcsLargerThanABoreOrAtAnInnerCornerCutIntoTheWalls) {
    const std::vector<Element> bore = pathOf(tool + "{ trcapproachdepartset(12, 90, 12, 90); }\n"
                                                      "G90 G17 G0 X0 Y0 Z0 D1\nG41 G1 X10 Y0 F600\n"
                                                      "G3 X10 Y0 I-10 J0\nG40 G1 X0 Y0\nM30\n");
    double deepest = 0;
    for (const Element& r : bore)
        deepest = std::max(deepest, std::hypot(r.to.x, r.to.y) + 2 - 10);
    EXPECT_NEAR(deepest, std::sqrt(160.0) - 8, 1e-9);
    EXPECT_NEAR(deepest, 4.65, 0.005);

    const std::vector<Element> pocket = pathOf(toolAndArcs + "G90 G17 G0 X20 Y15 Z0 D1\nG41 G1 X0 Y0 F600\nG1 X40\n"
                                                               "G1 Y30\nG1 X0\nG1 Y0\nG40 G1 X20 Y15\nM30\n");
    double left = 0, bottom = 0;
    for (const Element& r : pocket) {
        left = std::max(left, 2 - r.to.x);
        bottom = std::max(bottom, 2 - r.to.y);
    }
    EXPECT_NEAR(left, 6, 1e-9);
    EXPECT_NEAR(bottom, 6, 1e-9);
}
