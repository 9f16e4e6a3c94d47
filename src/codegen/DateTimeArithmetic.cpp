// The typing rules of + - * / over the kind sets of dates and times, and
// their three shapes of code: the common type's operator, the nanosecond
// counts as LINT, and a duration scaled through LREAL. The casts of the
// operands in the scaled shapes carry no location; the operator, the
// implicit conversions and the final rounding carry the expression's.
#include "codegen/DateTimeArithmetic.h"

#include "base/ExceptionKesto.h"
#include "codegen/CmdFactory.h"
#include "codegen/CodeSupport.h"
#include "codegen/Conversions.h"
#include "codegen/Messages.h"
#include "codegen/Operators.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

constexpr uint64_t kindsDuration = kindBit(kindTime) | kindBit(kindLtime);
// DT, LDT, TOD, LTOD: the points a duration can be added to.
constexpr uint64_t kindsPoint = kindBit(kindDt) | kindBit(kindLdt) | kindBit(kindTod) | kindBit(kindLtod);
constexpr uint64_t kindsShortPoint = kindBit(kindDt) | kindBit(kindTod) | kindBit(kindDate);
constexpr uint64_t kindsLongPoint = kindBit(kindLdt) | kindBit(kindLtod) | kindBit(kindLdate);
// USINT .. LREAL (not the literal kinds), and the durations.
constexpr uint64_t kindsFactor =
    (kindsNumeric & ~(kindBit(kindIntegerLiteral) | kindBit(kindRealLiteral))) | kindsDuration;
constexpr uint64_t kindsRealFactor = kindBit(kindReal) | kindBit(kindLreal);

bool isIn(uint64_t kinds, const Type& type) { return kindIn(kinds, type.kind()); }

bool hasDateTime(const Type& a, const Type& b) { return isIn(kindsDateTime, a) || isIn(kindsDateTime, b); }

[[noreturn]] void failNotOverloaded(const char* operation, const Type& first, const Type& second) {
    semanticAssert(0, msgOperationNotOverloadedForTypes, operation, first.name().c_str(), second.name().c_str());
    __builtin_unreachable();
}

// + and * look at the operands ordered by kind: low the smaller kind, high
// the other (b on equal kinds); both messages name low first.
struct ByKind {
    ByKind(Type& a, Type& b) : low(a.kind() > b.kind() ? b : a), high(a.kind() > b.kind() ? a : b) {}
    Type& low;
    Type& high;
};

// The common type's operator on both operands converted to it.
Code& genCommon(Code& out, CmdOperation op, Type& r, Type& a, Type& b, const Code& codeA, const Code& codeB,
                const SourceRange& loc) {
    Code toA, toB, operation;
    genImplicitConversion(toA, a, r, loc);
    genImplicitConversion(toB, b, r, loc);
    genOperator(operation, op, r, CmdArgs(), loc);
    out = joinCodes({codeA, toA, codeB, toB, operation});
    return out;
}

// The duration's count and the factor as LINT: a LINT operation.
Code& genScaledByInteger(Code& out, CmdOperation op, const Code& duration, Type& factor, const Code& factorCode,
                         const SourceRange& loc) {
    Code toLint, operation;
    genCast(toLint, factor, *lintType, SourceRange());
    genOperator(operation, op, *lintType, CmdArgs(), loc);
    out = joinCodes({duration, factorCode, toLint, operation});
    return out;
}

// The duration's count and the factor as LREAL, the result rounded back.
Code& genScaledByReal(Code& out, CmdOperation op, const Code& duration, Type& factor, const Code& factorCode,
                      const SourceRange& loc) {
    Code countToLreal, factorToLreal, operation, toLint;
    genCast(countToLreal, *lintType, *lrealType, SourceRange());
    genCast(factorToLreal, factor, *lrealType, SourceRange());
    genOperator(operation, op, *lrealType, CmdArgs(), loc);
    genCast(toLint, *lrealType, *lintType, loc);
    out = joinCodes({duration, countToLreal, factorCode, factorToLreal, operation, toLint});
    return out;
}

// A scaled duration: the duration's code runs first, whichever side it is on.
Code& genScaled(Code& out, CmdOperation op, const Code& duration, Type& factor, const Code& factorCode,
                const SourceRange& loc) {
    if (isIn(kindsRealFactor, factor))
        return genScaledByReal(out, op, duration, factor, factorCode, loc);
    return genScaledByInteger(out, op, duration, factor, factorCode, loc);
}

// + and -: date and time results add or subtract the counts as they are.
Code& genAddSub(Code& out, CmdOperation op, Type& r, Type& a, Type& b, const Code& codeA, const Code& codeB,
                const SourceRange& loc) {
    if (!isIn(kindsDateTime, r))
        return genCommon(out, op, r, a, b, codeA, codeB, loc);
    Code operation;
    genOperator(operation, op, *lintType, CmdArgs(), loc);
    out = joinCodes({codeA, codeB, operation});
    return out;
}

} // namespace

Type* addResultType(Type& a, Type& b) {
    if (!hasDateTime(a, b))
        return commonTypeOrFail(&a, &b);
    const ByKind o(a, b);
    if (isIn(kindsDuration, o.low) && isIn(kindsDuration | kindsPoint, o.high))
        return &o.high;
    failNotOverloaded("add", o.low, o.high);
}

Type* subResultType(Type& a, Type& b) {
    if (!hasDateTime(a, b))
        return commonTypeOrFail(&a, &b);
    if (Type* common = commonType(&a, &b)) {
        if (isIn(kindsShortPoint, *common))
            return timeType;
        if (isIn(kindsLongPoint, *common))
            return ltimeType;
    }
    if (isIn(kindsDuration, b) && isIn(kindsDuration | kindsPoint, a))
        return &a;
    failNotOverloaded("sub", a, b);
}

Type* mulResultType(Type& a, Type& b) {
    if (!hasDateTime(a, b))
        return commonTypeOrFail(&a, &b);
    const ByKind o(a, b);
    if (isIn(kindsFactor, o.low) && isIn(kindsDuration, o.high))
        return &o.high;
    failNotOverloaded("mul", o.low, o.high);
}

Type* divResultType(Type& a, Type& b) {
    if (!hasDateTime(a, b))
        return commonTypeOrFail(&a, &b);
    if (isIn(kindsDuration, a) && isIn(kindsFactor, b))
        return &a;
    failNotOverloaded("div", a, b);
}

Code& genTypedAdd(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc) {
    return genAddSub(out, CmdOperation::Add, *addResultType(a, b), a, b, codeA, codeB, loc);
}

Code& genTypedSub(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc) {
    return genAddSub(out, CmdOperation::Sub, *subResultType(a, b), a, b, codeA, codeB, loc);
}

Code& genTypedMul(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc) {
    Type& r = *mulResultType(a, b);
    if (isIn(kindsDuration, a))
        return genScaled(out, CmdOperation::Mul, codeA, b, codeB, loc);
    if (isIn(kindsDuration, b))
        return genScaled(out, CmdOperation::Mul, codeB, a, codeA, loc);
    return genCommon(out, CmdOperation::Mul, r, a, b, codeA, codeB, loc);
}

Code& genTypedDiv(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc) {
    Type& r = *divResultType(a, b);
    if (isIn(kindsDuration, a))
        return genScaled(out, CmdOperation::Div, codeA, b, codeB, loc);
    return genCommon(out, CmdOperation::Div, r, a, b, codeA, codeB, loc);
}

} // namespace KwKesto
