// The message table of the front end (source input, encrypted sources,
// literals, syntax errors) as constants; printf-style helpers check each use
// against its format.
#pragma once

namespace KwKesto {

#define KESTO_MESSAGE(name, text) inline constexpr char name[] = text;
#include "frontend/Messages.def"
#undef KESTO_MESSAGE

} // namespace KwKesto
