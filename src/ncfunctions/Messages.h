// The message table of the NC built-in functions as constants;
// printf-style helpers check each use against its format.
#pragma once

namespace KwKesto {

#define KESTO_MESSAGE(name, text) inline constexpr char name[] = text;
#include "ncfunctions/Messages.def"
#undef KESTO_MESSAGE

} // namespace KwKesto
