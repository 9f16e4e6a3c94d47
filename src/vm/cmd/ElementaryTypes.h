// The elementary types of the instruction families as tag types
// (elem::Lreal, elem::Dint, ...), stamped from ElementaryTypes.def, and the
// enumeration value, which has no constant instruction of its own.
#pragma once

#include <cstdint>

#include "vm/StackTypes.h"

namespace KwKesto::elem {

#define KESTO_TYPE(Suffix, Kind, Value, Stack)                 \
    struct Suffix {                                            \
        using value = Value;                                   \
        using stack = st::Stack;                               \
        static constexpr uint32_t kind = Kind;                 \
        static constexpr const char* suffix = #Suffix;         \
    };
#include "vm/cmd/ElementaryTypes.def"
#undef KESTO_TYPE

// An enumeration value: its integer as a signed 64-bit word.
struct Enum {
    using value = int64_t;
    using stack = st::S64;
    static constexpr uint32_t kind = 32;
    static constexpr const char* suffix = "Enum";
};

} // namespace KwKesto::elem
