// The one-operand numeric instructions: absolute value and negation of the
// numeric types, the mathematical functions and rounding of the real types
// (CmdAbsSint, CmdSqrtReal, CmdNegUlint, CmdRoundLreal, ...), stamped from
// Math.def. REAL members compute in single precision.
#pragma once

#include <cmath>
#include <type_traits>

#include "vm/cmd/Numeric.h"
#include "vm/cmd/Shapes.h"

namespace KwKesto {

namespace rule {

// -x when x < 0, else x: a zero keeps its sign, a NaN stays as it is, and
// the most negative integer is its own absolute value.
struct Abs {
    template <class V>
    static V apply(V x) {
        if constexpr (std::is_floating_point_v<V>)
            return x < 0 ? -x : x;
        else if constexpr (std::is_signed_v<V>)
            return x < 0 ? wrapNeg(x) : x;
        else
            return x;
    }
};

struct Neg {
    template <class V>
    static V apply(V x) {
        if constexpr (std::is_floating_point_v<V>)
            return V(0) - x;
        else
            return wrapNeg(x);
    }
};

// A function of the maths library in double and in single precision.
#define KESTO_MATH_RULE(Op, Double, Single)                                                                            \
    struct Op {                                                                                                        \
        static double apply(double x) { return Double(x); }                                                            \
        static float apply(float x) { return Single(x); }                                                              \
    };
KESTO_MATH_RULE(Sqrt, std::sqrt, ::sqrtf)
KESTO_MATH_RULE(Ln, std::log, ::logf)
KESTO_MATH_RULE(Log, std::log10, ::log10f)
KESTO_MATH_RULE(Exp, std::exp, ::expf)
KESTO_MATH_RULE(Sin, std::sin, ::sinf)
KESTO_MATH_RULE(Cos, std::cos, ::cosf)
KESTO_MATH_RULE(Tan, std::tan, ::tanf)
KESTO_MATH_RULE(Asin, std::asin, ::asinf)
KESTO_MATH_RULE(Acos, std::acos, ::acosf)
KESTO_MATH_RULE(Atan, std::atan, ::atanf)
KESTO_MATH_RULE(Round, std::round, ::roundf)
#undef KESTO_MATH_RULE

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Math.def"
#undef KESTO_OP

} // namespace KwKesto
