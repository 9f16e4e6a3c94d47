// The comparison instructions: the six relations of the 27 elementary types
// (CmdEqLreal, CmdLtUdint, ...), stamped from Compare.def, and CmdCmpXstring,
// which compares two STRING or WSTRING values character by character.
#pragma once

#include <string>

#include "vm/cmd/Shapes.h"

namespace KwKesto {

namespace rule {

// a op b: signed, unsigned or IEEE after V; BOOL operands are the bytes 0
// and 1, ordered FALSE before TRUE.
#define KESTO_RELATION_RULE(Op, op)                                                                                    \
    struct Op {                                                                                                        \
        static constexpr bool execPure = true, zeroRefused = false;                                                    \
        template <class V>                                                                                             \
        static bool apply(V a, V b) {                                                                                  \
            return a op b;                                                                                             \
        }                                                                                                              \
    };
KESTO_RELATION_RULE(Eq, ==)
KESTO_RELATION_RULE(Ne, !=)
KESTO_RELATION_RULE(Lt, <)
KESTO_RELATION_RULE(Gt, >)
KESTO_RELATION_RULE(Le, <=)
KESTO_RELATION_RULE(Ge, >=)
#undef KESTO_RELATION_RULE

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Compare.def"
#undef KESTO_OP

// Two string values of maxLength characters each, the right one on top.
// Characters (U8 for charWidth 1, else U16) are compared by code up to the
// shorter length, then the lengths; a length word above maxLength counts as
// maxLength. relation: 0 <, 1 <=, 2 =, 3 >=, 4 >, 5 <>.
class CmdCmpXstring final : public CmdCloneable<CmdCmpXstring> {
public:
    CmdCmpXstring(uint64_t maxLength, uint64_t charWidth, uint32_t relation)
        : maxLength(maxLength), charWidth(charWidth), relation(relation) {}

    std::string toString() const override { return "CmpString "; }
    void execute(Stackmachine& m) override;
    int64_t stackEffect() const override { return -2 * static_cast<int64_t>(maxLength) - 1; }

    uint64_t maxLength;
    uint64_t charWidth;
    uint32_t relation;
};

} // namespace KwKesto
