// Key functions of the Shift family: its vtables and virtual members are
// compiled here, once.
#include "vm/cmd/Shift.h"

namespace KwKesto {

// Key functions of the classes of the table.
#define KESTO_OP KESTO_OP_DEFINE
#include "vm/cmd/Shift.def"
#undef KESTO_OP

} // namespace KwKesto
