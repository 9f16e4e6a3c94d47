// Key functions of the ToString instructions: their vtables and virtual
// members are compiled here, once.
#include "vm/cmd/ToString.h"

namespace KwKesto {

#define KESTO_TEXT(Suffix, Rule, Words) KESTO_TEXT_CMD_DEFINE(ToString, ToStack, Suffix, Rule, Words)
#include "vm/cmd/Text.def"
#undef KESTO_TEXT

} // namespace KwKesto
