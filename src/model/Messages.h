// The message table of the program model and the type system as constants;
// printf-style helpers check each use against its format.
#pragma once

namespace KwKesto {

#define KESTO_MESSAGE(name, text) inline constexpr char name[] = text;
#include "model/Messages.def"
#undef KESTO_MESSAGE

} // namespace KwKesto
