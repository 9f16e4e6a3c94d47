// The error for values that are not finite numbers, and its checks of
// points and vectors.
#include "motion/FiniteCheck.h"

#include <cctype>
#include <cstdlib>

#include "base/ExceptionKesto.h"
#include "motion/Messages.h"

namespace KwKesto {

void nonFiniteRefuse(double value, const char* parameter) {
    // NaN without its sign bit: SQRT(-1.0) and 0.0/0.0 differ only there.
    runtimeAssert(false, msgValueNotFinite, std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf", parameter);
    std::abort(); // runtimeAssert(false, ...) always throws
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
