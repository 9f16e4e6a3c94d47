// Overload lookup and the argument checks shared by the standard functions.
#include "functions/FunctionIntrinsic.h"

#include "base/ExceptionKesto.h"
#include "codegen/CodeSupport.h"
#include "codegen/Conversions.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

Type* intrinsicType(uint32_t kind) {
    switch (kind) {
    case kindIntegerLiteral:
        return integerLiteralType;
    case kindRealLiteral:
        return realLiteralType;
    case kindString:
        return stringType;
    case kindWstring:
        return wstringType;
    case kindVoid:
        return voidType;
    default:
        return predefinedTypeOfKind(kind);
    }
}

// Argument i must exist, as nonformal returns null past the last one and the result is
// dereferenced unchecked. Where parameterCount_ is -1, checkCount doesn't ensure this, so the
// caller has to keep i below nonformalCount.
Code convertedArgument(const AParamList& call, uint32_t i, Type& to, const SourceRange& where) {
    const AParamList::Param& arg = *call.nonformal(i);
    Code conversion;
    genImplicitConversion(conversion, argumentType(arg), to, where);
    return joinCode(arg.value, conversion);
}

// Null leaves the failure to the callers, which report it with different texts.
const IntrinsicOverload* FunctionIntrinsic::find(Type& type) const {
    for (const IntrinsicOverload& overload : *overloads_)
        if (typeEquals(intrinsicType(overload.kind), &type))
            return &overload;
    return nullptr;
}

Code FunctionIntrinsic::overloadCode(Type& type, const SourceRange& where) const {
    const IntrinsicOverload* overload = find(type);
    // Relies on semanticAssert not returning when its condition is 0, because overload is
    // dereferenced right after.
    if (!overload)
        semanticAssert(0, msgNotOverloaded, name.c_str(), type.name().c_str());
    Code code = copyCode(overload->code);
    code.setLocation(where);
    return code;
}

void FunctionIntrinsic::checkOverloaded(Type& type) const {
    if (!find(type))
        semanticAssert(0, msgNotOverloadedCheck, name.c_str(), type.name().c_str());
}

// Under checkCall this refuses an empty call before the count is looked at, even when any number
// of arguments is allowed.
void FunctionIntrinsic::checkNonformal(const AParamList& call) const {
    semanticAssert(call.mode() == AParamList::modeNonformal, msgMustBeNonformal, name.c_str());
}

void FunctionIntrinsic::checkCount(const AParamList& call) const {
    // The sign is tested first, since -1 cast to unsigned would demand 4294967295 arguments.
    semanticAssert(parameterCount_ < 0 || call.nonformalCount() == static_cast<uint32_t>(parameterCount_),
                   msgParameterCount, static_cast<int>(call.nonformalCount()), parameterCount_);
}

// checkCall has to come first: a positional list holds at least one argument, so argument 0 can
// then be read. An argument without a type counts as "<void>" and needs an overload for that.
Type* FunctionIntrinsic::checkedOwnType(const AParamList& call) const {
    checkCall(call);
    Type& t = typeOfArgument(call, 0);
    checkOverloaded(t);
    return &t;
}

} // namespace KwKesto
