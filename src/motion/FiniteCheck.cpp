// The error for values that are not finite numbers, and its checks of
// points and vectors.
#include "motion/FiniteCheck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/ExceptionKesto.h"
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

} // namespace KwKesto
