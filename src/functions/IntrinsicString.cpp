// Typing and code of the string functions. A string value on the stack is
// 255 character words and a length word on top (S words in all).
#include "functions/IntrinsicString.h"

#include "base/ExceptionKesto.h"
#include "codegen/CmdFactory.h"
#include "codegen/Emitters.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

// The kinds a position or count may have: the integers and the durations
// (which then fail in their cast to an address).
constexpr uint64_t countKinds = kindsInteger | kindBit(kindTime) | kindBit(kindLtime);

Code addressConstant(int64_t value, const SourceRange& where) {
    Code out;
    return genConstInteger(out, value, *addrType, where);
}

} // namespace

Type* FunctionIntrinsicLen::resultType(AParamList& call) {
    checkCall(call);
    return integerLiteralType;
}

// Any argument that is not a STRING is converted to WSTRING. resultType is called only for its
// check of the call; its result is dropped.
Code FunctionIntrinsicLen::compileCall(AParamList& call, const SourceRange& where) {
    resultType(call);
    Type* target = typeOfArgument(call, 0).isString() ? static_cast<Type*>(stringType) : wstringType;
    Code len;
    genLen(len, where);
    return joinCode(convertedArgument(call, 0, *target, where), len);
}

// The first argument must already be a STRING or WSTRING: unlike in concat, implicit conversion
// opens no way in for other types.
Type* FunctionIntrinsicPiece::resultType(AParamList& call) {
    checkCall(call);
    Type& first = typeOfArgument(call, 0);
    semanticAssert(first.isString() || first.isWstring(), msgFirstParameterString);
    return first.isString() ? static_cast<Type*>(stringType) : wstringType;
}

void FunctionIntrinsicPiece::checkCounts(AParamList& call) const {
    // Argument 0 is the string, so the walk starts at 1.
    for (uint32_t i = 1; i < call.nonformalCount(); ++i) {
        Type& type = typeOfArgument(call, i);
        if (!kindIn(countKinds, type.kind()))
            semanticAssert(0, msgExpectedInteger, type.name().c_str());
    }
}

Code FunctionIntrinsicPiece::countValue(AParamList& call, uint32_t i, const SourceRange& where) const {
    Code cast;
    genCast(cast, typeOfArgument(call, i), *addrType, where);
    return joinCode(argumentCode(call, i), cast);
}

Code FunctionIntrinsicMid::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    checkCounts(call);
    Code value = convertedArgument(call, 0, *t, where);
    Code position = countValue(call, 1, where);
    Code count = countValue(call, 2, where);
    Code mid;
    genMid(mid, where);
    return joinCodes({value, position, count, mid});
}

Code FunctionIntrinsicLeft::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    checkCounts(call);
    Code value = convertedArgument(call, 0, *t, where);
    Code count = countValue(call, 1, where);
    Code mid;
    genMid(mid, where);
    // The constant 1 stands where mid has its position argument: left(s, 3) takes characters 1 to
    // 3.
    return joinCodes({value, addressConstant(1, where), count, mid});
}

Code FunctionIntrinsicRight::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    checkCounts(call);
    const int64_t s = static_cast<int64_t>(t->size());
    // The count is computed before the string, so that it waits below while the position is worked
    // out above.
    Code count = countValue(call, 1, where);
    Code value = convertedArgument(call, 0, *t, where);
    // [n][s] -> [n][s][len(s) + 1 - n][n] -> [n][r] -> [r]
    Code dup, len, add, copyCount, sub, copyCount2, mid, moveDown, drop;
    genDup(dup, *t, where);
    genLen(len, where);
    genAdd(add, *addrType, where);
    // With n under the S string words and len(s) + 1 on top, n lies S + 2 words below the stack
    // end. The subtraction turns two words into one again, so the second copy uses the same
    // offset. For a length of 5 and n = 2 the position is 5 + 1 - 2 = 4, and mid takes characters
    // 4 and 5.
    genCopy(copyCount, -(s + 2), 1, where);
    genSub(sub, *addrType, where);
    genCopy(copyCount2, -(s + 2), 1, where);
    genMid(mid, where);
    // mid leaves its result above the old n. Moving the S words down by one overwrites n, and the
    // drop removes the word left over on top.
    genCopyTo(moveDown, -s, -(s + 1), static_cast<uint64_t>(s), where);
    genSpAdd(drop, -1, where);
    return joinCodes({count, value, dup, len, addressConstant(1, where), add, copyCount, sub, copyCount2, mid,
                      moveDown, drop});
}

Type* FunctionIntrinsicConcat::resultType(AParamList& call) {
    checkNonformal(call);
    const uint32_t n = call.nonformalCount();
    // The first argument alone picks the kind. STRING is tried first, so a value convertible to
    // both gives a STRING, and the others are then held to STRING too.
    if (isImplicitlyConvertible(&typeOfArgument(call, 0), stringType)) {
        for (uint32_t i = 1; i < n; ++i)
            semanticAssert(isImplicitlyConvertible(&typeOfArgument(call, i), stringType), msgAllString);
        return stringType;
    }
    semanticAssert(isImplicitlyConvertible(&typeOfArgument(call, 0), wstringType), msgStringOrWstring);
    for (uint32_t i = 1; i < n; ++i)
        semanticAssert(isImplicitlyConvertible(&typeOfArgument(call, i), wstringType), msgAllWstring);
    return wstringType;
}

Code FunctionIntrinsicConcat::compileCall(AParamList& call, const SourceRange& where) {
    Type* t = resultType(call);
    const uint32_t n = call.nonformalCount();
    Code code;
    for (uint32_t i = 0; i < n; ++i)
        code = joinCode(code, convertedArgument(call, i, *t, where));
    Code concat;
    // After conversion the values lie as n blocks of equal size, the first argument deepest, and n
    // tells the instruction how many to join.
    genConcat(concat, n, where);
    return joinCode(code, concat);
}

} // namespace KwKesto
