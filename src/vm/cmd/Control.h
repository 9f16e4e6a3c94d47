// Control-flow instructions: jumps, branches on a BOOL, direct and indirect
// calls, return and halt, stamped from Control.def.
#pragma once

#include "vm/Cmd.h"

namespace KwKesto {

#include "vm/cmd/Control.def"

} // namespace KwKesto
