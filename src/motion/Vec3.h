// The geometric vocabulary of the motion side: the 3-D vector Vec3, the 6-D
// position Point6 (x, y, z in mm, a, b, c in radians) and their helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace KwKesto {

// A full turn in radians.
inline constexpr double twoPi = 2.0 * std::numbers::pi;

struct Vec3;
// |a| of a vector whose squared length over- or underflows: scaled by its
// largest component first, so that a length that fits comes out finite, and
// a tiny one not 0.
double vec3LengthLong(const Vec3& a);

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
    friend Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
    friend Vec3 operator*(const Vec3& a, double s) { return {s * a.x, s * a.y, s * a.z}; }
    friend Vec3 operator/(const Vec3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
    friend bool operator==(const Vec3& a, const Vec3& b) = default;

    double dot(const Vec3& b) const { return x * b.x + y * b.y + z * b.z; }
    Vec3 cross(const Vec3& b) const { return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x}; }
    // The root of the squared length; only where that overflows, the scaled
    // computation (an infinite result then means a length beyond the range).
    double length() const {
        const double l = std::sqrt(dot(*this));
        if (std::isinf(l)) [[unlikely]]
            return vec3LengthLong(*this);
        return l;
    }
};

// The largest absolute component of a.
inline double vec3LargestMagnitude(const Vec3& a) {
    return std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)});
}
inline bool vec3Finite(const Vec3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

struct Point6 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;

    Vec3 xyz() const { return {x, y, z}; }
    // x, y, z from p, the rotary axes from this point.
    Point6 withXyz(const Vec3& p) const { return {p.x, p.y, p.z, a, b, c}; }
    friend bool operator==(const Point6& l, const Point6& r) = default;
};

// a - (a.b / b.b) b: the part of a orthogonal to b (b not zero); where a.b
// or b.b overflows, computed from a and b scaled down, so that a rejection
// that fits comes out finite.
Vec3 vec3Reject(const Vec3& a, const Vec3& b);
// (a x b) . c, the turn from a to b about c; where a product overflows, of
// the three scaled down: then only its sign holds, not its size.
double vec3Triple(const Vec3& a, const Vec3& b, const Vec3& c);
// a rotated right-handed about axis by the angle |axis| (axis not zero).
Vec3 vec3Rotate(const Vec3& a, const Vec3& axis);
// a divided by its largest absolute component: the same direction with a
// length from 1 to the root of 3 (a finite, not zero).
Vec3 vec3ScaleDown(const Vec3& a);
// vec3Normalize of a vector whose squared length over- or underflows.
Vec3 vec3NormalizeScaled(const Vec3& a);
// a / |a| without a guard: a zero vector gives NaN components. A finite
// vector whose squared length overflows, or underflows below the normal
// range (a length under 2^-511), is scaled by its largest component first,
// so that it still gives its direction; every other vector is divided by
// its length.
inline Vec3 vec3Normalize(const Vec3& a) {
    const double l = a.length();
    if (std::isinf(l) || l < 0x1p-511) [[unlikely]]
        return vec3NormalizeScaled(a);
    return a / l;
}
// vec3Normalize; a vector of length exactly 0 comes back unchanged.
Vec3 vec3NormalizeSafe(const Vec3& a);
// The angle between two directions: acos of the dot product of their unit
// vectors, pulled into [-1, 1] only when it lies outside by at most 1e-8.
double vec3Angle(const Vec3& a, const Vec3& b);
// c pulled into [-1, 1] only when it lies outside by at most 1e-8, so that
// rounding does not make acos or asin NaN; any other value passes.
double unitTolerant(double c);
// acos of unitTolerant(c).
inline double acosTolerant(double c) { return std::acos(unitTolerant(c)); }
// v toward zero as a 32-bit integer, pulled into the integer's range first
// (NaN gives the smallest value).
int32_t toInt32(double v);

// "[%.2f,%.2f,%.2f,%.2f,%.2f,%.2f]" of x, y, z, a, b, c.
std::string point6ToString(const Point6& p);
// "[%.2f,%.2f,%.2f]" of x, y, z.
std::string vec3ToString(const Vec3& v);

} // namespace KwKesto
