// Circle definitions turned into the canvas's form (end point, centre,
// normal, signed sweep): by centre with optional centre-point correction,
// by radius, and through an intermediate point.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/FiniteCheck.h"
#include "motion/GProcessorNc2.h"
#include "motion/Messages.h"

namespace KwKesto {

namespace {

void circleTrace(const Point6& target, const Vec3& centre, const Vec3& normal, double angle) {
    if (Log::categoryTest(logDebugGProcessor))
        Log::print(logDebugGProcessor, trcMoveCircle, point6ToString(target).c_str(), vec3ToString(centre).c_str(),
                   vec3ToString(normal).c_str(), angle);
}

// The circle through start, a point on it and its end. The sweep from
// start through the point to the end runs counter-clockwise about normal;
// plane and den must exceed 1e-6 for the points to define the circle.
struct CircleThrough {
    Vec3 normal;
    Vec3 centre;
    double angle;
    double plane;
    double den;

    bool finite() const {
        return vec3Finite(centre) && std::isfinite(angle) && std::isfinite(plane) && std::isfinite(den);
    }
};

CircleThrough circleThrough(const Vec3& start, const Vec3& midpoint, const Vec3& end) {
    CircleThrough c;
    const Vec3 a = midpoint - start;
    const Vec3 b = end - start;
    const Vec3 plane = a.cross(b);
    c.plane = plane.length();
    c.normal = vec3Normalize(plane);
    // The centre: the point of the plane at equal distance from the three.
    const Vec3 w = b.cross(c.normal);
    c.den = w.dot(a);
    const double k = ((start + midpoint) / 2 - (start + end) / 2).dot(a) / c.den;
    c.centre = (start + end) / 2 + k * w;
    c.angle = vec3Angle(start - c.centre, end - c.centre);
    if ((k * w).dot(midpoint - start) > 0)
        c.angle = twoPi - c.angle;
    return c;
}

} // namespace

void GProcessorNc2::moveCircleCenter(bool clockwise, bool correct, const Point6& target, const Vec3& centre) {
    const Vec3 n = planeNormal;
    const Vec3 start = programPosition().xyz();
    const Vec3 end = target.xyz();
    const Vec3 a = vec3Reject(start - centre, n);
    const Vec3 b = vec3Reject(end - centre, n);
    const double rs = a.length();
    const double re = b.length();
    // Only a radius beyond the range is not finite here: no circle to compare.
    finiteCheck(rs, "U");
    finiteCheck(re, "U");
    runtimeAssert(rs > 0.0001, msgCircleCenterStart);
    runtimeAssert(re > 0.0001, msgCircleCenterEnd);
    const double difference = std::fabs(rs - re);
    runtimeAssert(difference < centerCorrectionLimit, msgCircleRadii, rs, re, centerCorrectionLimit);
    if (difference > 1e-9 && correct) {
        // The corrected centre stays on the same side of the chord, so the
        // arc keeps its short or long sweep.
        const bool large = (vec3Triple(b - a, n, a) <= 0) != clockwise;
        const double mean = (rs + re) / 2;
        moveCircleRadius(large, clockwise, target, std::isfinite(mean) ? mean : rs / 2 + re / 2);
        return;
    }
    double angle;
    if (vec3Reject(end - start, n).length() < 1e-6) {
        angle = clockwise ? -twoPi : twoPi;
    } else {
        double theta = vec3Angle(a, b);
        if (vec3Triple(start - centre, n, end - centre) < 0)
            theta = twoPi - theta;
        angle = clockwise ? -theta : twoPi - theta;
    }
    circleTrace(target, centre, n, angle);
    canvas.moveCircle(target, centre, n, context, streamPosition_, angle);
}

void GProcessorNc2::moveCircleRadius(bool large, bool clockwise, const Point6& target, double radius) {
    const Vec3 n = planeNormal;
    const Point6 start = programPosition();
    // The chord is taken in halves: the same bits as the chord halved, and
    // finite for a half circle across the range, whose chord is not.
    const Vec3 half = target.xyz() / 2 - start.xyz() / 2;
    const double halfLength = half.cross(n).length();
    const double length = 2 * halfLength;
    finiteCheck(halfLength, "U");
    if (!(length > 1e-5))
        runtimeAssert(false, msgCircleSamePoints, vec3ToString(start.xyz()).c_str(),
                      vec3ToString(target.xyz()).c_str());
    if (halfLength - 5e-6 > radius) {
        // A chord beyond the range can not be printed beside the diameter.
        finiteCheck(target.xyz() - start.xyz(), "XYZ");
        finiteCheck(length, "U");
        runtimeAssert(false, msgCircleDiameter, length, 2 * radius);
    }
    // u points to the right of the chord seen against the normal; a chord
    // up to the slack beyond the diameter puts the centre on it.
    const Vec3 u = vec3Normalize(half.cross(n));
    const double q = radius * radius - halfLength * halfLength;
    double h = q > 0 ? std::sqrt(q) : 0.0;
    // The squares overflow where the height over the chord fits.
    if (!std::isfinite(q)) [[unlikely]] {
        const double below = radius - halfLength;
        h = below > 0 ? std::sqrt(below) * std::sqrt(radius / 2 + halfLength / 2) * std::numbers::sqrt2 : 0.0;
    }
    const Vec3 offset = large == clockwise ? -(h * u) : h * u;
    moveCircleCenter(clockwise, false, target, start.xyz() + half + offset);
}

void GProcessorNc2::moveCircleMidpoint(const Point6& target, const Vec3& midpoint) {
    const Vec3 start = programPosition().xyz();
    CircleThrough circle = circleThrough(start, midpoint, target.xyz());
    // Products of coordinates near the range overflow where the circle
    // fits: then taken of the points scaled down by a power of two (exact),
    // which scales the centre alike and keeps normal and sweep.
    const double largest = std::max({vec3LargestMagnitude(start), vec3LargestMagnitude(midpoint),
                                     vec3LargestMagnitude(target.xyz())});
    if (!circle.finite() && largest > 1.0 && std::isfinite(largest)) [[unlikely]] {
        const double scale = std::ldexp(1.0, std::ilogb(largest));
        circle = circleThrough(start / scale, midpoint / scale, target.xyz() / scale);
        circle.centre = circle.centre * scale;
    }
    runtimeAssert(circle.plane > 1e-6, msgCircleMidpoint);
    runtimeAssert(circle.den > 1e-6, msgCircleMidpoint);
    circleTrace(target, circle.centre, circle.normal, circle.angle);
    canvas.moveCircle(target, circle.centre, circle.normal, context, streamPosition_, circle.angle);
}

} // namespace KwKesto
