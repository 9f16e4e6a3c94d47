// The conversion families. Their conversions carry no range of their own;
// the overload copies carry the call's.
#include "functions/IntrinsicConversion.h"

#include "codegen/Emitters.h"
#include "model/Type.h"

namespace KwKesto {

namespace {

const SourceRange noRange;

} // namespace

// from_ stays null when the row's source kind is kindVoid, so only rows that name a source may use
// the classes that dereference it.
FunctionIntrinsicConversion::FunctionIntrinsicConversion(const IntrinsicEntry& entry)
    : FunctionIntrinsic(entry), from_(entry.fromKind == kindVoid ? nullptr : intrinsicType(entry.fromKind)),
      to_(intrinsicType(entry.toKind)) {}

Code FunctionIntrinsicCastTo::compileCall(AParamList& call, const SourceRange&) {
    checkCall(call);
    Code cast;
    // Built before the argument's code but joined after it, so at run time the value is on the
    // stack when the cast runs.
    genCast(cast, typeOfArgument(call, 0), *to_, noRange);
    return joinCode(argumentCode(call, 0), cast);
}

Code FunctionIntrinsicCastFromTo::compileCall(AParamList& call, const SourceRange&) {
    checkCall(call);
    Code cast;
    // Starts from from_, not the argument's own type, because convertedArgument has already
    // brought the value there.
    genCast(cast, *from_, *to_, noRange);
    return joinCode(convertedArgument(call, 0, *from_, noRange), cast);
}

Code FunctionIntrinsicFromOverload::compileCall(AParamList& call, const SourceRange& where) {
    checkCall(call);
    // The row fixes the source type, so the target alone picks the overload.
    return joinCode(convertedArgument(call, 0, *from_, noRange), overloadCode(*to_, where));
}

Code FunctionIntrinsicByArgument::compileCall(AParamList& call, const SourceRange& where) {
    checkCall(call);
    // Here the argument's type picks the overload; to_ only types the call.
    return joinCode(argumentCode(call, 0), overloadCode(typeOfArgument(call, 0), where));
}

} // namespace KwKesto
