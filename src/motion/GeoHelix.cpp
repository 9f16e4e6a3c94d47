// Circles and helices about an axis: a frame u, v, w derived from the start
// point keeps pointAt at one sine and one cosine.
#include "motion/Geo.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/ExceptionKesto.h"
#include "motion/FiniteCheck.h"
#include "motion/Messages.h"

namespace KwKesto {

GeoHelix::GeoHelix(const Point6& from, const Point6& to, const Vec3& center, const Vec3& normal,
                   const MotionAttributes& attributes, const BlockContext& context, const StreamPosition& time,
                   double angle)
    : Geo(attributes, context, time), center(center), normal(vec3Normalize(normal)), angle(angle) {
    this->from = from;
    this->to = to;
    height = (to.xyz() - from.xyz()).dot(this->normal);
    // The chord may overflow where its part along the axis fits (a half
    // circle across the range): then taken of the quarters of the ends.
    if (!std::isfinite(height)) [[unlikely]]
        height = (to.xyz() / 4.0 - from.xyz() / 4.0).dot(this->normal) * 4.0;
    updateAxes();
    double endRadius = vec3Reject(to.xyz() - this->center, this->normal).length();
    // A radius beyond the range is no inconsistency to report in numbers.
    for (double r : {radius, endRadius})
        if (!std::isfinite(r)) [[unlikely]]
            nonFiniteRefuse(r, "U", source);
    // 0.001 absolutely; radii above 1e9 may differ in their last digits
    // (1e-12 of the radius) too.
    runtimeAssert(std::fabs(endRadius - radius) < std::max(0.001, radius * 1e-12), msgHelixRadii,
                  radius, endRadius);
}

GeoHelix::GeoHelix(const Point6& from, const Vec3& center, const Vec3& normal, const MotionAttributes& attributes,
                   const BlockContext& context, const StreamPosition& time, double angle, double height)
    : Geo(attributes, context, time), center(center), normal(vec3Normalize(normal)), angle(angle), height(height) {
    this->from = from;
    updateAxes();
    to = from.withXyz(pointAt(1.0));
}

Vec3 GeoHelix::tangentAt(const Vec3& p) const {
    const Vec3 radial = p - center;
    const Vec3 t = angle * normal.cross(radial);
    if (vec3Finite(t) || std::isnan(angle)) [[likely]]
        return t;
    const Vec3 d = normal.cross(vec3ScaleDown(radial));
    return angle > 0.0 ? d : angle < 0.0 ? -d : Vec3{};
}

void GeoHelix::updateAxes() {
    center = from.xyz() + vec3Reject(center - from.xyz(), normal);
    Vec3 r = vec3Reject(from.xyz() - center, normal);
    radius = r.length();
    w = normal;
    if (radius < 1e-6)
        u = std::fabs(normal.x - 1.0) > 0.1 ? Vec3{0.0, -normal.z, normal.y} : Vec3{normal.z, 0.0, -normal.x};
    else
        u = vec3Normalize(r);
    v = normal.cross(u);
}

void GeoHelix::flip() {
    normal = -normal;
    angle = -angle;
    height = -height;
    updateAxes();
}

void GeoHelix::transform(const TransMatrix& matrix) {
    from = matrix.transformPoint6(from);
    to = matrix.transformPoint6(to);
    center = matrix.transformPoint(center);
    normal = vec3Normalize(matrix.transformVector(normal));
    updateAxes();
}

Vec3 GeoHelix::pointAt(double t) const {
    double a = angle * t;
    return center + radius * (std::cos(a) * u + std::sin(a) * v) + height * t * w;
}

double GeoHelix::length() const {
    const double l = std::sqrt(height * height + radius * angle * radius * angle);
    if (std::isinf(l)) [[unlikely]]
        return Vec3{height, radius * angle, 0.0}.length();
    return l;
}

std::string GeoHelix::toString() const {
    char head[64], tail[64];
    std::snprintf(head, sizeof head, "Helix time=%" PRIu64 " from=", time.major);
    std::snprintf(tail, sizeof tail, " angle=%g", angle);
    return head + point6ToString(from) + " to=" + point6ToString(to) + " center=" + vec3ToString(center) +
           " normal=" + vec3ToString(normal) + tail;
}

std::unique_ptr<Geo> GeoHelix::segment(double t0, double t1) const {
    auto [s0, s1] = segmentParameters(t0, t1);
    auto [a, b] = segmentEnds(s0, s1);
    return std::make_unique<GeoHelix>(a, b, center, normal, attributes, context(), time, (s1 - s0) * angle);
}

// The angular position of p decides the parameter; for a helix of several
// turns its axial fraction chooses the turn.
double GeoHelix::closestParameter(const Vec3& p) const {
    Vec3 d = p - center;
    Vec3 q = vec3Reject(d, w);
    double phi = vec3Angle(q, u);
    if (q.dot(v) < 0.0)
        phi = twoPi - phi;
    if (angle < 0.0)
        phi -= twoPi;
    // The axial fraction holds for either sign of the height.
    double s = std::fabs(height) > 1e-6 ? std::clamp(d.dot(w) / height, 0.0, 1.0) : 0.5;
    if (angle == 0.0)
        return s;
    int32_t k0 = toInt32(std::round((s * angle - phi) / twoPi));
    int32_t kmax = toInt32((angle - phi + 1e-6) / twoPi);
    int32_t k = angle >= 0.0 ? std::min(std::max(k0, 0), kmax) : std::max(std::min(k0, 0), kmax);
    return std::clamp((twoPi * k + phi) / angle, 0.0, 1.0);
}

std::unique_ptr<Geo> GeoHelix::clone() const {
    return std::make_unique<GeoHelix>(from, to, center, normal, attributes, context(), time, angle);
}

std::unique_ptr<Geo> GeoHelix::reversed() const {
    return std::make_unique<GeoHelix>(to, from, center, normal, attributes, context(), time, -angle);
}

} // namespace KwKesto
