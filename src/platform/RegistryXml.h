// The registry file's XML form: value type texts, the binary form of each
// value's content, and the writer that saves with tabs and CR LF line ends.
#pragma once

#include <cstdint>
#include <cstdio>

#include <pugixml.hpp>

namespace KwKesto {

// Value types.
enum : uint32_t {
    kwRegNone = 0,
    kwRegSz = 1,
    kwRegExpandSz = 2,
    kwRegBinary = 3,
    kwRegDword = 4,
    kwRegMultiSz = 7,
    kwRegQword = 11,
};

// "SZ", "E_SZ", "BIN", "DW", "M_SZ", "QW"; "" for every other type.
const char* regTypeText(uint32_t type);
// The type of a Value element from its Type attribute; 0 when missing or unknown.
uint32_t regValueType(pugi::xml_node value);
// Whether a value of this type has a binary form (SZ, E_SZ, BIN, DW, M_SZ, QW).
bool regTypeReadable(uint32_t type);

// Bytes the binary form of the value needs.
uint32_t regValueSize(pugi::xml_node value, uint32_t type);
// Stores the binary form into data, which holds size bytes; true when it fit.
// A value that does not fit leaves data unchanged, except that a multi-string
// copies the strings that fit.
bool regValueRead(pugi::xml_node value, uint32_t type, uint8_t* data, uint32_t size);
// Replaces the content of the value by the binary form data[0..size).
// Answers 0, 87 for a multi-string without its terminator, 2 when the
// document cannot grow.
uint32_t regValueWrite(pugi::xml_node value, uint32_t type, const uint8_t* data, uint32_t size);

// Case-insensitive comparison of a Name attribute.
bool regNameEquals(const char* a, const char* b);

// Writes the document to file: declaration, one tab per level, CR LF line ends.
bool regDocumentWrite(const pugi::xml_document& document, FILE* file);

} // namespace KwKesto
