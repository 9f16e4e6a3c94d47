// Vector helpers and the text forms of vectors and positions used in traces
// and element texts.
#include "motion/Vec3.h"

#include <algorithm>
#include <cstdio>

namespace KwKesto {

namespace {

Vec3 rejectPlain(const Vec3& a, const Vec3& b) { return a - (a.dot(b) / b.dot(b)) * b; }

} // namespace

Vec3 vec3Reject(const Vec3& a, const Vec3& b) {
    const double ab = a.dot(b), bb = b.dot(b);
    if (std::isfinite(ab) && std::isfinite(bb)) [[likely]]
        return a - (ab / bb) * b;
    // A product or square beyond the range (a normal scaled by a huge
    // radius, a huge vector): the rejection does not depend on b's length
    // and scales with a's, so both are taken down to about unit size.
    const Vec3 u = vec3ScaleDown(b);
    if (std::isfinite(a.dot(u)))
        return rejectPlain(a, u);
    const double m = vec3LargestMagnitude(a);
    return rejectPlain(a / m, u) * m;
}

double vec3Triple(const Vec3& a, const Vec3& b, const Vec3& c) {
    const double t = a.cross(b).dot(c);
    if (std::isfinite(t) || !vec3Finite(a) || !vec3Finite(b) || !vec3Finite(c)) [[likely]]
        return t;
    if (vec3LargestMagnitude(a) == 0.0 || vec3LargestMagnitude(b) == 0.0 || vec3LargestMagnitude(c) == 0.0)
        return 0.0;
    return vec3ScaleDown(a).cross(vec3ScaleDown(b)).dot(vec3ScaleDown(c));
}

Vec3 vec3Rotate(const Vec3& a, const Vec3& axis) {
    double theta = axis.length();
    // An angle whose square underflows (a sweep of a vanishing angle) still
    // gives its axis and size: both taken of the axis scaled up.
    if (theta < 0x1p-511) [[unlikely]]
        theta = vec3LengthLong(axis);
    Vec3 u = vec3Normalize(axis);
    double c = a.dot(u);
    Vec3 p = a - c * u;
    double r = p.length();
    if (r < 1e-6)
        return a;
    Vec3 w = p / r;
    return c * u + r * (std::cos(theta) * w + std::sin(theta) * u.cross(w));
}

Vec3 vec3ScaleDown(const Vec3& a) { return a / vec3LargestMagnitude(a); }

double vec3LengthLong(const Vec3& a) {
    const double m = vec3LargestMagnitude(a);
    if (std::isinf(m))
        return m;
    const Vec3 s = a / m;
    return m * std::sqrt(s.dot(s));
}

Vec3 vec3NormalizeScaled(const Vec3& a) {
    // A vector with an infinite component has no direction to keep, and the
    // zero vector none to give: both are divided by it as before.
    const double m = vec3LargestMagnitude(a);
    if (std::isinf(m) || m == 0.0)
        return a / m;
    const Vec3 s = a / m;
    return s / std::sqrt(s.dot(s));
}

Vec3 vec3NormalizeSafe(const Vec3& a) {
    double l = a.length();
    if (std::isinf(l)) [[unlikely]]
        return vec3NormalizeScaled(a);
    return l == 0.0 ? a : a / l;
}

double unitTolerant(double c) {
    if (c > 1.0 && c <= 1.00000001)
        return 1.0;
    if (c < -1.0 && c >= -1.00000001)
        return -1.0;
    return c;
}

int32_t toInt32(double v) {
    if (!(v > INT32_MIN))
        return INT32_MIN;
    return v < INT32_MAX ? static_cast<int32_t>(v) : INT32_MAX;
}

double vec3Angle(const Vec3& a, const Vec3& b) { return acosTolerant(vec3Normalize(a).dot(vec3Normalize(b))); }

std::string point6ToString(const Point6& p) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "[%.2f,%.2f,%.2f,%.2f,%.2f,%.2f]", p.x, p.y, p.z, p.a, p.b, p.c);
    return buffer;
}

std::string vec3ToString(const Vec3& v) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "[%.2f,%.2f,%.2f]", v.x, v.y, v.z);
    return buffer;
}

} // namespace KwKesto
