// The failure of the range checks, kept out of line: the message writes the
// three numbers signed or unsigned after the checked type.
#include "vm/cmd/Range.h"

#include "base/ExceptionKesto.h"

namespace KwKesto {

void failOutOfBounds(int64_t value, int64_t lo, int64_t hi) {
    runtimeAssert(0, msgOutOfBoundsSigned, static_cast<long long>(value), static_cast<long long>(lo),
                  static_cast<long long>(hi));
    __builtin_unreachable();
}

void failOutOfBounds(uint64_t value, uint64_t lo, uint64_t hi) {
    runtimeAssert(0, msgOutOfBoundsUnsigned, static_cast<unsigned long long>(value),
                  static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
    __builtin_unreachable();
}

// Key functions of the classes of the table.
#define KESTO_OP KESTO_OP_DEFINE
#include "vm/cmd/Range.def"
#undef KESTO_OP

} // namespace KwKesto
