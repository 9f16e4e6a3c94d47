// The string instructions LEN, MID and CONCAT on values of the standard
// STRING capacity, the calendar instructions between six fields and seconds
// since 1970, and the rule by which string instructions read a length word.
#pragma once

#include <cstdint>

#include "vm/Cmd.h"

namespace KwKesto {

// The capacity of the predefined STRING and WSTRING types, which the string,
// print and ToString instructions work with: 255 characters, one length word.
inline constexpr int64_t stringCapacity = 255;
inline constexpr int64_t stringWords = stringCapacity + 1;

// The length that a string instruction uses for a length word: at most the
// capacity (a word above it, or negative, counts as the capacity), so no
// instruction reads or writes outside the value.
inline int64_t stringLength(int64_t word, int64_t capacity) {
    return static_cast<uint64_t>(word) > static_cast<uint64_t>(capacity) ? capacity : word;
}

#include "vm/cmd/String.def"

} // namespace KwKesto
