// The predefined types: created once per process by initTypeSystem before
// the command line is parsed, shared by every compilation, and deleted by
// finiTypeSystem at the end of main. Also two helpers for the 16-bit
// character lists of parsed string literals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/TypePointer.h"
#include "model/TypeSimple.h"
#include "model/TypeString.h"

namespace KwKesto {

// Valid from initTypeSystem to finiTypeSystem, null outside; read-only.
#define KESTO_PREDEFINED(Pointer, Name, Kind, Words, Default, Kinds) extern TypeSimple* Pointer;
#include "model/PredefinedTypes.def"
#undef KESTO_PREDEFINED
// STRING and WSTRING of capacity 255, and the type of the null literal.
extern TypeString* stringType;
extern TypeWstring* wstringType;
extern TypePointer* nullPointerType;

// Creates the 35 types in table order; a second call does nothing.
void initTypeSystem();
// Deletes them in the same order and clears the pointers.
void finiTypeSystem();

// The predefined simple type of an elementary kind (4 to 27, 29), as the
// common-type rule picks it: kind LINT gives "lint", never "<addr>". Null
// for the other kinds.
Type* predefinedTypeOfKind(uint32_t kind);

// The element at the index, a negative index read as 0; 0 past the end.
uint16_t listElementAt(const std::vector<uint16_t>& list, int32_t index);
// One byte per element: its low 8 bits.
std::string charListToString(const std::vector<uint16_t>& list);

} // namespace KwKesto
