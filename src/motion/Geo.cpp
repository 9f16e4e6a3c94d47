// The element base and the straight line.
#include "motion/Geo.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace KwKesto {

std::pair<double, double> segmentParameters(double t0, double t1) {
    // NaN needs its own test, because std::clamp would pass it through. The pair (-0.5, 2) becomes
    // (0, 1), and (0.7, 0.2) becomes (0.7, 0.7), a piece of no length.
    t0 = std::isnan(t0) ? 0.0 : std::clamp(t0, 0.0, 1.0);
    t1 = std::isnan(t1) ? 1.0 : std::clamp(t1, 0.0, 1.0);
    return {t0, std::max(t0, t1)};
}

std::pair<Point6, Point6> Geo::segmentEnds(double t0, double t1) const {
    // The parameters are not limited here; callers pass them through segmentParameters first.
    return {from.withXyz(pointAt(t0)), to.withXyz(pointAt(t1))};
}

GeoLine::GeoLine(const Point6& from, const Point6& to, const MotionAttributes& attributes,
                 const BlockContext& context, const StreamPosition& time)
    : Geo(attributes, context, time) {
    this->from = from;
    this->to = to;
}

void GeoLine::transform(const TransMatrix& matrix) {
    from = matrix.transformPoint6(from);
    to = matrix.transformPoint6(to);
}

// The weighted form hits both end points exactly at t = 0 and t = 1.
Vec3 GeoLine::pointAt(double t) const { return (1.0 - t) * from.xyz() + t * to.xyz(); }

double GeoLine::length() const { return (to.xyz() - from.xyz()).length(); }

std::string GeoLine::toString() const {
    char head[64];
    std::snprintf(head, sizeof head, "Line time=%" PRIu64 " from=", time.major);
    return head + point6ToString(from) + " to=" + point6ToString(to);
}

std::unique_ptr<Geo> GeoLine::segment(double t0, double t1) const {
    auto [s0, s1] = segmentParameters(t0, t1);
    auto [a, b] = segmentEnds(s0, s1);
    return std::make_unique<GeoLine>(a, b, attributes, context(), time);
}

double GeoLine::closestParameter(const Vec3& p) const {
    Vec3 d = to.xyz() - from.xyz();
    double l = d.dot(d);
    // l is the squared length, so lines shorter than 0.001 answer with their middle, which also
    // avoids a division by zero.
    if (l < 1e-6)
        return 0.5;
    // For a line from (0,0,0) to (10,0,0), the point (4,3,0) gives 40/100 = 0.4; a point beyond an
    // end gives that end.
    return std::clamp((p - from.xyz()).dot(d) / l, 0.0, 1.0);
}

std::unique_ptr<Geo> GeoLine::clone() const { return std::make_unique<GeoLine>(*this); }

std::unique_ptr<Geo> GeoLine::reversed() const {
    return std::make_unique<GeoLine>(to, from, attributes, context(), time);
}

} // namespace KwKesto
