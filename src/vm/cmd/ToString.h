// The ToString instructions (CmdToStringLint .. CmdToStringWstring), stamped
// from Text.def: each pops one value and pushes the text that the print
// instruction of its type writes, as a STRING cut to the standard capacity.
#pragma once

#include "vm/cmd/Text.h"

namespace KwKesto {

#define KESTO_TEXT(Suffix, Rule, Words) KESTO_TEXT_CMD(ToString, ToStack, Suffix, Rule, Words)
#include "vm/cmd/Text.def"
#undef KESTO_TEXT

} // namespace KwKesto
