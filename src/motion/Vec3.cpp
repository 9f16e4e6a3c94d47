// Vector helpers and the text forms of vectors and positions used in traces
// and element texts.
#include "motion/Vec3.h"

#include <cstdio>

namespace KwKesto {

Vec3 vec3Reject(const Vec3& a, const Vec3& b) { return a - (a.dot(b) / b.dot(b)) * b; }

Vec3 vec3Rotate(const Vec3& a, const Vec3& axis) {
    double theta = axis.length();
    Vec3 u = axis / theta;
    double c = a.dot(u);
    Vec3 p = a - c * u;
    double r = p.length();
    if (r < 1e-6)
        return a;
    Vec3 w = p / r;
    return c * u + r * (std::cos(theta) * w + std::sin(theta) * u.cross(w));
}

Vec3 vec3NormalizeSafe(const Vec3& a) {
    double l = a.length();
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
