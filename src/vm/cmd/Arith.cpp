// The failures of DIV and MOD, kept out of line so the instructions' fast
// path is a compare and a branch.
#include "vm/cmd/Arith.h"

#include "base/ExceptionKesto.h"

namespace KwKesto {

void failDivisionByZero() {
    runtimeAssert(0, msgDivisionByZero);
    __builtin_unreachable();
}

void failModuloByZero() {
    runtimeAssert(0, msgModuloByZero);
    __builtin_unreachable();
}

// Key functions of the classes of the table.
#define KESTO_OP KESTO_OP_DEFINE
#include "vm/cmd/Arith.def"
#undef KESTO_OP

} // namespace KwKesto
