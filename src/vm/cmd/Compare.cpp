// The string comparison works on the two values in place and drops them
// afterwards, so it copies no character.
#include "vm/cmd/Compare.h"

#include "vm/cmd/String.h"

namespace KwKesto {

namespace {

template <class S>
int compareStrings(Stackmachine& m, int64_t left, int64_t right, int64_t maxLength) {
    const int64_t leftLength = stringLength(m.load<st::Addr>(left + maxLength), maxLength);
    const int64_t rightLength = stringLength(m.load<st::Addr>(right + maxLength), maxLength);
    const int64_t common = leftLength < rightLength ? leftLength : rightLength;
    for (int64_t i = 0; i < common; ++i) {
        const uint16_t a = m.load<S>(left + i);
        const uint16_t b = m.load<S>(right + i);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return leftLength < rightLength ? -1 : leftLength > rightLength ? 1 : 0;
}

} // namespace

void CmdCmpXstring::execute(Stackmachine& m) {
    const int64_t n = static_cast<int64_t>(maxLength);
    const int64_t right = m.spGet() - (n + 1);
    const int64_t left = right - (n + 1);
    const int r =
        charWidth == 1 ? compareStrings<st::U8>(m, left, right, n) : compareStrings<st::U16>(m, left, right, n);
    // By relation code: <, <=, =, >=, >, <>.
    const bool holds[6] = {r < 0, r <= 0, r == 0, r >= 0, r > 0, r != 0};
    m.spAdd(-2 * (n + 1));
    m.push<st::U1>(relation < 6 && holds[relation]);
}

// Key functions of the classes of the table.
#define KESTO_OP KESTO_OP_DEFINE
#include "vm/cmd/Compare.def"
#undef KESTO_OP

} // namespace KwKesto
