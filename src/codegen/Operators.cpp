// Operator selection: the factory's class for the kind, after the three
// rules by which the relations reach types outside the elementary ones.
#include "codegen/Operators.h"

#include <utility>

#include "base/ExceptionKesto.h"
#include "codegen/Messages.h"
#include "model/Emit.h"
#include "model/TypeEnum.h"
#include "model/TypeString.h"
#include "vm/cmd/Compare.h"

namespace KwKesto {

namespace {

// The relations with their codes in CmdCmpXstring.
constexpr std::pair<CmdOperation, uint32_t> relationCodes[] = {
    {CmdOperation::Lt, 0}, {CmdOperation::Le, 1}, {CmdOperation::Eq, 2},
    {CmdOperation::Ge, 3}, {CmdOperation::Gt, 4}, {CmdOperation::Ne, 5},
};

// The relation code of the operation, -1 for an operation that is no relation.
int32_t relationCode(CmdOperation op) {
    for (const auto& [relation, code] : relationCodes)
        if (relation == op)
            return static_cast<int32_t>(code);
    return -1;
}

Cmd* newOperatorCmd(CmdOperation op, const Type& type, const CmdArgs& args) {
    const int32_t relation = relationCode(op);
    if (relation < 0)
        return newTypedCmd(op, type.kind(), args);
    const Type& operand = type.isEnum() ? *static_cast<const TypeEnum&>(type).base() : type;
    switch (operand.kind()) {
    case kindPointer:
        // Addresses compare as their low 32 bits, signed.
        return newTypedCmd(op, kindDint, args);
    case kindString:
    case kindWstring:
        return new CmdCmpXstring(static_cast<uint64_t>(static_cast<const TypeStringBase&>(operand).capacity()),
                                 operand.kind() == kindString ? 1 : 2, static_cast<uint32_t>(relation));
    default:
        return newTypedCmd(op, operand.kind(), args);
    }
}

} // namespace

Code& genOperator(Code& out, CmdOperation op, const Type& type, const CmdArgs& args, const SourceRange& loc) {
    Cmd* cmd = newOperatorCmd(op, type, args);
    semanticAssert(cmd != nullptr, msgOperationNotOverloaded, operationName(op));
    return genItem(out, cmd, loc);
}

} // namespace KwKesto
