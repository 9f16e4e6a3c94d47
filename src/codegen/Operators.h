// The operator emitters: each emits the one instruction of its operation
// for the kind of the operands' type, or fails with "Operation Add is not
// overloaded for given type." (the operation's name in place of Add).
#pragma once

#include <cstdint>

#include "codegen/CmdFactory.h"
#include "model/Code.h"

namespace KwKesto {

class Type;

// The instruction of any typed operation. The relations (Eq .. Ge) compare
// enumerations as their base type, pointers as DINT and STRING and WSTRING
// values with CmdCmpXstring.
Code& genOperator(Code& out, CmdOperation op, const Type& type, const CmdArgs& args, const SourceRange& loc);

#define KESTO_GEN_OPERATOR(Op)                                                                                         \
    inline Code& gen##Op(Code& out, const Type& type, const SourceRange& loc) {                                        \
        return genOperator(out, CmdOperation::Op, type, CmdArgs(), loc);                                               \
    }
KESTO_GEN_OPERATOR(Add)
KESTO_GEN_OPERATOR(Sub)
KESTO_GEN_OPERATOR(Mul)
KESTO_GEN_OPERATOR(Div)
KESTO_GEN_OPERATOR(Mod)
KESTO_GEN_OPERATOR(Or)
KESTO_GEN_OPERATOR(Xor)
KESTO_GEN_OPERATOR(And)
KESTO_GEN_OPERATOR(Expt)
KESTO_GEN_OPERATOR(Atan2)
KESTO_GEN_OPERATOR(Eq)
KESTO_GEN_OPERATOR(Ne)
KESTO_GEN_OPERATOR(Lt)
KESTO_GEN_OPERATOR(Gt)
KESTO_GEN_OPERATOR(Le)
KESTO_GEN_OPERATOR(Ge)
KESTO_GEN_OPERATOR(Neg)
KESTO_GEN_OPERATOR(Abs)
KESTO_GEN_OPERATOR(Sqrt)
KESTO_GEN_OPERATOR(Ln)
KESTO_GEN_OPERATOR(Log)
KESTO_GEN_OPERATOR(Exp)
KESTO_GEN_OPERATOR(Sin)
KESTO_GEN_OPERATOR(Cos)
KESTO_GEN_OPERATOR(Tan)
KESTO_GEN_OPERATOR(Asin)
KESTO_GEN_OPERATOR(Acos)
KESTO_GEN_OPERATOR(Atan)
KESTO_GEN_OPERATOR(Round)
KESTO_GEN_OPERATOR(Inv)
KESTO_GEN_OPERATOR(BcdEncode)
KESTO_GEN_OPERATOR(BcdDecode)
#undef KESTO_GEN_OPERATOR

// The smallest or largest of count values of the type.
inline Code& genMin(Code& out, const Type& type, uint64_t count, const SourceRange& loc) {
    return genOperator(out, CmdOperation::Min, type, CmdArgs{static_cast<int64_t>(count)}, loc);
}
inline Code& genMax(Code& out, const Type& type, uint64_t count, const SourceRange& loc) {
    return genOperator(out, CmdOperation::Max, type, CmdArgs{static_cast<int64_t>(count)}, loc);
}

} // namespace KwKesto
