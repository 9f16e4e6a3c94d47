// Key functions of the Logic family: its vtables and virtual members are
// compiled here, once.
#include "vm/cmd/Logic.h"

namespace KwKesto {

// Key functions of the classes of the table.
#define KESTO_OP KESTO_OP_DEFINE
#include "vm/cmd/Logic.def"
#undef KESTO_OP

} // namespace KwKesto
