// The message table of the function classes as constants; printf-style
// helpers check each use against its format.
#pragma once

namespace KwKesto {

#define KESTO_MESSAGE(name, text) inline constexpr char name[] = text;
#include "functions/Messages.def"
#undef KESTO_MESSAGE

} // namespace KwKesto
