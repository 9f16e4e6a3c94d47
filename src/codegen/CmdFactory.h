// The instruction factory of the emitters and the standard functions: the
// class of a typed operation for a type kind, and of a one-word conversion
// for a pair of kinds, looked up in tables stamped at compile time from the
// instruction families' own tables (vm/cmd/*.def).
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/Type.h"
#include "vm/Cmd.h"
#include "vm/cmd/TypeSets.h"

namespace KwKesto {

// One operation per row of the typed families (Add .. BranchGtEq), then the
// two families stamped from Text.def.
enum class CmdOperation : uint8_t {
#define KESTO_OP(Op, Shape, Types, Effect) Op,
#include "codegen/CmdFamilies.def"
#undef KESTO_OP
    Print,
    ToString,
};
inline constexpr size_t cmdOperationCount = static_cast<size_t>(CmdOperation::ToString) + 1;

// The operation's name as its classes carry it: "Add", "BcdEncode", "Print".
const char* operationName(CmdOperation op);

// The operands of a family's constructor; each family takes what it needs:
// MIN and MAX the count (first), range checks lo (first) and hi (second),
// range branches the label.
struct CmdArgs {
    int64_t first = 0;
    int64_t second = 0;
    Label* label = nullptr;
};

// A new instruction, without holder or location; null when the family has
// no class for the kind.
Cmd* newTypedCmd(CmdOperation op, uint32_t kind, const CmdArgs& args = {});
// The conversion class CmdCast<From><To> of the two kinds, or null.
Cmd* newCastCmd(uint32_t fromKind, uint32_t toKind);

// The kind sets of the families (TypeSets.h) as masks of kind bits.
constexpr bool kindIn(uint64_t kinds, uint32_t kind) { return kind < 64 && (kinds & kindBit(kind)) != 0; }

#define KESTO_KIND_BIT(Unused, Suffix) | kindBit(elem::Suffix::kind)
// USINT .. LINT, without the integer literal.
inline constexpr uint64_t kindsInteger = 0 KESTO_TYPES_INTEGER(KESTO_KIND_BIT, );
// The real literal, REAL and LREAL.
inline constexpr uint64_t kindsFloat = 0 KESTO_TYPES_FLOAT(KESTO_KIND_BIT, );
inline constexpr uint64_t kindsNumeric = 0 KESTO_TYPES_NUMERIC(KESTO_KIND_BIT, );
// TIME .. LDATE.
inline constexpr uint64_t kindsDateTime = 0 KESTO_TYPES_TIME(KESTO_KIND_BIT, );
// Every kind of ElementaryTypes.def: one word, one class per family member.
inline constexpr uint64_t kindsElementary = 0 KESTO_TYPES_ELEMENTARY(KESTO_KIND_BIT, );
#undef KESTO_KIND_BIT

} // namespace KwKesto
