// Tool paths through the built zel against the kernel peer: the geometry
// records the kernel took, read back as path elements, and what the tests
// measure of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"

namespace KwKestoTest {

struct Point {
    double x = 0, y = 0, z = 0;
};

inline double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// A geometry record: its kind (1 a line, 2 an arc, 10 a cubic and 6 a
// quintic curve ...), its end, of an arc its centre and rotation (axis
// times angle), and its speed.
struct Element {
    int kind = 0;
    Point to, centre, rotation;
    double speed = 0;
};

inline double field(const std::string& record, const std::string& key) {
    const std::string value = journalField(record, key);
    return value.empty() ? 0.0 : std::stod(value);
}

// A geometry record as an element.
inline Element elementOf(const std::string& record) {
    return {static_cast<int>(field(record, "sub")),
            {field(record, "x"), field(record, "y"), field(record, "z")},
            {field(record, "cx"), field(record, "cy"), field(record, "cz")},
            {field(record, "tx"), field(record, "ty"), field(record, "tz")},
            field(record, "speed")};
}

// A program run by zel nif=nc2l against the peers: its exit code, its
// standard error and the geometry records the kernel took, in order.
struct PathRun {
    int exitCode = -1;
    std::string err;
    std::vector<Element> path;
};

inline PathRun runOf(const std::string& program) {
    GeometryRun geometry = geometryRunOf(program);
    PathRun run{geometry.exitCode, std::move(geometry.err), {}};
    for (const std::string& record : geometry.records)
        run.path.push_back(elementOf(record));
    return run;
}

// A program refused at a block: exit 1, the error among the log lines,
// and nothing of the contour sent (the rapid move before it alone).
inline void expectRefused(const std::string& program, const std::string& error) {
    const PathRun run = runOf(program);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> log = logLinesOf(run.err);
    EXPECT_NE(std::find(log.begin(), log.end(), error), log.end()) << run.err;
    EXPECT_EQ(run.path.size(), 1u);
}

// The geometry records of a program that must run to its end.
inline std::vector<Element> pathOf(const std::string& program) {
    std::vector<Element> path;
    for (const std::string& record : geometryRecordsOf(program))
        path.push_back(elementOf(record));
    return path;
}

// Where an arc that starts at from ends: from turned about the centre by
// the rotation (Rodrigues).
inline Point arcEnd(const Point& from, const Element& arc) {
    const Point& r = arc.rotation;
    const double angle = std::hypot(r.x, r.y, r.z);
    const Point k{r.x / angle, r.y / angle, r.z / angle};
    const Point v{from.x - arc.centre.x, from.y - arc.centre.y, from.z - arc.centre.z};
    const double along = k.x * v.x + k.y * v.y + k.z * v.z;
    const Point cross{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    const double c = std::cos(angle), s = std::sin(angle);
    return {arc.centre.x + v.x * c + cross.x * s + k.x * along * (1 - c),
            arc.centre.y + v.y * c + cross.y * s + k.y * along * (1 - c),
            arc.centre.z + v.z * c + cross.z * s + k.z * along * (1 - c)};
}

// The least distance from p to the path: to its lines, and to its arcs
// through 20000 points each (within 1.2e-4 of an arc of radius 3).
inline double distanceToPath(const std::vector<Element>& path, const Point& p) {
    double least = INFINITY;
    for (size_t i = 1; i < path.size(); ++i) {
        const Point& a = path[i - 1].to;
        const Point& b = path[i].to;
        if (path[i].kind == 1) {
            const Point d{b.x - a.x, b.y - a.y, b.z - a.z};
            const double dd = d.x * d.x + d.y * d.y + d.z * d.z;
            const double t =
                dd > 0 ? std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y + (p.z - a.z) * d.z) / dd, 0.0, 1.0) : 0.0;
            least = std::min(least, distance({a.x + t * d.x, a.y + t * d.y, a.z + t * d.z}, p));
        } else if (path[i].kind == 2) {
            Element part = path[i];
            for (int k = 0; k <= 20000; ++k) {
                const double f = k / 20000.0;
                part.rotation = {path[i].rotation.x * f, path[i].rotation.y * f, path[i].rotation.z * f};
                least = std::min(least, distance(k == 0 ? a : arcEnd(a, part), p));
            }
        }
    }
    return least;
}

// The records end where ends says, one by one.
inline void expectEnds(const std::vector<Element>& path, const std::vector<Point>& ends) {
    EXPECT_EQ(path.size(), ends.size());
    for (size_t i = 0; i < std::min(path.size(), ends.size()); ++i)
        EXPECT_LT(distance(path[i].to, ends[i]), 1e-9) << i;
}

inline std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The program's head: tool 1 of the radius, G17, millimetres; more: calls
// in the first block.
inline std::string head(double radius, const std::string& more = "") {
    return "{ toolset(1, 1, tooltypemill, 0, " + number(radius) + ", 0, 0, 0, 0, 0); " + more +
           " }\nG90 G17 G71 D1 F1000\n";
}

// Lines to each point in turn.
inline std::string lines(const std::vector<Point>& points) {
    std::string text;
    for (const Point& p : points)
        text += "G1 X" + number(p.x) + " Y" + number(p.y) + "\n";
    return text;
}

// The edge from a to b in n pieces.
inline std::vector<Point> pieces(const Point& a, const Point& b, int n) {
    std::vector<Point> points;
    for (int k = 1; k <= n; ++k)
        points.push_back({a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n});
    return points;
}

// The records after the first (the rapid move to the start).
inline std::vector<Element> afterRapid(std::vector<Element> path) {
    if (!path.empty())
        path.erase(path.begin());
    return path;
}

// Whether every record of the path ends on the boundary of the rectangle
// x0..x1 x y0..y1 (within 1e-9), apart from the last (the move off).
inline void expectOnRectangle(const std::vector<Element>& path, double x0, double y0, double x1, double y1) {
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const Point& p = path[i].to;
        const bool inside = p.x > x0 - 1e-9 && p.x < x1 + 1e-9 && p.y > y0 - 1e-9 && p.y < y1 + 1e-9;
        const double edge = std::min({std::fabs(p.x - x0), std::fabs(p.x - x1), std::fabs(p.y - y0),
                                      std::fabs(p.y - y1)});
        EXPECT_TRUE(inside && edge < 1e-9) << i << ": " << p.x << " " << p.y;
    }
}

// The least distance in the plane z = const from the compensated contour's
// records to the programmed polyline: each record after the approach (the
// first) and before the depart (the last), lines at 64 points and arcs at
// 1024, against each of the polyline's segments.
inline double leastDistanceToContour(const std::vector<Element>& path, const std::vector<Point>& polyline) {
    auto toPolyline = [&](const Point& p) {
        double least = INFINITY;
        for (size_t k = 1; k < polyline.size(); ++k) {
            const Point& a = polyline[k - 1];
            const double dx = polyline[k].x - a.x, dy = polyline[k].y - a.y, dd = dx * dx + dy * dy;
            const double t = dd > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / dd, 0.0, 1.0) : 0.0;
            least = std::min(least, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
        }
        return least;
    };
    double least = INFINITY;
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        const Point& a = path[i - 1].to;
        const int samples = path[i].kind == 2 ? 1024 : 64;
        for (int k = 0; k <= samples; ++k) {
            const double f = static_cast<double>(k) / samples;
            Point p{a.x + (path[i].to.x - a.x) * f, a.y + (path[i].to.y - a.y) * f, 0};
            if (path[i].kind == 2) {
                Element part = path[i];
                part.rotation = {part.rotation.x * f, part.rotation.y * f, part.rotation.z * f};
                p = arcEnd(a, part);
            }
            least = std::min(least, toPolyline(p));
        }
    }
    return least;
}

} // namespace KwKestoTest
