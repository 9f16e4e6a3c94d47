// The token kinds of the ZelQx dialect: the ZEL kinds 0 to 186
// (frontend/TokenKinds.def) and three of its own (QxTokenKinds.def), with
// the names that syntax errors print and the spellings.
#pragma once

#include <cstdint>

#include "frontend/TokenKinds.h"

namespace KwKesto {

enum QxTokenKind : uint32_t {
#define QX_TOKEN(kind, ident, name, spelling) tok##ident = kind,
#include "dialect_qx/QxTokenKinds.def"
#undef QX_TOKEN
};

inline constexpr uint32_t qxTokenKindCount = 190;

// The kind must be below qxTokenKindCount; the tables are not bounds-checked.
const char* qxTokenKindName(uint32_t kind);
// Null for the kinds whose text varies.
const char* qxTokenKindSpelling(uint32_t kind);
const char* qxTokenEmptyText();

} // namespace KwKesto
