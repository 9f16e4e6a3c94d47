// The print instructions (CmdPrintLint .. CmdPrintWstring), stamped from
// Text.def: each pops one value and writes its text to standard output,
// with no separator and no line end.
#pragma once

#include "vm/cmd/Text.h"

namespace KwKesto {

#define KESTO_TEXT(Suffix, Rule, Words) KESTO_TEXT_CMD(Print, ToStdout, Suffix, Rule, Words)
#include "vm/cmd/Text.def"
#undef KESTO_TEXT

} // namespace KwKesto
