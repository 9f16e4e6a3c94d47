// Float constants take their operand by the value type of the kind's row in
// the table of elementary types, so each kind gets the conversion of its
// width and signedness.
#include "codegen/Constants.h"

#include <type_traits>

#include "base/ExceptionKesto.h"
#include "codegen/Messages.h"
#include "model/TypeString.h"
#include "model/TypeSystem.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Memory.h"
#include "vm/cmd/Numeric.h"

namespace KwKesto {

namespace {

// Out-of-range values give the most negative value of the intermediate
// integer (32-bit up to DINT, 64-bit beyond), never undefined behaviour.
template <class E>
typename E::value floatOperand(double v) {
    using V = typename E::value;
    if constexpr (E::kind == kindBool)
        return v != 0.0;
    else if constexpr (std::is_floating_point_v<V>)
        return static_cast<V>(v);
    else if constexpr (sizeof(V) <= 2 || std::is_same_v<V, int32_t>)
        return static_cast<V>(truncOrMin<int32_t>(v));
    else if constexpr (std::is_same_v<V, uint64_t>)
        return truncModulo64(v);
    else
        return static_cast<V>(truncOrMin<int64_t>(v));
}

Cmd* newFloatConstantOfKind(uint32_t kind, double value) {
    switch (kind) {
#define KESTO_TYPE(Suffix, Kind, Value, Stack) \
    case Kind:                                 \
        return new CmdConst##Suffix(floatOperand<elem::Suffix>(value));
#include "vm/cmd/ElementaryTypes.def"
#undef KESTO_TYPE
    default:
        return nullptr;
    }
}

} // namespace

Code& genConstFloat(Code& out, double value, const Type& type, const SourceRange& loc) {
    Cmd* cmd = newFloatConstantOfKind(type.kind(), value);
    semanticAssert(cmd != nullptr, msgNoFloatConstant);
    return genItem(out, cmd, loc);
}

Code& genStringLiteral(Code& out, const std::vector<uint16_t>& chars, Type& type, const SourceRange& loc) {
    const int64_t capacity = type.isWstring() ? type.asWstring()->capacity() : type.asString()->capacity();
    const int64_t count = static_cast<int64_t>(chars.size());
    Code value;
    for (uint16_t c : chars) {
        Code one;
        value = joinCode(value, genConstInteger(one, c, *uintType, loc));
    }
    Code reserve, length;
    if (capacity > count)
        genSpAdd(reserve, capacity - count, loc);
    genConstInteger(length, count, *addrType, loc);
    out = joinCode(joinCode(value, reserve), length);
    return out;
}

Code& genConstLabel(Code& out, Label* label, const SourceRange& loc) {
    semanticAssert(label != nullptr, msgUndefinedLabel);
    return genItem(out, new CmdConstLabel(label), loc);
}

} // namespace KwKesto
