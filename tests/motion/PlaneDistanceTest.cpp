// The least distances between lines and arcs that the clearance check of a
// compensated path measures, and the tool reach's search for pieces nearer
// than a distance, against brute force over dense samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <numbers>
#include <random>
#include <vector>

#include "motion/CollisionWalk.h"
#include "motion/PlaneDistance.h"
#include "motion/PlaneShapeRig.h"
#include "motion/ToolReach.h"

using namespace KwKesto;
using namespace KwKesto::collision;
using KwKestoTest::arc;
using KwKestoTest::line;

namespace {

constexpr double pdPi = std::numbers::pi;

Vec3 pointOf(const PlaneShape& s, double t) {
    if (s.kind == PlaneShape::line)
        return s.from + (s.to - s.from) * t;
    const Vec3 arm = s.from - s.center;
    const double a = s.angle * t;
    return s.center + Vec3{arm.x * std::cos(a) - arm.y * std::sin(a), arm.x * std::sin(a) + arm.y * std::cos(a), 0};
}

// The least distance between two shapes through 4001 points of each, each
// measured to the other exactly: no further than the least distance by
// the sampling step, and never nearer.
double sampled(const PlaneShape& a, const PlaneShape& b) {
    double least = INFINITY;
    for (int i = 0; i <= 4000; ++i) {
        least = std::min(least, pointShapeDistance(pointOf(a, i / 4000.0), b));
        least = std::min(least, pointShapeDistance(pointOf(b, i / 4000.0), a));
    }
    return least;
}

double stepOf(const PlaneShape& s) {
    return s.kind == PlaneShape::line ? length2(s.to - s.from) / 4000.0
                                      : std::fabs(s.angle) * length2(s.from - s.center) / 4000.0;
}

std::vector<PlaneShape> tangle(unsigned seed, int n, double size) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(0.0, size), turn(-pdPi, pdPi), length(0.05, size / 4);
    std::vector<PlaneShape> shapes;
    for (int i = 0; i < n; ++i) {
        const double x = place(random), y = place(random), a = turn(random), l = length(random);
        if (i % 2)
            shapes.push_back(line(x, y, x + l * std::cos(a), y + l * std::sin(a)));
        else
            shapes.push_back(arc(x, y, l, a, 2.2 * turn(random)));
    }
    return shapes;
}

// Pairs of lines and arcs that cross, touch, lie parallel, on one circle,
// concentric, and apart: the closed form lies between the sampled least
// distance and that less its step (the sampled points lie up to half a
// step from the nearest).
TEST(PlaneDistance, ShapesAreAsFarApartAsTheirNearestPoints) {
    std::vector<std::pair<PlaneShape, PlaneShape>> pairs = {
        {line(0, 0, 10, 0), line(5, -1, 5, 1)},              // crossing
        {line(0, 0, 10, 0), line(0, 2, 10, 2)},              // parallel
        {line(0, 0, 10, 0), line(12, 0, 20, 0)},             // on one line, apart
        {line(0, 0, 10, 0), arc(5, 3, 3, -pdPi, pdPi)},          // an arc touching the line from above
        {line(0, 0, 10, 0), arc(5, 4, 3, 0, pdPi)},            // the arc's far half: nearest at its ends
        {line(0, 0, 10, 0), arc(5, 4, 3, 0, -pdPi)},           // its near half: nearest at its bottom
        {arc(0, 0, 5, 0, 2 * pdPi), arc(0, 0, 3, 1, 0.5)},     // concentric
        {arc(0, 0, 5, 0, 1), arc(0, 0, 3, 2, 0.5)},          // concentric, apart in angle
        {arc(0, 0, 5, 0, 2 * pdPi), arc(9, 0, 5, 0, 2 * pdPi)},  // crossing circles
        {arc(0, 0, 5, -0.5, 1), arc(12, 0, 5, pdPi - 0.5, 1)}, // facing across their centres
        {arc(0, 0, 5, 2, 1), arc(12, 0, 5, -0.5, 1)},        // turned away
        {arc(0, 0, 5, 0, 3 * pdPi), line(-1, 0, 1, 0)},        // more than a turn about a line
    };
    const std::vector<PlaneShape> shapes = tangle(11, 120, 10.0);
    for (size_t i = 0; i + 1 < shapes.size(); i += 2)
        pairs.emplace_back(shapes[i], shapes[i + 1]);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [a, b] = pairs[i];
        const double exact = shapeDistance(a, b), brute = sampled(a, b), step = std::max(stepOf(a), stepOf(b));
        EXPECT_LE(exact, brute + 1e-12) << i;
        EXPECT_GE(exact, brute - step) << i;
        EXPECT_EQ(shapeDistance(b, a), exact) << i;
    }
    // Pieces of shapes are their points from t0 to t1.
    const PlaneShape whole = arc(1, 2, 3, 0.5, -4.0), piece = shapePiece(whole, 0.25, 0.75);
    for (const double t : {0.0, 0.3, 1.0}) {
        const Vec3 p = pointOf(piece, t), q = pointOf(whole, 0.25 + 0.5 * t);
        EXPECT_NEAR(p.x, q.x, 1e-12);
        EXPECT_NEAR(p.y, q.y, 1e-12);
    }
}

// The tool reach's search: the first element of a range nearer to a piece
// than a distance, the elements near a point and those that meet an
// element, each as every element's own exact distance tells.
TEST(ToolReach, PiecesAndPointsFindTheElementsNearerThanADistance) {
    for (const double scale : {1.0, 1e-4, 1e6}) {
        std::vector<PlaneShape> contour = tangle(5, 400, 40.0);
        for (PlaneShape& s : contour) {
            s.from = s.from * scale;
            s.to = s.to * scale;
            s.center = s.center * scale;
        }
        TransMatrix toPlane;
        toPlane.identitySet();
        const ToolReach reach(contour, toPlane, scale, 1.0);
        std::vector<PlaneShape> pieces = tangle(6, 200, 40.0);
        for (PlaneShape& s : pieces) {
            s.from = s.from * scale;
            s.to = s.to * scale;
            s.center = s.center * scale;
        }
        std::mt19937 random(9);
        std::uniform_int_distribution<size_t> pick(0, contour.size() - 1);
        int found = 0;
        for (const PlaneShape& piece : pieces) {
            size_t first = pick(random), last = pick(random);
            if (first > last)
                std::swap(first, last);
            const double within = 0.8 * scale;
            size_t expected = ToolReach::none;
            bool unclear = false;
            for (size_t c = first; c <= last; ++c) {
                const double d = shapeDistance(piece, contour[c]);
                unclear = unclear || std::fabs(d - within) < 1e-9 * scale;
                if (d < within && expected == ToolReach::none)
                    expected = c;
            }
            if (unclear)
                continue;
            const size_t got = reach.nearerThan(piece, within, first, last);
            EXPECT_EQ(got == ToolReach::none, expected == ToolReach::none) << scale;
            if (got != ToolReach::none) {
                ++found;
                EXPECT_GE(got, first);
                EXPECT_LE(got, last);
                EXPECT_LT(shapeDistance(piece, contour[got]), within);
            }
            // Near the piece's start, and meeting one element.
            std::vector<size_t> near = reach.near(piece.from, within), all;
            for (size_t c = 0; c < contour.size(); ++c)
                if (pointShapeDistance(piece.from, contour[c]) < within)
                    all.push_back(c);
            std::sort(near.begin(), near.end());
            EXPECT_EQ(near, all) << scale;
        }
        EXPECT_GT(found, 40) << scale;
        for (size_t c = 0; c < contour.size(); c += 7) {
            std::vector<size_t> meeting, all;
            reach.meeting(c, 0.01 * scale, meeting);
            for (size_t d = c + 1; d < contour.size(); ++d)
                if (shapeDistance(contour[c], contour[d]) <= 0.01 * scale)
                    all.push_back(d);
            std::sort(meeting.begin(), meeting.end());
            EXPECT_EQ(meeting, all) << scale << " " << c;
        }
    }
}

// A Bezier curve's point at t (de Casteljau).
Vec3 curvePoint(std::vector<Vec3> q, double t) {
    for (size_t level = 1; level < q.size(); ++level)
        for (size_t i = 0; i + level < q.size(); ++i)
            q[i] = q[i] * (1 - t) + q[i + 1] * t;
    return q[0];
}

// Cubic and quintic curves, plain, bowed, looped and with control points
// on their ends, about a square of size.
std::vector<std::vector<Vec3>> curves(unsigned seed, int n, double size) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> place(0.0, size);
    std::vector<std::vector<Vec3>> found;
    for (int i = 0; i < n; ++i) {
        std::vector<Vec3> q(i % 2 ? 4 : 6);
        for (Vec3& p : q)
            p = {place(random), place(random), 0};
        if (i % 5 == 0)
            q[1] = q[0];
        found.push_back(q);
    }
    return found;
}

// The least distance between a shape and a curve, and between two curves,
// by splitting the curves: between the sampled least distance (20001 points
// of each curve against the other exactly, or against the other's points)
// and that less the sampling step; a search that stops below a distance
// finds one where there is one.
TEST(PlaneDistance, CurvesAreAsFarFromShapesAsTheirNearestPoints) {
    const std::vector<PlaneShape> shapes = tangle(21, 60, 10.0);
    const std::vector<std::vector<Vec3>> polygons = curves(22, 60, 10.0);
    auto samples = [](const std::vector<Vec3>& q, int n) {
        std::vector<Vec3> points;
        for (int i = 0; i <= n; ++i)
            points.push_back(curvePoint(q, double(i) / n));
        return points;
    };
    auto step = [](const std::vector<Vec3>& points) {
        double most = 0;
        for (size_t i = 1; i < points.size(); ++i)
            most = std::max(most, length2(points[i] - points[i - 1]));
        return most;
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        const std::vector<Vec3> points = samples(polygons[i], 20000);
        double brute = INFINITY;
        for (const Vec3& p : points)
            brute = std::min(brute, pointShapeDistance(p, shapes[i]));
        const double exact = curveDistance(shapes[i], polygons[i], 1e-9);
        EXPECT_LE(exact, brute + 1e-9) << i;
        EXPECT_GE(exact, brute - step(points) - 1e-9) << i;
        for (const double below : {exact * 0.9, exact * 1.1 + 1e-6})
            EXPECT_EQ(curveDistance(shapes[i], polygons[i], 1e-9, below) < below, exact < below) << i;
    }
    for (size_t i = 0; i + 1 < polygons.size(); i += 6) {
        const std::vector<Vec3> a = samples(polygons[i], 2000), b = samples(polygons[i + 1], 2000);
        double brute = INFINITY;
        for (const Vec3& p : a)
            for (const Vec3& q : b)
                brute = std::min(brute, length2(p - q));
        const double exact = curvesDistance(polygons[i], polygons[i + 1], 1e-9);
        EXPECT_LE(exact, brute + 1e-9) << i;
        EXPECT_GE(exact, brute - step(a) - step(b)) << i;
    }
}

// The tool reach's search of a contour's curves: a curve of a range nearer
// to a piece than its own limit, where every curve's distance tells there
// is one.
TEST(ToolReach, PiecesFindTheCurvesNearerThanTheirLimit) {
    std::vector<PlaneShape> contour = tangle(31, 200, 40.0);
    const std::vector<std::vector<Vec3>> polygons = curves(32, 100, 40.0);
    CurvePolygons curvePolygons;
    for (size_t c = 0; c < contour.size(); c += 2) {
        const std::vector<Vec3>& q = polygons[c / 2];
        contour[c].kind = PlaneShape::curve;
        contour[c].from = q.front();
        contour[c].to = q.back();
        curvePolygons.add(c, q);
    }
    TransMatrix toPlane;
    toPlane.identitySet();
    const ToolReach reach(contour, toPlane, 1.0, 1.0, &curvePolygons);
    const std::function<double(size_t)> limit = [](size_t c) { return c % 3 ? 0.8 : 0.4; };
    std::mt19937 random(33);
    std::uniform_int_distribution<size_t> pick(0, contour.size() - 1);
    int found = 0;
    for (const PlaneShape& piece : tangle(34, 200, 40.0)) {
        size_t first = pick(random), last = pick(random);
        if (first > last)
            std::swap(first, last);
        size_t expected = ToolReach::none;
        bool unclear = false;
        for (size_t c = first; c <= last && expected == ToolReach::none; ++c) {
            if (contour[c].kind != PlaneShape::curve)
                continue;
            const double d = curveDistance(piece, polygons[c / 2], 1e-12);
            unclear = unclear || std::fabs(d - limit(c)) < 1e-6;
            if (d < limit(c))
                expected = c;
        }
        if (unclear)
            continue;
        const size_t got = reach.nearerThan(piece, 0.8, first, last, &limit);
        EXPECT_EQ(got == ToolReach::none, expected == ToolReach::none);
        if (got != ToolReach::none) {
            ++found;
            EXPECT_GE(got, first);
            EXPECT_LE(got, last);
            ASSERT_EQ(contour[got].kind, PlaneShape::curve);
            EXPECT_LT(curveDistance(piece, polygons[got / 2], 1e-12), limit(got));
        }
    }
    EXPECT_GT(found, 30);
}

// The clearance message gives the least distance with six digits, or as
// many more as it takes to show it below the radius.
TEST(PathClearance, TheMessageShowsTheDistanceBelowTheRadius) {
    const struct {
        double radius, distance;
        const char* shown;
    } cases[] = {
        {1.61, 0.678686189, "0.678686"},
        {1470, 1469.9999981, "1469.999998"},
        {2, 1.99999999999, "1.99999999999"},
        {5, 0, "0"},
    };
    for (const auto& c : cases) {
        char message[200];
        collision::clearanceMessage(message, sizeof message, c.radius, c.distance);
        char radius[40];
        std::snprintf(radius, sizeof radius, "%g", c.radius);
        EXPECT_EQ(std::string(message), "Tool radius " + std::string(radius) +
                                            " does not fit the contour: the tool path comes within " + c.shown +
                                            " of it.");
    }
}

} // namespace
