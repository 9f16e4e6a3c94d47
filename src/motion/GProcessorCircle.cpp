// Circle definitions turned into the canvas's form (end point, centre,
// normal, signed sweep): by centre with optional centre-point correction,
// by radius, and through an intermediate point.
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
        const bool large = ((b - a).cross(n).dot(a) <= 0) != clockwise;
        const double mean = (rs + re) / 2;
        moveCircleRadius(large, clockwise, target, std::isfinite(mean) ? mean : rs / 2 + re / 2);
        return;
    }
    double angle;
    if (vec3Reject(end - start, n).length() < 1e-6) {
        angle = clockwise ? -twoPi : twoPi;
    } else {
        double theta = vec3Angle(a, b);
        if ((start - centre).cross(n).dot(end - centre) < 0)
            theta = twoPi - theta;
        angle = clockwise ? -theta : twoPi - theta;
    }
    circleTrace(target, centre, n, angle);
    canvas.moveCircle(target, centre, n, context, streamPosition_, angle);
}

void GProcessorNc2::moveCircleRadius(bool large, bool clockwise, const Point6& target, double radius) {
    const Vec3 n = planeNormal;
    const Point6 start = programPosition();
    const Vec3 chord = target.xyz() - start.xyz();
    const Vec3 across = chord.cross(n);
    const double length = across.length();
    // A chord beyond the range can not be compared with the diameter.
    finiteCheck(chord, "XYZ");
    finiteCheck(length, "U");
    if (!(length > 1e-5))
        runtimeAssert(false, msgCircleSamePoints, vec3ToString(start.xyz()).c_str(),
                      vec3ToString(target.xyz()).c_str());
    runtimeAssert(!(length - 1e-5 > 2 * radius), msgCircleDiameter, length, 2 * radius);
    // u points to the right of the chord seen against the normal; a chord
    // up to the slack beyond the diameter puts the centre on it.
    const Vec3 u = vec3Normalize(across);
    const double q = radius * radius - length * length / 4;
    double h = q > 0 ? std::sqrt(q) : 0.0;
    // The squares overflow where the height over the chord fits.
    if (!std::isfinite(q)) [[unlikely]] {
        const double below = radius - length / 2;
        h = below > 0 ? std::sqrt(below) * std::sqrt(radius / 2 + length / 4) * std::numbers::sqrt2 : 0.0;
    }
    const Vec3 offset = large == clockwise ? -(h * u) : h * u;
    moveCircleCenter(clockwise, false, target, start.xyz() + chord / 2 + offset);
}

void GProcessorNc2::moveCircleMidpoint(const Point6& target, const Vec3& midpoint) {
    const Vec3 start = programPosition().xyz();
    const Vec3 end = target.xyz();
    const Vec3 a = midpoint - start;
    const Vec3 b = end - start;
    const Vec3 plane = a.cross(b);
    runtimeAssert(plane.length() > 1e-6, msgCircleMidpoint);
    // The sweep from start through the midpoint to the end runs
    // counter-clockwise about this normal.
    const Vec3 normal = vec3Normalize(plane);
    const Vec3 w = b.cross(normal);
    const double den = w.dot(a);
    runtimeAssert(den > 1e-6, msgCircleMidpoint);
    const double k = ((start + midpoint) / 2 - (start + end) / 2).dot(a) / den;
    const Vec3 centre = (start + end) / 2 + k * w;
    const Vec3 toStart = start - centre;
    const Vec3 toEnd = end - centre;
    double angle = vec3Angle(toStart, toEnd);
    if ((k * w).dot(midpoint - start) > 0)
        angle = twoPi - angle;
    circleTrace(target, centre, normal, angle);
    canvas.moveCircle(target, centre, normal, context, streamPosition_, angle);
}

} // namespace KwKesto
