// Code of print and tostring.
#include "functions/IntrinsicText.h"

#include "codegen/Emitters.h"
#include "model/Type.h"
#include "model/TypeSystem.h"

namespace KwKesto {

Code FunctionIntrinsicTextOf::textPieces(AParamList& call, const SourceRange& where) const {
    Code code;
    for (uint32_t i = 0; i < call.nonformalCount(); ++i) {
        Type& type = typeOfArgument(call, i);
        // The overload is sought for the predefined string type, so a STRING of any capacity finds
        // the same one; other types are looked up as they are.
        Type* t = type.isString() ? stringType : type.isWstring() ? static_cast<Type*>(wstringType) : &type;
        checkOverloaded(*t);
        code = joinCodes({code, convertedArgument(call, i, *t, where), overloadCode(*t, where)});
    }
    return code;
}

Type* FunctionIntrinsicPrint::resultType(AParamList&) { return voidType; }

Code FunctionIntrinsicPrint::compileCall(AParamList& call, const SourceRange& where) {
    return textPieces(call, where);
}

Type* FunctionIntrinsicToString::resultType(AParamList&) { return stringType; }

Code FunctionIntrinsicToString::compileCall(AParamList& call, const SourceRange& where) {
    Code empty, concat;
    genStringLiteral(empty, {}, *stringType, where);
    Code pieces = textPieces(call, where);
    // The leading literal counts as one more operand: tostring(a, b) joins three strings, and
    // tostring() still has one. Each piece must therefore leave exactly one STRING on the stack.
    genConcat(concat, call.nonformalCount() + 1, where);
    return joinCodes({empty, pieces, concat});
}

} // namespace KwKesto
