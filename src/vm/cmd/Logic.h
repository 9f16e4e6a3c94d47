// The bitwise logic instructions: OR, XOR and AND of BOOL, the bit strings
// and the integer literal, and the inversion of BOOL and the bit strings
// (CmdOrBool, CmdAndLiti, CmdInvDword, ...), stamped from Logic.def.
#pragma once

#include <type_traits>

#include "vm/cmd/Shapes.h"

namespace KwKesto {

namespace rule {

#define KESTO_BITWISE_RULE(Op, op)                                                                                     \
    struct Op {                                                                                                        \
        template <class V>                                                                                             \
        static V apply(V a, V b) {                                                                                     \
            return static_cast<V>(a op b);                                                                             \
        }                                                                                                              \
    };
KESTO_BITWISE_RULE(Or, |)
KESTO_BITWISE_RULE(Xor, ^)
KESTO_BITWISE_RULE(And, &)
#undef KESTO_BITWISE_RULE

// BOOL toggles bit 0 of its byte; the bit strings are complemented.
struct Inv {
    template <class E, class V>
    static V applyTyped(V v) {
        if constexpr (std::is_same_v<typename E::stack, st::U1>)
            return static_cast<V>(v ^ 1);
        else
            return static_cast<V>(~v);
    }
};

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Logic.def"
#undef KESTO_OP

} // namespace KwKesto
