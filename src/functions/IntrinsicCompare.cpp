// Typing and code of the comparisons and the one-argument functions.
#include "functions/IntrinsicCompare.h"

#include "codegen/Emitters.h"
#include "model/Type.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

Type* FunctionIntrinsicCmpBinary::resultType(AParamList&) { return boolType; }

Code FunctionIntrinsicCmpBinary::compileCall(AParamList& call, const SourceRange& where) {
    checkCall(call);
    Type* c = commonTypeOrFail(&typeOfArgument(call, 0), &typeOfArgument(call, 1));
    // Two pointers meet in a pointer type; their words are addresses and
    // are compared as such, with the LINT overload and no conversion.
    const bool pointers = c->isPointer();
    Type* t = pointers ? addrType : c;
    checkOverloaded(*t);
    Code code;
    for (uint32_t i = 0; i < 2; ++i)
        code = joinCode(code, pointers ? argumentCode(call, i) : convertedArgument(call, i, *t, where));
    return joinCode(code, overloadCode(*t, where));
}

Type* FunctionIntrinsicArithUnary::resultType(AParamList& call) { return checkedOwnType(call); }

Code FunctionIntrinsicArithUnary::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    return joinCode(argumentCode(call, 0), overloadCode(*t, where));
}

} // namespace KwKesto
