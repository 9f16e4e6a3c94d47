// The machine's stack types as tag types for the typed push, pop, load and
// store: st::F64 .. st::Addr, each with its value type, its name in traces
// and its conversion to and from an 8-byte word.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace KwKesto::st {

enum class TraceClass { Float, Unsigned, Signed };

template <class V>
struct WordCodec {
    using type = V;
    static uint64_t toWord(V v) {
        if constexpr (std::is_same_v<V, double>)
            return std::bit_cast<uint64_t>(v);
        else if constexpr (std::is_same_v<V, float>)
            return std::bit_cast<uint32_t>(v);
        else if constexpr (std::is_signed_v<V>)
            return static_cast<uint64_t>(static_cast<int64_t>(v));
        else
            return static_cast<uint64_t>(v);
    }
    static V fromWord(uint64_t w) {
        if constexpr (std::is_same_v<V, double>)
            return std::bit_cast<double>(w);
        else if constexpr (std::is_same_v<V, float>)
            return std::bit_cast<float>(static_cast<uint32_t>(w));
        else
            return static_cast<V>(w);
    }
};

#define KESTO_STACK_TYPE(Name, Value, Push, Pop)                      \
    struct Name : WordCodec<Value> {                                  \
        static constexpr const char* name = #Name;                    \
        static constexpr TraceClass pushTrace = TraceClass::Push;     \
        static constexpr TraceClass popTrace = TraceClass::Pop;       \
    };
#include "vm/StackTypes.def"
#undef KESTO_STACK_TYPE

} // namespace KwKesto::st
