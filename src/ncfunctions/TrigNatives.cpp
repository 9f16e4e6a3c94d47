// Trigonometry in the angle unit, with the system math library's double
// functions. Arguments outside a domain give its results (NaN), no error.
#include "ncfunctions/TrigNatives.h"

#include <cmath>

#include "motion/GProcessorNc2.h"
#include "motion/Vec3.h"

namespace KwKesto {

// One execute serves the one-argument functions: the kind decides whether the angle factor is
// applied to the argument or to the result, and the stored function pointer does the mathematics.
// The constructor registers the single parameter under a name that fits the kind. The table stamps
// one class per function, and the two-argument arc tangent stands on its own.
FunctionNativeTrig::FunctionNativeTrig(const char* name, GProcessorNc2& processor, double (*function)(double),
                                       Kind kind)
    : FunctionNativeBound(name, lrealType, processor), function_(function), kind_(kind),
      argument_(parameter(kind == Kind::angleIn ? "angle" : "val", lrealType)) {}

void FunctionNativeTrig::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const double argument = frame.real(argument_);
    double result;
    switch (kind_) {
    case Kind::angleIn:
        result = function_(argument * angleFactor());
        break;
    case Kind::angleOutClamped:
        // A value such as 1.000000005, left by rounding, counts as 1 and gives a quarter turn; 1.1
        // stays as it is and gives NaN.
        result = function_(unitTolerant(argument)) / angleFactor();
        break;
    default:
        result = function_(argument) / angleFactor();
        break;
    }
    frame.realSet(resultOffset, result);
}

// The lambda captures nothing, so it converts to a plain function pointer, and its double argument
// selects the double overload.
#define KESTO_TRIG(Class, zel, function, kind)                                                                \
    Class::Class(GProcessorNc2& processor, const NcTypes&)                                                    \
        : FunctionNativeTrig(zel, processor, [](double v) { return function(v); }, Kind::kind) {}
KESTO_TRIG_TABLE(KESTO_TRIG)
#undef KESTO_TRIG

FunctionNativeGATan2::FunctionNativeGATan2(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("gatan2", lrealType, processor), y_(parameter("y", lrealType)),
      x_(parameter("x", lrealType)) {}

// The signs of both arguments fix the quadrant: in degrees, y = 1 and x = -1 give 135, where the
// arc tangent of y/x would give -45.
void FunctionNativeGATan2::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    frame.realSet(resultOffset, std::atan2(frame.real(y_), frame.real(x_)) / angleFactor());
}

} // namespace KwKesto
