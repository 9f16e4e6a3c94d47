// The factory's tables: one maker per row of the family tables, entered at
// the operation and kind (or the two kinds) of the row when the program is
// compiled; a row entered twice stops the compilation.
#include "codegen/CmdFactory.h"

#include <array>
#include <iterator>
#include <type_traits>

#include "vm/cmd/Arith.h"
#include "vm/cmd/Bcd.h"
#include "vm/cmd/Cast.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Logic.h"
#include "vm/cmd/Math.h"
#include "vm/cmd/MinMax.h"
#include "vm/cmd/Print.h"
#include "vm/cmd/Range.h"
#include "vm/cmd/Shift.h"
#include "vm/cmd/ToString.h"

namespace KwKesto {

namespace {

using CmdMaker = Cmd* (*)(const CmdArgs&);

// The class's instance with the operands its constructor takes.
template <class C>
Cmd* make(const CmdArgs& args) {
    if constexpr (std::is_base_of_v<CmdLabelOperand<C>, C>)
        return new C(args.label);
    else if constexpr (std::is_constructible_v<C, int64_t, int64_t>)
        return new C(args.first, args.second);
    else if constexpr (std::is_constructible_v<C, int64_t>)
        return new C(args.first);
    else
        return new C();
}

// Text.def also has rows for the two string types, which have no
// elementary tag type.
namespace textKinds {
using namespace elem;
struct String {
    static constexpr uint32_t kind = kindString;
};
struct Wstring {
    static constexpr uint32_t kind = kindWstring;
};
} // namespace textKinds

struct TypedRow {
    CmdOperation op;
    uint32_t kind;
    CmdMaker make;
};

constexpr TypedRow typedRows[] = {
#define KESTO_ROW(Shape, Op, Effect, Suffix) TypedRow{CmdOperation::Op, elem::Suffix::kind, &make<Cmd##Op##Suffix>},
#define KESTO_OP(Op, Shape, Types, Effect) Types(KESTO_ROW, Shape, Op, Effect)
#include "codegen/CmdFamilies.def"
#undef KESTO_OP
#undef KESTO_ROW
#define KESTO_TEXT(Suffix, Rule, Words)                                                                                \
    TypedRow{CmdOperation::Print, textKinds::Suffix::kind, &make<CmdPrint##Suffix>},                                   \
        TypedRow{CmdOperation::ToString, textKinds::Suffix::kind, &make<CmdToString##Suffix>},
#include "vm/cmd/Text.def"
#undef KESTO_TEXT
};

struct CastRow {
    uint32_t from;
    uint32_t to;
    CmdMaker make;
};

// Cast.def also stamps the reshaping instructions of strings and classes,
// which the conversion emitter creates itself: their rows are skipped here.
#pragma push_macro("KESTO_CMD_OPS")
#undef KESTO_CMD_OPS
#define KESTO_CMD_OPS(Name, Text, Operands, Effect)
#define KESTO_CAST(From, To, Rule) CastRow{elem::From::kind, elem::To::kind, &make<CmdCast##From##To>},
constexpr CastRow castRows[] = {
#include "vm/cmd/Cast.def"
};
#undef KESTO_CAST
#undef KESTO_CMD_OPS
#pragma pop_macro("KESTO_CMD_OPS")

constexpr uint32_t kindCount = kindPointer + 1;
using KindRow = std::array<CmdMaker, kindCount>;

constexpr auto typedTable = [] {
    std::array<KindRow, cmdOperationCount> table{};
    for (const TypedRow& row : typedRows) {
        CmdMaker& entry = table[static_cast<size_t>(row.op)][row.kind];
        if (entry)
            throw "two rows for one operation and kind";
        entry = row.make;
    }
    return table;
}();

constexpr auto castTable = [] {
    std::array<KindRow, kindCount> table{};
    for (const CastRow& row : castRows) {
        CmdMaker& entry = table[row.from][row.to];
        if (entry)
            throw "two rows for one pair of kinds";
        entry = row.make;
    }
    return table;
}();

constexpr const char* operationNames[] = {
#define KESTO_OP(Op, Shape, Types, Effect) #Op,
#include "codegen/CmdFamilies.def"
#undef KESTO_OP
    "Print",
    "ToString",
};
static_assert(std::size(operationNames) == cmdOperationCount);

} // namespace

const char* operationName(CmdOperation op) { return operationNames[static_cast<size_t>(op)]; }

Cmd* newTypedCmd(CmdOperation op, uint32_t kind, const CmdArgs& args) {
    if (kind >= kindCount)
        return nullptr;
    const CmdMaker make = typedTable[static_cast<size_t>(op)][kind];
    return make ? make(args) : nullptr;
}

Cmd* newCastCmd(uint32_t fromKind, uint32_t toKind) {
    if (fromKind >= kindCount || toKind >= kindCount)
        return nullptr;
    const CmdMaker make = castTable[fromKind][toKind];
    return make ? make(CmdArgs()) : nullptr;
}

} // namespace KwKesto
