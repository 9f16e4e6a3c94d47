// The message table of the NC command queue and the kernel interfaces as
// constants; each use is checked against its format.
#pragma once

#include <cinttypes>

namespace KwKesto {

#define KESTO_MESSAGE(name, text) inline constexpr char name[] = text;
#include "nclink/Messages.def"
#undef KESTO_MESSAGE

} // namespace KwKesto
