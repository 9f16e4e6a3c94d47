// The subsets of the elementary types that the typed instruction families
// are crossed with, and the macro that stamps one class per operation row
// and member type: KESTO_OP(Op, Shape, Types, Effect) gives Cmd<Op><Type>.
#pragma once

#include <algorithm>
#include <array>

#include "vm/cmd/ElementaryTypes.h"

// KESTO_TYPES_<SET>(X, args...) expands X(args..., Suffix) for every member.
#define KESTO_TYPES_INTEGER(X, ...)                                        \
    X(__VA_ARGS__, Sint) X(__VA_ARGS__, Int) X(__VA_ARGS__, Dint)          \
    X(__VA_ARGS__, Lint) X(__VA_ARGS__, Usint) X(__VA_ARGS__, Uint)        \
    X(__VA_ARGS__, Udint) X(__VA_ARGS__, Ulint)
#define KESTO_TYPES_FLOAT(X, ...) X(__VA_ARGS__, Lreal) X(__VA_ARGS__, Real) X(__VA_ARGS__, Litr)
// The eight integers and the integer literal.
#define KESTO_TYPES_WHOLE(X, ...) KESTO_TYPES_INTEGER(X, __VA_ARGS__) X(__VA_ARGS__, Liti)
#define KESTO_TYPES_NUMERIC(X, ...) KESTO_TYPES_WHOLE(X, __VA_ARGS__) KESTO_TYPES_FLOAT(X, __VA_ARGS__)
#define KESTO_TYPES_BITSTRING(X, ...) \
    X(__VA_ARGS__, Byte) X(__VA_ARGS__, Word) X(__VA_ARGS__, Dword) X(__VA_ARGS__, Lword)
#define KESTO_TYPES_BOOL_BITSTRING(X, ...) X(__VA_ARGS__, Bool) KESTO_TYPES_BITSTRING(X, __VA_ARGS__)
// The operands of AND, OR and XOR.
#define KESTO_TYPES_LOGICAL(X, ...) KESTO_TYPES_BOOL_BITSTRING(X, __VA_ARGS__) X(__VA_ARGS__, Liti)
#define KESTO_TYPES_TIME(X, ...)                                           \
    X(__VA_ARGS__, Time) X(__VA_ARGS__, Ltime) X(__VA_ARGS__, Dt)          \
    X(__VA_ARGS__, Ldt) X(__VA_ARGS__, Tod) X(__VA_ARGS__, Ltod)           \
    X(__VA_ARGS__, Date) X(__VA_ARGS__, Ldate)
#define KESTO_TYPES_CHAR(X, ...) X(__VA_ARGS__, Char) X(__VA_ARGS__, Wchar)
// Every row of ElementaryTypes.def (checked below).
#define KESTO_TYPES_ELEMENTARY(X, ...)                                             \
    KESTO_TYPES_NUMERIC(X, __VA_ARGS__) KESTO_TYPES_BOOL_BITSTRING(X, __VA_ARGS__) \
    KESTO_TYPES_TIME(X, __VA_ARGS__) KESTO_TYPES_CHAR(X, __VA_ARGS__)
// The selectors of a CASE: the numeric types and enumerations.
#define KESTO_TYPES_SELECTOR(X, ...) KESTO_TYPES_NUMERIC(X, __VA_ARGS__) X(__VA_ARGS__, Enum)

// Class Cmd<Op><Suffix> of the template Shape<Derived, elem type, rule::Op>.
// name is the class name without Cmd, mnemonic the same with the blank that
// ends the listing of operand-free instructions, operation the row's name.
#define KESTO_TYPED_CMD(Shape, Op, Effect, Suffix)                                          \
    class Cmd##Op##Suffix final : public Shape<Cmd##Op##Suffix, elem::Suffix, rule::Op> {   \
    public:                                                                                 \
        using Shape<Cmd##Op##Suffix, elem::Suffix, rule::Op>::Shape;                        \
        static constexpr const char* name = #Op #Suffix;                                    \
        static constexpr const char* mnemonic = #Op #Suffix " ";                            \
        static constexpr const char* operation = #Op;                                       \
        int64_t stackEffect() const override { return Effect; }                            \
        KESTO_CMD_KEY(Cmd##Op##Suffix)                                                      \
    };                                                                                      \
    KESTO_EXTERN Shape<Cmd##Op##Suffix, elem::Suffix, rule::Op>;                            \
    KESTO_BASES_##Shape(Cmd##Op##Suffix, KESTO_EXTERN)

// The row macro of the typed tables (Arith.def, Compare.def, ...).
#define KESTO_OP_STAMP(Op, Shape, Types, Effect) Types(KESTO_TYPED_CMD, Shape, Op, Effect)
// The row macro that defines the key functions, in the family's source.
#define KESTO_TYPED_CMD_DEFINE(Shape, Op, Effect, Suffix)               \
    KESTO_CMD_KEY_DEFINE(Cmd##Op##Suffix)                                \
    KESTO_INSTANTIATE Shape<Cmd##Op##Suffix, elem::Suffix, rule::Op>;    \
    KESTO_BASES_##Shape(Cmd##Op##Suffix, KESTO_INSTANTIATE)
#define KESTO_OP_DEFINE(Op, Shape, Types, Effect) Types(KESTO_TYPED_CMD_DEFINE, Shape, Op, Effect)

namespace KwKesto::typesets {

#define KESTO_KIND_OF(Unused, Suffix) elem::Suffix::kind,
inline constexpr auto elementarySet = std::to_array<uint32_t>({KESTO_TYPES_ELEMENTARY(KESTO_KIND_OF, )});
#undef KESTO_KIND_OF
#define KESTO_TYPE(Suffix, Kind, Value, Stack) Kind,
inline constexpr auto elementaryTable = std::to_array<uint32_t>({
#include "vm/cmd/ElementaryTypes.def"
});
#undef KESTO_TYPE

constexpr bool sameKinds(std::array<uint32_t, elementarySet.size()> a, std::array<uint32_t, elementaryTable.size()> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}
static_assert(elementarySet.size() == elementaryTable.size() && sameKinds(elementarySet, elementaryTable),
              "KESTO_TYPES_ELEMENTARY must list every row of ElementaryTypes.def once");

} // namespace KwKesto::typesets
