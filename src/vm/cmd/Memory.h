// Memory and stack instructions: type-free moves of word blocks between
// memory and the stack, stamped from Memory.def.
#pragma once

#include "vm/Cmd.h"

namespace KwKesto {

#include "vm/cmd/Memory.def"

} // namespace KwKesto
