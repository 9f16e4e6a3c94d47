// The two-operand arithmetic instructions: ADD, SUB, MUL, DIV and MOD of the
// numeric types and ATAN2 and EXPT of the real types (CmdAddDint,
// CmdModUsint, CmdAtan2Litr, ...), stamped from Arith.def.
#pragma once

#include <cmath>
#include <type_traits>

#include "vm/cmd/Numeric.h"
#include "vm/cmd/Shapes.h"

namespace KwKesto {

// Neither function returns: runtimeAssert raises the message, and the definitions end in
// __builtin_unreachable, so coming back from it would be undefined behaviour.
[[noreturn, gnu::cold]] void failDivisionByZero();
[[noreturn, gnu::cold]] void failModuloByZero();

namespace rule {

// a op b for the reals, wrapping in the width for the integers.
#define KESTO_ARITH_RULE(Op, op, wrap)                                                                                 \
    struct Op {                                                                                                        \
        static constexpr bool execPure = true, zeroRefused = false;                                                    \
        template <class V>                                                                                             \
        static V apply(V a, V b) {                                                                                     \
            if constexpr (std::is_floating_point_v<V>)                                                                 \
                return a op b;                                                                                         \
            else                                                                                                       \
                return wrap(a, b);                                                                                     \
        }                                                                                                              \
    };
// Plain signed overflow is undefined in C++, so integers take the wrap helper: in 32 bits
// 2147483647 + 1 gives -2147483648.
KESTO_ARITH_RULE(Add, +, wrapAdd)
KESTO_ARITH_RULE(Sub, -, wrapSub)
KESTO_ARITH_RULE(Mul, *, wrapMul)
#undef KESTO_ARITH_RULE

struct Div {
    static constexpr bool execPure = true, zeroRefused = true;
    template <class V>
    static V apply(V a, V b) {
        // Tested for the reals too, so 1.0 / 0.0 fails instead of giving infinity; -0.0 compares
        // equal to 0 and fails as well.
        if (b == 0) [[unlikely]]
            failDivisionByZero();
        // The smallest signed value divided by -1 does not fit its type, which plain / leaves
        // undefined; the integers go through wrapDiv.
        if constexpr (std::is_floating_point_v<V>)
            return a / b;
        else
            return wrapDiv(a, b);
    }
};

struct Mod {
    static constexpr bool execPure = true, zeroRefused = true;
    template <class V>
    static V apply(V a, V b) {
        if (b == 0) [[unlikely]]
            failModuloByZero();
        return wrapMod(a, b);
    }
};

struct Atan2 {
    // The order of the operands matters, a is the ordinate and b the abscissa: apply(1, -1) is
    // about 2.356 radians, apply(-1, 1) about -0.785.
    static double apply(double a, double b) { return std::atan2(a, b); }
    static float apply(float a, float b) { return ::atan2f(a, b); }
};

// Nothing is checked here: a negative base a with a fractional exponent b gives NaN, not a
// failure.
struct Expt {
    static double apply(double a, double b) { return std::pow(a, b); }
    static float apply(float a, float b) { return ::powf(a, b); }
};

} // namespace rule

// Arith.cpp expands the same table again with KESTO_OP_DEFINE, so a row added there reaches both.
#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Arith.def"
#undef KESTO_OP

} // namespace KwKesto
