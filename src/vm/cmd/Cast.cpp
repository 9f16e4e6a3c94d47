// The conversions that reshape string and class values: they move the stack
// pointer and rewrite single words; only a STRING that becomes a WSTRING has
// its characters rewritten, in place.
#include "vm/cmd/Cast.h"

namespace KwKesto {

void CmdCastStrStr::execute(Stackmachine& m) {
    const int64_t length = stringLength(m.pop<st::Addr>(), maxLengthFrom);
    m.spAdd(int64_t(maxLengthTo) - maxLengthFrom);
    const int64_t kept = length < maxLengthTo ? length : maxLengthTo;
    if (widenChars) {
        const int64_t first = m.spGet() - maxLengthTo;
        for (int64_t i = 0; i < kept; ++i)
            m.store<st::U16>(first + i, m.load<st::U8>(first + i));
    }
    m.push<st::Addr>(kept);
}

// An empty string gives the character 0, not whatever its first word holds.
void CmdCastStrChar::execute(Stackmachine& m) {
    const bool empty = m.load<st::Addr>(m.spGet() - 1) == 0;
    m.spAdd(-maxLength());
    if (empty)
        m.store<st::U8>(m.spGet() - 1, 0);
}

void CmdCastCharStr::execute(Stackmachine& m) {
    m.spAdd(maxLength() - 1);
    m.push<st::Addr>(1);
}

void CmdCastClassClass::execute(Stackmachine& m) {
    const int64_t vmt = m.pop<st::Addr>();
    m.spAdd(sizeTo() - sizeFrom());
    m.store<st::Addr>(m.spGet() - sizeTo(), vmt);
}

// Key functions of the one-word conversions.
#pragma push_macro("KESTO_CMD_OPS")
#undef KESTO_CMD_OPS
#define KESTO_CMD_OPS(Name, Text, Operands, Effect)
#define KESTO_CAST(From, To, Rule)                                                    \
    KESTO_CMD_KEY_DEFINE(CmdCast##From##To)                                           \
    KESTO_INSTANTIATE CmdCastOf<CmdCast##From##To, elem::From, elem::To, cast::Rule>; \
    KESTO_BASES_OPERANDS(CmdCast##From##To, 0, KESTO_INSTANTIATE)
#include "vm/cmd/Cast.def"
#undef KESTO_CAST
#undef KESTO_CMD_OPS
#pragma pop_macro("KESTO_CMD_OPS")

} // namespace KwKesto
