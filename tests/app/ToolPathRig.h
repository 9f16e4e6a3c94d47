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

// Least distances in the plane z = const, exact: between segments, and
// between a segment and an arc (the arc's ends, where the segment crosses
// its circle, and the circle's point square across from the segment).
inline double pointSegmentDistance(const Point& p, const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy;
    const double t = dd > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / dd, 0.0, 1.0) : 0.0;
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

inline double segmentsDistance(const Point& a, const Point& b, const Point& p, const Point& q) {
    auto side = [](const Point& o, const Point& u, const Point& v) {
        return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
    };
    const double d1 = side(a, b, p), d2 = side(a, b, q), d3 = side(p, q, a), d4 = side(p, q, b);
    if (((d1 < 0 && d2 > 0) || (d1 > 0 && d2 < 0)) && ((d3 < 0 && d4 > 0) || (d3 > 0 && d4 < 0)))
        return 0;
    return std::min({pointSegmentDistance(a, p, q), pointSegmentDistance(b, p, q), pointSegmentDistance(p, a, b),
                     pointSegmentDistance(q, a, b)});
}

// An arc in the plane: from its start, turning about its centre by angle
// (counter-clockwise where positive).
struct PlaneArc {
    Point from, centre;
    double angle;

    double radius() const { return std::hypot(from.x - centre.x, from.y - centre.y); }
    Point at(double turn) const {
        const double c = std::cos(turn), s = std::sin(turn), x = from.x - centre.x, y = from.y - centre.y;
        return {centre.x + x * c - y * s, centre.y + x * s + y * c, from.z};
    }
    // Whether the direction of p from the centre lies within the sweep.
    bool holds(const Point& p) const {
        const double pi = std::acos(-1.0);
        const double start = std::atan2(from.y - centre.y, from.x - centre.x);
        double turn = std::atan2(p.y - centre.y, p.x - centre.x) - start;
        if (angle < 0)
            turn = -turn;
        turn = std::fmod(turn + 4 * pi, 2 * pi);
        return turn <= std::fabs(angle) + 1e-12 || std::fabs(angle) >= 2 * pi;
    }
};

inline double pointArcDistance(const Point& p, const PlaneArc& arc) {
    if (arc.holds(p))
        return std::fabs(std::hypot(p.x - arc.centre.x, p.y - arc.centre.y) - arc.radius());
    return std::min(std::hypot(p.x - arc.from.x, p.y - arc.from.y),
                    distance(Point{p.x, p.y, arc.from.z}, arc.at(arc.angle)));
}

inline double segmentArcDistance(const Point& a, const Point& b, const PlaneArc& arc) {
    const Point end = arc.at(arc.angle);
    double least = std::min({pointArcDistance(a, arc), pointArcDistance(b, arc), pointSegmentDistance(arc.from, a, b),
                             pointSegmentDistance(end, a, b)});
    const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy, r = arc.radius();
    if (!(dd > 0))
        return least;
    const double s = ((arc.centre.x - a.x) * dx + (arc.centre.y - a.y) * dy) / dd;
    const Point foot{a.x + s * dx, a.y + s * dy, a.z};
    const double h = std::hypot(arc.centre.x - foot.x, arc.centre.y - foot.y);
    if (h < r) {
        const double half = std::sqrt((r - h) * (r + h) / dd);
        for (const double t : {s - half, s + half})
            if (t >= 0 && t <= 1 && arc.holds({a.x + t * dx, a.y + t * dy, a.z}))
                return 0;
    } else if (h > 0 && s >= 0 && s <= 1) {
        const Point near{arc.centre.x + (foot.x - arc.centre.x) * r / h, arc.centre.y + (foot.y - arc.centre.y) * r / h,
                         a.z};
        if (arc.holds(near))
            least = std::min(least, h - r);
    }
    return least;
}

// The least distance in the plane z = const from the path's records first
// to last - 1 (each from the end of the record before it; by default every
// record after the approach, the first, and before the depart, the last) to
// the programmed polyline: exact for lines and arcs.
inline double leastDistanceToContour(const std::vector<Element>& path, const std::vector<Point>& polyline,
                                     size_t first = 1, size_t last = ~size_t(0)) {
    if (last > path.size())
        last = path.empty() ? 0 : path.size() - 1;
    double least = INFINITY;
    for (size_t i = std::max<size_t>(first, 1); i < last; ++i) {
        const Point& a = path[i - 1].to;
        for (size_t k = 1; k < polyline.size(); ++k) {
            const Point& p = polyline[k - 1];
            const Point& q = polyline[k];
            if (path[i].kind == 2) {
                const PlaneArc arc{a, path[i].centre, path[i].rotation.z};
                least = std::min(least, segmentArcDistance(p, q, arc));
            } else {
                least = std::min(least, segmentsDistance(a, path[i].to, p, q));
            }
        }
    }
    return least;
}

} // namespace KwKestoTest
