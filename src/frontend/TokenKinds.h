// The token kinds of ZEL, stamped from TokenKinds.def: their numbers, the
// names that syntax errors print, their spellings and the keyword lookup of
// the scanner.
#pragma once

#include <cstdint>
#include <string_view>

namespace KwKesto {

enum TokenKind : uint32_t {
#define ZEL_TOKEN(kind, ident, name, spelling) tok##ident = kind,
#include "frontend/TokenKinds.def"
#undef ZEL_TOKEN
};

inline constexpr uint32_t tokenKindCount = 187;

// The kind must be below tokenKindCount; the tables are not bounds-checked.
const char* tokenKindName(uint32_t kind);
// Null for the kinds whose text varies.
const char* tokenKindSpelling(uint32_t kind);

// The keyword kind (39 to 170) spelled by the text in any mixture of case,
// or tokIdentifier when the text is no keyword.
uint32_t keywordKind(std::string_view text);

} // namespace KwKesto
