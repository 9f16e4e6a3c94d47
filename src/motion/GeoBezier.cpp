// Cubic and quintic Bezier curves: Bernstein evaluation, chord length, the
// de Casteljau split behind segments, and a sampled closest-point search.
#include "motion/Geo.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace KwKesto {

// Holds a curve as two end points plus the inner control points between them, and evaluates,
// measures, cuts, reverses and projects it. The tangents are derived data: the constructor and
// transform recompute them, so code that changes from, to or controlPoints directly must call
// tangentsUpdate afterwards. Cutting goes through controlPolygon, splitDeCasteljau and
// fromPolygon, while length and closestParameter sample pointAt. reversed, projected and the cut
// pieces are new objects, so the curve itself stays as it is.
GeoBezier::GeoBezier(const Point6& from, const Point6& to, std::vector<Vec3> controlPoints,
                     const MotionAttributes& attributes, const BlockContext& context, const StreamPosition& time)
    : Geo(attributes, context, time), controlPoints(std::move(controlPoints)) {
    this->from = from;
    this->to = to;
    // Comes last because it reads from, to and controlPoints.
    tangentsUpdate();
}

namespace {

// a - b; where that overflows (a curve across the range), the same
// direction halved.
Vec3 tangentOf(const Vec3& a, const Vec3& b) {
    const Vec3 d = a - b;
    return vec3Finite(d) ? d : a / 2 - b / 2;
}

} // namespace

// The tangents skip control points that coincide with their end point.
void GeoBezier::tangentsUpdate() {
    startTangent = endTangent = Vec3{};
    // Without control points both tangents stay zero, and back() and front() below are never
    // reached on an empty vector.
    if (controlPoints.empty())
        return;
    Vec3 f = from.xyz(), t = to.xyz();
    auto start = std::find_if(controlPoints.begin(), controlPoints.end(),
                              [&](const Vec3& c) { return (c - f).length() > 1e-6; });
    // When every control point lies within 1e-6 of from, the last one is used all the same, so
    // this tangent can be close to zero.
    startTangent = tangentOf(start != controlPoints.end() ? *start : controlPoints.back(), f);
    // Searches backwards, so the distinct control point nearest the end in curve order decides.
    auto end = std::find_if(controlPoints.rbegin(), controlPoints.rend(),
                            [&](const Vec3& c) { return (t - c).length() > 1e-6; });
    endTangent = tangentOf(t, end != controlPoints.rend() ? *end : controlPoints.front());
}

void GeoBezier::transform(const TransMatrix& matrix) {
    from = matrix.transformPoint6(from);
    to = matrix.transformPoint6(to);
    for (Vec3& c : controlPoints)
        c = matrix.transformPoint(c);
    // The stored tangents still belong to the old position until this call.
    tangentsUpdate();
}

Vec3 GeoBezier::pointAt(double t) const {
    double s = 1.0 - t;
    const std::vector<Vec3>& p = controlPoints;
    if (p.size() == 2)
        return s * s * s * from.xyz() + 3.0 * t * s * s * p[0] + 3.0 * t * t * s * p[1] + t * t * t * to.xyz();
    if (p.size() == 4) {
        // The weights 1, 5, 10, 10, 5, 1 sum to 1 with the powers of s and t: at t = 0.5 each is
        // divided by 32.
        double t2 = t * t, s2 = s * s;
        return s2 * s2 * s * from.xyz() + 5.0 * t * s2 * s2 * p[0] + 10.0 * t2 * s2 * s * p[1] +
               10.0 * t2 * t * s2 * p[2] + 5.0 * t2 * t2 * s * p[3] + t2 * t2 * t * to.xyz();
    }
    // Any control point count other than 2 or 4 gives the zero vector.
    return {};
}

double GeoBezier::length() const {
    double sum = 0.0;
    Vec3 previous = from.xyz();
    // The 64 chords are equal steps in the parameter, not in distance. Their sum approaches the
    // arc length from below, and each call evaluates the curve anew.
    for (int i = 1; i <= 64; ++i) {
        Vec3 point = pointAt(i / 64.0);
        sum += (point - previous).length();
        previous = point;
    }
    return sum;
}

std::string GeoBezier::toString() const {
    char text[96];
    // The number printed is the degree: two control points give Bezier3, four give Bezier5.
    std::snprintf(text, sizeof text, "Bezier%zu time=%" PRIu64 " from=", controlPoints.size() + 1, time.major);
    std::string result = text + point6ToString(from) + " to=" + point6ToString(to);
    for (size_t i = 0; i < controlPoints.size(); ++i) {
        std::snprintf(text, sizeof text, " cp%zu=", i + 1);
        result += text + vec3ToString(controlPoints[i]);
    }
    return result;
}

std::vector<Vec3> GeoBezier::controlPolygon() const {
    std::vector<Vec3> polygon;
    polygon.reserve(controlPoints.size() + 2);
    polygon.push_back(from.xyz());
    polygon.insert(polygon.end(), controlPoints.begin(), controlPoints.end());
    polygon.push_back(to.xyz());
    return polygon;
}

std::pair<std::vector<Vec3>, std::vector<Vec3>> GeoBezier::splitDeCasteljau(const std::vector<Vec3>& polygon,
                                                                            double t) {
    size_t n = polygon.size();
    std::vector<Vec3> left(n), right(n), row = polygon;
    // Each round takes one outer point for either side, then blends neighbours into a row one
    // shorter. In one dimension 0, 0, 4, 4 at t = 0.5 becomes 0, 2, 4, then 1, 3, then 2, so left
    // is 0, 0, 1, 2 and right is 2, 3, 4, 4.
    for (size_t k = 0; k < n; ++k) {
        left[k] = row.front();
        right[n - 1 - k] = row.back();
        // Blending in place works going upwards, because row[i + 1] still holds its old value when
        // row[i] is written.
        for (size_t i = 0; i + 1 < row.size(); ++i)
            row[i] = (1.0 - t) * row[i] + t * row[i + 1];
        if (!row.empty())
            row.pop_back();
    }
    return {left, right};
}

std::unique_ptr<GeoBezier> GeoBezier::fromPolygon(const std::vector<Vec3>& polygon, const Point6& abcFrom,
                                                  const Point6& abcTo) const {
    // The polygon needs at least two points: the first and last become the ends, and the rest,
    // possibly none, the control points.
    return std::make_unique<GeoBezier>(abcFrom.withXyz(polygon.front()), abcTo.withXyz(polygon.back()),
                                       std::vector<Vec3>(polygon.begin() + 1, polygon.end() - 1), attributes,
                                       context(), time);
}

std::unique_ptr<Geo> GeoBezier::segment(double t0, double t1) const {
    auto [s0, s1] = segmentParameters(t0, t1);
    // A range that covers the whole curve within 1e-6 returns an exact copy, without rounding from
    // the cuts.
    if (s0 <= 1e-6 && std::fabs(s1 - 1.0) <= 1e-6)
        return clone();
    std::vector<Vec3> piece = splitDeCasteljau(controlPolygon(), s0).second;
    // At s0 = 1 the right polygon is the end point alone: nothing to cut further.
    if (s0 < 1.0)
        piece = splitDeCasteljau(piece, (s1 - s0) / (1.0 - s0)).first;
    return fromPolygon(piece, from, to);
}

// Three passes of 101 samples, each around the best sample of the one before.
double GeoBezier::closestParameter(const Vec3& p) const {
    auto best = [&](double lo, double step) {
        double bestDistance = DBL_MAX;
        int bestIndex = 0;
        for (int i = 0; i <= 100; ++i) {
            double distance = (p - pointAt(lo + i * step)).length();
            // The strict comparison keeps the first of equally close samples.
            if (distance < bestDistance) {
                bestDistance = distance;
                bestIndex = i;
            }
        }
        return bestIndex;
    };
    int i = best(0.0, 0.01);
    // The next pass spans one step to either side of the best sample: i = 37 gives 0.36 to 0.38 in
    // steps of 0.0002.
    double lo = (i - 1) * 0.01;
    double step = ((i + 1) * 0.01 - lo) / 100.0;
    int j = best(lo, step);
    double lo3 = lo + (j - 1) * step;
    // Again two steps of the pass before divided by 100, which makes the final step 0.000004.
    double step3 = ((j + 1) * step + lo - lo3) / 100.0;
    int k = best(lo3, step3);
    return lo3 + k * step3;
}

std::unique_ptr<Geo> GeoBezier::clone() const { return std::make_unique<GeoBezier>(*this); }

std::unique_ptr<Geo> GeoBezier::reversed() const {
    // Swapping the ends and reversing the control points traces the same points backwards; the
    // constructor derives the new tangents.
    return std::make_unique<GeoBezier>(to, from, std::vector<Vec3>(controlPoints.rbegin(), controlPoints.rend()),
                                       attributes, context(), time);
}

std::unique_ptr<GeoBezier> GeoBezier::projected(const Vec3& normal) const {
    std::vector<Vec3> points;
    // Projection is linear, so projecting the control points projects the whole curve exactly and
    // keeps its degree.
    for (const Vec3& c : controlPoints)
        points.push_back(vec3Reject(c, normal));
    return std::make_unique<GeoBezier>(from.withXyz(vec3Reject(from.xyz(), normal)),
                                       to.withXyz(vec3Reject(to.xyz(), normal)), std::move(points), attributes,
                                       context(), time);
}

} // namespace KwKesto
