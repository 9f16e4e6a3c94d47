// The BCD instructions of the bit strings (CmdBcdEncodeByte ..
// CmdBcdDecodeLword), stamped from Bcd.def on the helpers of Bits.h.
#pragma once

#include "vm/cmd/Bits.h"
#include "vm/cmd/Shapes.h"

namespace KwKesto {

namespace rule {

struct BcdEncode {
    template <class V>
    static V apply(V v) {
        return static_cast<V>(encodeBcd(v));
    }
};

struct BcdDecode {
    template <class V>
    static V apply(V v) {
        return static_cast<V>(decodeBcd(v));
    }
};

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Bcd.def"
#undef KESTO_OP

} // namespace KwKesto
