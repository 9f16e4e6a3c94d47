// The elementary types of the instruction families as tag types
// (elem::Lreal, elem::Dint, ...), stamped from ElementaryTypes.def.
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

} // namespace KwKesto::elem
