// Typing and code of the selection functions. Arguments are counted from 0
// here: argument 0 is the selector of sel and mux and the first value of
// min, max and limit.
#include "functions/IntrinsicSelection.h"

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

// The common type of arguments first .. n - 1, folded left to right.
Type* commonOfArguments(const AParamList& call, uint32_t first) {
    Type* t = &argumentType(*call.nonformal(first));
    for (uint32_t i = first + 1; i < call.nonformalCount(); ++i)
        t = commonTypeOrFail(t, &argumentType(*call.nonformal(i)));
    return t;
}

// The kinds a mux selector may have: the integers and the durations.
constexpr uint64_t selectorKinds = kindsInteger | kindBit(kindTime) | kindBit(kindLtime);

// The values of arguments first .. n - 1, each converted to the type.
Code convertedArguments(const AParamList& call, uint32_t first, Type& to, const SourceRange& where) {
    Code code;
    for (uint32_t i = first; i < call.nonformalCount(); ++i)
        code = joinCode(code, convertedArgument(call, i, to, where));
    return code;
}

} // namespace

Type* FunctionIntrinsicSel::resultType(AParamList& call) {
    checkCall(call);
    return commonTypeOrFail(&typeOfArgument(call, 1), &typeOfArgument(call, 2));
}

Code FunctionIntrinsicSel::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    Code values = convertedArguments(call, 1, *t, where);
    Code selector = convertedArgument(call, 0, *boolType, where);
    Code index, mux;
    genCast(index, *boolType, *addrType, where);
    genMux(mux, *t, 2, where);
    return joinCodes({values, selector, index, mux});
}

Type* FunctionIntrinsicMux::resultType(AParamList& call) {
    checkCall(call);
    semanticAssert(call.nonformalCount() >= 2, msgAtLeastTwo, static_cast<int>(call.nonformalCount()));
    return commonOfArguments(call, 1);
}

Code FunctionIntrinsicMux::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    const uint32_t n = call.nonformalCount();
    Code values = convertedArguments(call, 1, *t, where);
    Type& selectorType = typeOfArgument(call, 0);
    if (!kindIn(selectorKinds, selectorType.kind()))
        semanticAssert(0, msgSelectorType, selectorType.name().c_str());
    Code index, check, mux;
    genCast(index, selectorType, *addrType, where);
    genAssertRange(check, 0, n - 2, *addrType, where);
    genMux(mux, *t, n - 1, where);
    return joinCodes({values, argumentCode(call, 0), index, check, mux});
}

Type* FunctionIntrinsicExtreme::resultType(AParamList& call) {
    checkNonformal(call);
    return commonOfArguments(call, 0);
}

Code FunctionIntrinsicExtreme::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    Code values = convertedArguments(call, 0, *t, where);
    Code select;
    genOperator(select, operation_, *t, CmdArgs{call.nonformalCount()}, where);
    return joinCode(values, select);
}

Type* FunctionIntrinsicLimit::resultType(AParamList& call) {
    checkCall(call);
    return &typeOfArgument(call, 0);
}

Code FunctionIntrinsicLimit::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    Code low = convertedArgument(call, 1, *t, where);
    Code max;
    genMax(max, *t, 2, where);
    Code high = convertedArgument(call, 2, *t, where);
    Code min;
    genMin(min, *t, 2, where);
    return joinCodes({argumentCode(call, 0), low, max, high, min});
}

} // namespace KwKesto
