// The shift and rotate instructions of the bit strings (CmdShlByte ..
// CmdRorLword), stamped from Shift.def on the checked helpers of Bits.h.
#pragma once

#include "vm/cmd/Bits.h"
#include "vm/cmd/Shapes.h"

namespace KwKesto {

// The value, zero-extended to 64 bits, and the distance, sign-extended,
// go to the rule; the push keeps the low bits of the width.
#define KESTO_BASES_CmdShiftOf(X, How) KESTO_BASES_OPERANDS(X, 0, How)

template <class Derived, class E, class Rule>
class CmdShiftOf : public CmdOperands<Derived, 0> {
public:
    void execute(Stackmachine& m) final {
        using S = typename E::stack;
        constexpr int32_t width = 8 * sizeof(typename S::type);
        const int32_t distance = m.pop<st::S16>();
        const uint64_t value = m.pop<S>();
        m.push<S>(static_cast<typename S::type>(Rule::apply(value, distance, width)));
    }
};

namespace rule {

struct Shl {
    static uint64_t apply(uint64_t v, int32_t d, int32_t) { return shiftLeftChecked(v, d); }
};

struct Shr {
    static uint64_t apply(uint64_t v, int32_t d, int32_t) { return shiftRightChecked(v, d); }
};

struct Rol {
    static uint64_t apply(uint64_t v, int32_t d, int32_t w) { return rotateLeftChecked(v, d, w); }
};

struct Ror {
    static uint64_t apply(uint64_t v, int32_t d, int32_t w) { return rotateRightChecked(v, d, w); }
};

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Shift.def"
#undef KESTO_OP

} // namespace KwKesto
