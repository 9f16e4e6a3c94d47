// Typing and code of the arithmetic and shift functions. The conversions
// and the overload copies carry the call's range, so a division by zero is
// reported at the call that divided.
#include "functions/IntrinsicArith.h"

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "functions/Messages.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

Type* FunctionIntrinsicArith::commonTypeOfArguments(AParamList& call) const {
    checkCall(call);
    Type* t = call.nonformal(0)->type;
    semanticAssert(t != nullptr, msgNoCommonType);
    for (uint32_t i = 1; i < call.nonformalCount(); ++i)
        t = commonTypeOrFail(t, &typeOfArgument(call, i));
    return t;
}

Type* FunctionIntrinsicArith::resultType(AParamList& call) { return commonTypeOfArguments(call); }

Code FunctionIntrinsicArith::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    Code code;
    for (uint32_t i = 0; i < call.nonformalCount(); ++i) {
        code = joinCode(code, convertedArgument(call, i, *t, where));
        if (i > 0)
            code = joinCode(code, overloadCode(*t, where));
    }
    return code;
}

Type* FunctionIntrinsicArithVariadic::resultType(AParamList& call) {
    Type* t = commonTypeOfArguments(call);
    checkOverloaded(*t);
    return t;
}

Type* FunctionIntrinsicBitshift::resultType(AParamList& call) { return checkedOwnType(call); }

Code FunctionIntrinsicBitshift::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    Code distance;
    genCast(distance, typeOfArgument(call, 1), *intType, where);
    return joinCodes({argumentCode(call, 0), argumentCode(call, 1), distance, overloadCode(*t, where)});
}

} // namespace KwKesto
