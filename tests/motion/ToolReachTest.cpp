// The tool's reach and the crossing candidates of collision elimination
// against brute force: every element's distance to a point, and every pair
// of elements that the closed forms find crossing or touching, on dense
// runs of lines, arcs of every sweep, curves, and huge and tiny contours.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "motion/CrossingCandidates.h"
#include "motion/PlaneShapeRig.h"
#include "motion/ToolReach.h"

using namespace KwKesto;
using namespace KwKesto::collision;
using KwKestoTest::arc;
using KwKestoTest::line;

namespace {

constexpr double reachPi = std::numbers::pi;

// The distance of p from a line or an arc, and whether it is too close to
// a decision to tell: near an arc's ends in angle, where rounding and the
// start's allowance decide.
long double distance(const PlaneShape& s, const Vec3& p, bool& unclear) {
    using L = long double;
    auto apart = [](L ax, L ay, L bx, L by) { return std::hypot(ax - bx, ay - by); };
    if (s.kind == PlaneShape::line) {
        const L ex = s.to.x - s.from.x, ey = s.to.y - s.from.y, ee = ex * ex + ey * ey;
        const L t = ee > 0 ? std::clamp(((p.x - s.from.x) * ex + (p.y - s.from.y) * ey) / ee, L(0), L(1)) : L(0);
        return apart(p.x, p.y, s.from.x + t * ex, s.from.y + t * ey);
    }
    const L r = apart(s.from.x, s.from.y, s.center.x, s.center.y);
    L delta = std::atan2(L(p.y) - s.center.y, L(p.x) - s.center.x) -
              std::atan2(L(s.from.y) - s.center.y, L(s.from.x) - s.center.x);
    delta = std::fmod(delta + 4 * reachPi, 2 * reachPi);
    const L into = s.angle > 0 ? delta : 2 * reachPi - delta;
    const L sweep = std::min<L>(std::fabs(s.angle), 2 * reachPi);
    unclear = unclear || std::fabs(into - sweep) < 1e-5 || into < 1e-5 || 2 * reachPi - into < 1e-5;
    if (into <= sweep)
        return std::fabs(apart(p.x, p.y, s.center.x, s.center.y) - r);
    return std::min(apart(p.x, p.y, s.from.x, s.from.y), apart(p.x, p.y, s.to.x, s.to.y));
}

// Random points about the shapes, each checked against the distances of all
// of them (curves have no reach) where none lies within a millionth of the
// radius (a plain decision, the same in the touching mode), with and
// without a near element.
void expectBruteForce(const std::vector<PlaneShape>& shapes, double radius, double spread, unsigned seed,
                      double unit = 1.0) {
    TransMatrix toPlane;
    toPlane.axesSet({unit, 0, 0}, {0, unit, 0}, {0, 0, 1}, {});
    const ToolReach reach(shapes, toPlane.inverseUpdate(), radius, unit);
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, shapes.size() - 1);
    std::uniform_real_distribution<double> offset(-spread, spread);
    int checked = 0, within = 0;
    for (int j = 0; j < 4000; ++j) {
        const PlaneShape& s = shapes[pick(random)];
        const Vec3 q{s.from.x + offset(random), s.from.y + offset(random), 0}, p = q * unit;
        bool unclear = false, in = false;
        for (const PlaneShape& e : shapes) {
            if (e.kind == PlaneShape::curve)
                continue;
            const long double d = distance(e, q, unclear) * unit;
            unclear = unclear || std::fabs(d - radius) < 1e-6 * radius + 1e-13 * (std::fabs(p.x) + std::fabs(p.y));
            in = in || d < radius;
        }
        if (unclear)
            continue;
        ++checked;
        within += in;
        EXPECT_EQ(reach.inReach(p, 0.0), in) << q.x << " " << q.y;
        EXPECT_EQ(reach.inReach(p, 0.0, true), in) << q.x << " " << q.y;
        EXPECT_EQ(reach.inReach(p, 0.0, false, pick(random)), in) << q.x << " " << q.y;
    }
    // Both answers occur often.
    EXPECT_GT(within, checked / 10);
    EXPECT_LT(within, checked - checked / 10);
}

// A zigzag of n short lines along x at scale, with wiggles of wiggle.
std::vector<PlaneShape> zigzag(int n, double scale, double wiggle, double x0 = 0.0) {
    std::vector<PlaneShape> shapes;
    for (int i = 0; i < n; ++i)
        shapes.push_back(line(x0 + i * scale, (i % 2) * wiggle, x0 + (i + 1) * scale, ((i + 1) % 2) * wiggle));
    return shapes;
}

TEST(ToolReach, DenseContoursDecideAsEveryElementsDistance) {
    // A wavy closed polygon of chords much shorter than the tool.
    std::vector<PlaneShape> wavy;
    const int n = 3000;
    auto at = [](int i) {
        const double a = 2 * reachPi * i / n, r = 50 + 2 * std::sin(40 * a);
        return Vec3{r * std::cos(a), r * std::sin(a), 0};
    };
    for (int i = 0; i < n; ++i)
        wavy.push_back(line(at(i).x, at(i).y, at(i + 1).x, at(i + 1).y));
    expectBruteForce(wavy, 1.0, 2.0, 1);
    expectBruteForce(wavy, 10.0, 20.0, 2);
    // Arcs of every sweep, either way, tiny to beyond a turn, among lines
    // and curves (which have no reach, however near).
    std::vector<PlaneShape> mixed;
    const double sweeps[] = {1e-9, 0.001, 0.5, reachPi - 1e-9, reachPi, 1.5 * reachPi, 2 * reachPi, 3 * reachPi};
    for (int i = 0; i < 64; ++i) {
        const double sweep = sweeps[i % 8] * (i % 16 < 8 ? 1 : -1), x = 8.0 * i;
        mixed.push_back(arc(x, 0, 0.5 + (i % 5), 0.3 * i, sweep));
        mixed.push_back(line(x, 1, x + 4, -1));
        PlaneShape curve = line(x + 1, 3, x + 5, 3);
        curve.kind = PlaneShape::curve;
        mixed.push_back(curve);
    }
    expectBruteForce(mixed, 1.0, 6.0, 3);
    expectBruteForce(mixed, 0.3, 6.0, 4, 0.5);
    // Coordinates far from their sizes: a millimetre contour at 1e9, a
    // micrometre one about the origin.
    expectBruteForce(zigzag(2000, 0.01, 0.003, 1e9), 0.05, 0.1, 5);
    expectBruteForce(zigzag(2000, 1e-6, 3e-7), 5e-6, 1e-5, 6);
}

// On the offset of a straight run of pieces a point lies at the radius from
// the piece below it, and from two where it lies over their joint: within
// reach only where touching counts, and then only there.
TEST(ToolReach, OffsetOfAStraightRunIsReachedOnlyWhereTwoPiecesTouch) {
    for (const double x0 : {0.0, -1e6, 1e9}) {
        const std::vector<PlaneShape> run = zigzag(4096, 0.25, 0.0, x0);
        TransMatrix toPlane;
        toPlane.identitySet();
        const ToolReach reach(run, toPlane, 10.0, 1.0);
        for (const double x : {0.125, 100.0, 100.125, 512.0, 1023.875}) {
            const Vec3 above{x0 + x, 10.0, 0}, below{x0 + x, -10.0, 0};
            const bool joint = std::fmod(x, 0.25) == 0.0;
            EXPECT_FALSE(reach.inReach(above, 0.0)) << x0 << " " << x;
            EXPECT_EQ(reach.inReach(above, 0.0, true), joint) << x0 << " " << x;
            EXPECT_EQ(reach.inReach(below, 0.0, true, 100), joint) << x0 << " " << x;
            EXPECT_TRUE(reach.inReach(above - Vec3{0, 1e-4, 0}, 0.0)) << x0 << " " << x;
            EXPECT_FALSE(reach.inReach(above + Vec3{0, 1e-4, 0}, 0.0, true)) << x0 << " " << x;
            // A slack beyond the rounding takes the offset out of reach.
            EXPECT_FALSE(reach.inReach(above - Vec3{0, 1e-6, 0}, 1e-5)) << x0 << " " << x;
        }
        // Beyond the run's ends the nearest piece is the end's.
        EXPECT_TRUE(reach.inReach({x0 - 9.9, 0, 0}, 0.0));
        EXPECT_FALSE(reach.inReach({x0 - 10.1, 0, 0}, 0.0));
    }
}

// Every pair of elements that cross or touch in the closed forms is among
// the candidates, on a dense tangle of short lines and arcs, some tangent
// to each other or on one circle.
TEST(CrossingCandidates, HoldEveryPairTheClosedFormsMeet) {
    for (const double scale : {1.0, 1e-6, 1e8}) {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> place(0.0, 20.0), turn(-2 * reachPi, 2 * reachPi), size(0.01, 3.0);
        std::vector<PlaneShape> shapes;
        for (int i = 0; i < 600; ++i) {
            const double x = place(random), y = place(random), a = turn(random), l = size(random);
            if (i % 3 == 0)
                shapes.push_back(arc(x, y, l, a, turn(random) / 4));
            else if (i % 3 == 1)
                shapes.push_back(line(x, y, x + l * std::cos(a), y + l * std::sin(a)));
            else {
                // Tangent to the arc before, or on its circle.
                const PlaneShape& c = shapes[i - 2];
                const double r = length2(c.from - c.center);
                const Vec3 at = c.center + Vec3{r * std::cos(a), r * std::sin(a), 0};
                shapes.push_back(i % 2 ? line(at.x - l * std::sin(a), at.y + l * std::cos(a), at.x, at.y)
                                       : arc(c.center.x, c.center.y, r, a, 0.3));
            }
        }
        // Crossings the forms take onto an end off the elements' boxes: a
        // line ending within rounding short of another, a line across a
        // circle just before the start of a clockwise arc of it.
        shapes.push_back(line(30, 30, 31, 30));
        shapes.push_back(line(31 + 1e-14, 29, 31 + 1e-14, 31));
        shapes.push_back(arc(40, 40, 1, 0, -1));
        shapes.push_back(line(40.5, 40 + 5e-7, 42, 40 + 5e-7));
        for (PlaneShape& s : shapes) {
            s.from = s.from * scale;
            s.to = s.to * scale;
            s.center = s.center * scale;
        }
        const CrossingCandidates candidates(shapes);
        int met = 0;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const std::vector<size_t> of = candidates.of(i, shapes.size());
            for (size_t k = i + 1; k < shapes.size(); ++k) {
                const PlaneShape &a = shapes[i], &b = shapes[k];
                PlaneCrossings x;
                if (a.kind == PlaneShape::line && b.kind == PlaneShape::line)
                    x = intersectLineLine(a.from, a.to, b.from, b.to);
                else if (a.kind == PlaneShape::line)
                    x = intersectLineCircle(a.from, a.to, b.center, b.from, b.angle);
                else if (b.kind == PlaneShape::line)
                    x = intersectLineCircle(b.from, b.to, a.center, a.from, a.angle);
                else
                    x = intersectCircleCircle(a.center, a.from, a.angle, b.center, b.from, b.angle);
                if (x.count == 0 && touching(a, b, 0.0).count == 0)
                    continue;
                ++met;
                EXPECT_NE(std::find(of.begin(), of.end(), k), of.end()) << scale << " " << i << " " << k;
            }
            // In order, after i; the last element is everyone's.
            EXPECT_TRUE(std::is_sorted(of.begin(), of.end()));
            EXPECT_TRUE(of.empty() || of.front() > i);
            if (i + 1 < shapes.size()) {
                EXPECT_EQ(of.back(), shapes.size() - 1);
            }
        }
        EXPECT_GT(met, 300) << scale;
        // Far fewer than all pairs, where the lines' lengths are not huge
        // (their crossings at a determinant of 0.00001 lie far off them).
        size_t total = 0;
        for (size_t i = 0; i < shapes.size(); ++i)
            total += candidates.of(i, shapes.size()).size();
        if (scale <= 1.0) {
            EXPECT_LT(total, shapes.size() * shapes.size() / 8) << scale;
        }
    }
}

} // namespace
