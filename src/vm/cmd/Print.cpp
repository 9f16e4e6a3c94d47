// Key functions of the print instructions: their vtables and virtual
// members are compiled here, once.
#include "vm/cmd/Print.h"

namespace KwKesto {

#define KESTO_TEXT(Suffix, Rule, Words) KESTO_TEXT_CMD_DEFINE(Print, ToStdout, Suffix, Rule, Words)
#include "vm/cmd/Text.def"
#undef KESTO_TEXT

} // namespace KwKesto
