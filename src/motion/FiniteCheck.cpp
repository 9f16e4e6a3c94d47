// The error for values that are not finite numbers, and its checks of
// points and vectors.
#include "motion/FiniteCheck.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <utility>

#include "base/ExceptionKesto.h"
#include "motion/Geo.h"
#include "motion/Messages.h"

namespace KwKesto {

const char* nonFiniteText(double value) {
    // NaN without its sign bit: SQRT(-1.0) and 0.0/0.0 differ only there.
    return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
}

void nonFiniteRefuse(double value, const char* parameter) {
    runtimeAssert(false, msgValueNotFinite, nonFiniteText(value), parameter);
    std::abort(); // runtimeAssert(false, ...) always throws
}

void nonFiniteRefuse(double value, const char* parameter, const SourceRange& block) {
    char message[96];
    std::snprintf(message, sizeof message, msgValueNotFinite, nonFiniteText(value), parameter);
    throw ExceptionRuntime(message, block);
}

void nonFiniteSpeedRefuse(double speed, const SourceRange& block) {
    char message[64];
    std::snprintf(message, sizeof message, msgSpeedNotFinite, nonFiniteText(speed));
    throw ExceptionRuntime(message, block);
}

void nonFiniteAddressRefuse(double value, std::string_view address) {
    char name[8] = {};
    for (size_t i = 0; i < address.size() && i + 1 < sizeof name; ++i)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(address[i])));
    nonFiniteRefuse(value, name);
}

void finiteCheck(const Vec3& v, const char* names) {
    finiteCheck(v.x, {names, 1});
    finiteCheck(v.y, {names + 1, 1});
    finiteCheck(v.z, {names + 2, 1});
}

void finiteCheck(const Point6& p) {
    finiteCheck(p.xyz(), "XYZ");
    finiteCheck(p.a, "A");
    finiteCheck(p.b, "B");
    finiteCheck(p.c, "C");
}

namespace {

// The largest and the smallest value of u cos(a) + v sin(a) for a from 0 to
// sweep (either sign): the ends, and the peaks of amplitude |(u, v)| where
// the sweep passes them.
std::pair<double, double> sweepRange(double u, double v, double sweep) {
    const double at0 = u, at1 = u * std::cos(sweep) + v * std::sin(sweep);
    double high = std::max(at0, at1), low = std::min(at0, at1);
    const double amplitude = std::hypot(u, v), peak = std::atan2(v, u);
    const double lo = std::min(0.0, sweep), hi = std::max(0.0, sweep);
    // The first angle at or above lo that equals phase modulo a full turn.
    auto reached = [&](double phase) { return lo + std::fmod(std::fmod(phase - lo, twoPi) + twoPi, twoPi) <= hi; };
    if (std::fabs(sweep) >= twoPi || reached(peak))
        high = amplitude;
    if (std::fabs(sweep) >= twoPi || reached(peak + std::numbers::pi))
        low = -amplitude;
    return {low, high};
}

// Each axis of the helix over its sweep: the centre, the circle's extreme
// offsets on that axis, and the axial rise where it adds to them.
void helixExtentCheck(const GeoHelix& h) {
    const char* names = "XYZ";
    const double centre[3] = {h.center.x, h.center.y, h.center.z}, u[3] = {h.u.x, h.u.y, h.u.z},
                 v[3] = {h.v.x, h.v.y, h.v.z}, w[3] = {h.w.x, h.w.y, h.w.z};
    for (int i = 0; i < 3; ++i) {
        const double rise = h.height * w[i];
        // Most arcs: the whole circle and the rise together stay in range.
        if (std::fabs(centre[i]) + h.radius + std::fabs(rise) <= DBL_MAX) [[likely]]
            continue;
        const auto [low, high] = sweepRange(u[i], v[i], h.angle);
        finiteCheck(centre[i] + h.radius * high + std::max(rise, 0.0), {names + i, 1});
        finiteCheck(centre[i] + h.radius * low + std::min(rise, 0.0), {names + i, 1});
    }
}

void geoValuesCheck(const Geo& geo) {
    finiteCheck(geo.from);
    finiteCheck(geo.to);
    if (const auto* helix = dynamic_cast<const GeoHelix*>(&geo)) {
        finiteCheck(helix->center, "IJK");
        finiteCheck(helix->normal, "XYZ");
        finiteCheck(helix->radius, "U");
        finiteCheck(helix->height, "Z");
        helixExtentCheck(*helix);
    } else if (const auto* curve = dynamic_cast<const GeoBezier*>(&geo)) {
        for (const Vec3& c : curve->controlPoints)
            finiteCheck(c, "XYZ");
    }
}

} // namespace

void finiteCheck(const Geo& geo) {
    try {
        geoValuesCheck(geo);
    } catch (ExceptionRuntime& error) {
        if (geo.source.valid)
            error.setLocation(geo.source);
        throw;
    }
}

} // namespace KwKesto
