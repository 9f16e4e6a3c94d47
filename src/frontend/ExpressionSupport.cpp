// The expression, literal, call and statement building blocks both
// translators use; every function here works on translated results only.
#include "frontend/ExpressionSupport.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/ClassSupport.h"
#include "frontend/Literals.h"
#include "frontend/Messages.h"
#include "frontend/SourceText.h"
#include "frontend/TranslatorHelpers.h"
#include "functions/FunctionNative.h"
#include "functions/FunctionUser.h"
#include "model/Memory.h"
#include "model/Namespace.h"
#include "model/Pool.h"
#include "model/TypeArray.h"
#include "model/TypeClass.h"
#include "model/TypeEnum.h"
#include "model/TypePointer.h"
#include "model/TypeRelations.h"
#include "model/TypeScif.h"
#include "model/TypeString.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

// The result type follows from the pair of operand types, and the emitter gets both operand codes
// to arrange itself, so no common type is sought. The result carries no address and cannot be
// assigned to or referenced.
ValueResult combineTyped(const BinaryOperator& op, ValueResult& left, ValueResult& right, const SourceRange& range) {
    Type& a = *left.type;
    Type& b = *right.type;
    Type* type = nullptr;
    Code code;
    switch (op.operation) {
    case CmdOperation::Add:
        type = addResultType(a, b);
        genTypedAdd(code, a, b, left.code, right.code, range);
        break;
    case CmdOperation::Sub:
        type = subResultType(a, b);
        genTypedSub(code, a, b, left.code, right.code, range);
        break;
    case CmdOperation::Mul:
        type = mulResultType(a, b);
        genTypedMul(code, a, b, left.code, right.code, range);
        break;
    // Every operation other than Add, Sub and Mul lands here and divides, so only the four
    // arithmetic operators may be routed to this function.
    default:
        type = divResultType(a, b);
        genTypedDiv(code, a, b, left.code, right.code, range);
        break;
    }
    return ValueResult{type, code, Code()};
}

// The base decides the type: the exponent is cast to it and the result keeps it, so an LREAL base
// with a DINT exponent computes in LREAL. The cast acts on the top of the stack and must therefore
// follow the exponent's code.
ValueResult combinePower(const BinaryOperator&, ValueResult& left, ValueResult& right, const SourceRange& range) {
    Code cast, power;
    genCast(cast, *right.type, *left.type, range);
    genExpt(power, *left.type, range);
    return ValueResult{left.type, joinCodes({left.code, right.code, cast, power}), Code()};
}

ValueResult combineOperands(const BinaryOperator& op, ValueResult& left, ValueResult& right, const SourceRange& range) {
    // An operator's own function takes over before a common type is sought, so it can accept pairs
    // of types that have none.
    if (op.combine)
        return op.combine(op, left, right, range);
    Type* common = commonTypeOrFail(left.type, right.type);
    Code leftConversion, rightConversion, operation;
    genImplicitConversion(leftConversion, *left.type, *common, range);
    genImplicitConversion(rightConversion, *right.type, *common, range);
    genOperator(operation, op.operation, *common, CmdArgs(), range);
    // Each conversion directly follows its operand, while that operand is on top of the stack. A
    // comparison works in the common type but yields BOOL: with LREAL as common type, a sum is
    // LREAL and a less-than is BOOL.
    return ValueResult{op.comparison ? boolType : common,
                       joinCodes({left.code, leftConversion, right.code, rightConversion, operation}), Code()};
}

// The first row with the production wins. The result refers into the caller's table, which must
// outlive it.
const BinaryOperator& operatorOf(std::span<const BinaryOperator> operators, uint32_t production) {
    auto row = std::find_if(operators.begin(), operators.end(),
                            [&](const BinaryOperator& op) { return op.production == production; });
    // A missing row means that the table and the grammar disagree, which no source text can
    // repair, so this aborts instead of raising a compile error.
    if (row == operators.end())
        std::abort();
    return *row;
}

// Address and constant are dropped even when neither flag is set, so the operand is a mere value
// afterwards and can no longer be assigned to or referenced. If both flags are set, only the minus
// is applied.
void applyUnary(ValueResult& operand, bool minus, bool inversion, const SourceRange& range) {
    operand.address = Code();
    operand.constant = nullptr;
    if (!minus && !inversion)
        return;
    Code operation;
    if (minus)
        genNeg(operation, *operand.type, range);
    else
        genInv(operation, *operand.type, range);
    operand.code = joinCode(operand.code, operation);
}

// The reference's value is the operand's address code, so the operand itself is not loaded.
// Constants are refused because a pointer would open a way to write them.
ValueResult referenceTo(Pool& pool, const ValueResult& operand) {
    semanticAssert(!operand.address.empty(), msgInvalidLocation);
    // The condition stands outside the assertion because the name is an argument, evaluated even
    // when the assertion holds; a null constant would be dereferenced. The same form recurs below.
    if (operand.constant)
        semanticAssert(false, msgConstantReference, operand.constant->name().c_str());
    return ValueResult{pool.add(new TypePointer(operand.type)), operand.address, Code()};
}

ValueResult namedValue(Scope<Variable>* variables, Scope<Type>* types, const std::string& name,
                       const SourceRange& range) {
    ProgramObject* object = lookupValueName(variables, types, name);
    Variable* variable = object->asVariable();
    // The constant is recorded only for a variable flagged varConstant. Assignments, references
    // and output arguments look at this field to refuse writing.
    return ValueResult{object->type(), object->valueCode(range), object->addressCode(),
                       variable && (variable->flags() & varConstant) ? variable : nullptr};
}

ValueResult enumValue(Scope<Type>* types, const std::string& typeName, const std::string& valueName,
                      const SourceRange& range) {
    TypeEnum* type = lookupOrFail(types, typeName)->asEnum();
    EnumValue* value = type->findValue(valueName);
    return ValueResult{type, value->valueCode(range), Code()};
}

// The result has both a value and an address, so members can be reached from the address without
// loading the whole object. A null class means that the code is outside any method.
ValueResult thisValue(Type* methodClass) {
    semanticAssert(methodClass != nullptr, msgThisOutsideMethod);
    Code address = thisAddressCode();
    Code load;
    genLd(load, *methodClass, SourceRange());
    return ValueResult{methodClass, joinCode(address, load), address};
}

ValueResult dereferenced(const ValueResult& pointer) {
    Type* pointee = pointer.type->asPointer()->pointee();
    semanticAssert(pointee != nullptr, msgDereferenceNull);
    Code check, load;
    genCheckNonNull(check, SourceRange());
    // The null check belongs to the address, not only to the load, so a store through the pointer,
    // which uses the address alone, is checked too.
    Code address = joinCode(pointer.code, check);
    genLd(load, *pointee, SourceRange());
    return ValueResult{pointee, joinCode(address, load), address};
}

namespace {

// The element or member at the offset code from the base's address; it is
// constant where the base is.
ValueResult partOf(const ValueResult& base, Type* type, const Code& offset, const SourceRange& range) {
    // A call result, for one, has no address and so no part that could be selected.
    semanticAssert(!base.address.empty(), msgInvalidLocation);
    Code add, load;
    genAdd(add, *addrType, range);
    // The offset code must leave one address-sized number on the stack. The base's own code is not
    // used, so one element is reached without loading the whole array or structure.
    Code address = joinCodes({base.address, offset, add});
    genLd(load, *type, range);
    return ValueResult{type, joinCode(address, load), address, base.constant};
}

} // namespace

ValueResult memberOf(const ValueResult& structure, const std::string& name, Type* accessContext,
                     const SourceRange& range) {
    TypeScif* scif = structure.type->asScif();
    Type* type = scif->memberTypeOrFail(name);
    semanticAssert(type != nullptr, msgInterfaceMember, name.c_str(), scif->keyword().c_str());
    // Existence is settled before visibility, so an unknown name is reported as unknown and not as
    // hidden.
    scif->checkAccess(name, accessContext);
    Code offset;
    genConstInteger(offset, wordsOperand(scif->memberOffsetByName(name)), *addrType, range);
    return partOf(structure, type, offset, range);
}

// The linear index must already count from zero and be range-checked, as subscriptStep leaves it;
// nothing is checked here. With a size operand of 2, index 4 gives the offset 8.
ValueResult elementOf(const ValueResult& array, const Code& linearIndex, const SourceRange& range) {
    Type* element = array.type->asArray()->element();
    Code size, scale;
    genConstInteger(size, wordsOperand(element->size()), *addrType, range);
    genMul(scale, *addrType, range);
    return partOf(array, element, joinCodes({linearIndex, size, scale}), range);
}

// The index is brought to the address type because the range check and the arithmetic of
// subscriptStep work in that type.
Code subscriptIndex(const ValueResult& subscript, const SourceRange& range) {
    Code conversion;
    genImplicitConversion(conversion, *subscript.type, *addrType, range);
    return joinCode(subscript.code, conversion);
}

// Folds one more subscript into the linear index: before * length + (index - lower bound). For
// bounds 1..3 and 0..4, the subscripts 2 and 3 give 2 - 1 = 1, then 1 * 5 + 3 = 8. Call it for the
// dimensions in order from 0, passing each result as the next before; dimension 0 ignores before.
Code subscriptStep(TypeArray& array, uint32_t dimension, const Code& before, const Code& index,
                   const SourceRange& range) {
    Code scaled;
    if (dimension != 0) {
        Code length, multiply;
        genConstInteger(length, static_cast<int64_t>(array.dimensionLength(dimension)), *addrType, range);
        genMul(multiply, *addrType, range);
        scaled = joinCodes({before, length, multiply});
    }
    const int64_t lo = array.lowerBound(dimension);
    Code check, base, offset;
    // The check sees the subscript before the lower bound is subtracted and leaves it on the
    // stack. Each dimension is checked alone: in the array above, the subscripts 1 and 7 would
    // give 7, a valid linear index, yet 7 is out of range.
    genAssertRange(check, lo, array.upperBound(dimension), *addrType, range);
    genConstInteger(base, lo, *addrType, range);
    genSub(offset, *addrType, range);
    Code code = joinCodes({scaled, index, check, base, offset});
    // The add comes last, when the scaled earlier index lies just below the new offset on the
    // stack.
    if (dimension != 0) {
        Code add;
        code = joinCode(code, genAdd(add, *addrType, range));
    }
    return code;
}

// Fewer subscripts are refused as well as more, so a part of an array, such as one row, cannot be
// selected.
void checkSubscriptCount(TypeArray& array, uint32_t given) {
    const int32_t expected = static_cast<int32_t>(array.dimensions().size());
    semanticAssert(static_cast<int32_t>(given) == expected, msgArrayDimensionCount, expected,
                   static_cast<int32_t>(given));
}

// Callers pass positions in this list, so its order must not change; an index past the end gives
// an empty name.
const char* keywordIdentifier(size_t index) {
    static constexpr const char* names[] = {"i", "q", "x", "b", "w", "l", "xor", "or", "and", "mod"};
    return index < std::size(names) ? names[index] : "";
}

ValueResult characterString(Pool& pool, const std::string& text, bool wide, const SourceRange& range) {
    std::vector<uint16_t> chars = parseStringLiteral(text, wide ? 2 : 1);
    Code code;
    Type* type;
    // One character makes a CHAR or WCHAR, not a string of length 1. Two characters give a string
    // of capacity 2, and an empty literal still gets capacity 1.
    if (chars.size() == 1) {
        type = wide ? wcharType : charType;
        genConstInteger(code, chars[0], *type, SourceRange());
    } else {
        const int32_t capacity = std::max<int32_t>(1, static_cast<int32_t>(chars.size()));
        type = wide ? static_cast<Type*>(pool.add(new TypeWstring(capacity)))
                    : static_cast<Type*>(pool.add(new TypeString(capacity)));
        genStringLiteral(code, chars, *type, range);
    }
    return ValueResult{type, code, Code()};
}

ValueResult castString(const ValueResult& literal, Type* named) {
    Code cast;
    genCast(cast, *literal.type, *named, SourceRange());
    return ValueResult{named, joinCode(literal.code, cast), Code()};
}

ValueResult booleanDigits(const std::string& digits, const SourceRange& range, bool hideText) {
    // The text is compared, not the value, so "00" and "01" are refused too.
    semanticAssert(digits == "0" || digits == "1", msgInvalidBoolean);
    Code code;
    genIntegerLiteral(code, digits, 10, *boolType, range, hideText);
    return ValueResult{boolType, code, Code()};
}

ValueResult booleanValue(bool value, const SourceRange& range) {
    Code code;
    genConstInteger(code, value ? 1 : 0, *boolType, range);
    return ValueResult{boolType, code, Code()};
}

ValueResult timeValue(const std::string& scanned, const SourceRange& range, bool hideText) {
    const std::string text = toLowerCopy(scanned);
    Type* type = timeLiteralType(text);
    // The type is settled before the value is parsed. Parsing uses the lower-case copy, while the
    // message is built from the text as scanned, subject to hideText.
    semanticAssert(type != nullptr, msgInvalidLiteral, textForMessage(scanned, hideText).c_str());
    Code code;
    genConstInteger(code, parseTimeLiteral(text, hideText), *type, range);
    return ValueResult{type, code, Code()};
}

ValueResult nullValue() {
    Code code;
    genConstInteger(code, 0, *addrType, SourceRange());
    // The code is a plain zero of the address type; only the result's type marks it as a pointer.
    return ValueResult{nullPointerType, code, Code()};
}

// The conversion is the implicit one, so a number whose type does not convert to the named type is
// refused.
ValueResult typedNumber(const ValueResult& number, Type* named, const SourceRange& range) {
    Code conversion;
    genImplicitConversion(conversion, *number.type, *named, range);
    return ValueResult{named, joinCode(number.code, conversion), Code()};
}

// The arguments are added next, and functionCallValue or methodCallValue then uses up the list.
// Those calls clear the list but not the constants, so take a new call site for each call.
CallSite newCallSite(Pool& pool) {
    return CallSite{pool.add(new AParamList()), {}};
}

void addInputArgument(CallSite& site, const ValueResult& argument, const std::string& formal) {
    // A constant is passed by value only; without its address the callee has nothing to write
    // through.
    const Code address = argument.constant ? Code() : argument.address;
    if (formal.empty())
        site.list->addNonformal(argument.code, argument.type, address);
    else
        site.list->addFormalInput(formal, argument.code, argument.type, address);
    // This must follow the add: the count then includes the argument, and count - 1 is its
    // position from zero, 1 for the second one. For a named argument the 0 is a filler, since
    // checkConstantArguments goes by the name.
    if (argument.constant)
        site.constants.push_back(
            ConstantArgument{formal.empty() ? site.list->nonformalCount() - 1 : 0, formal, argument.constant});
}

// Only the address is handed over, so the target is not read before the call.
void addOutputArgument(CallSite& site, const ValueResult& target, const std::string& formal) {
    semanticAssert(!target.address.empty(), msgInvalidLocation);
    if (target.constant)
        semanticAssert(false, msgConstantWrite, target.constant->name().c_str());
    site.list->addFormalOutput(formal, target.type, target.address);
}

namespace {

// The parameter frame of a callee that has one (user functions, methods,
// natives): the result, then the parameters in order.
const std::vector<Variable*>* frameOf(Function& callee) {
    if (auto* user = dynamic_cast<FunctionUser*>(&callee))
        return &user->frame()->variables();
    if (auto* native = dynamic_cast<FunctionNative*>(&callee))
        return &native->frame()->variables();
    return nullptr;
}

} // namespace

// Does nothing for a callee without a frame. An argument that matches no parameter is passed over
// here too, because this function judges only constants.
void checkConstantArguments(Function& callee, const CallSite& site) {
    const std::vector<Variable*>* frame = frameOf(callee);
    if (!frame)
        return;
    for (const ConstantArgument& argument : site.constants) {
        const Variable* parameter = nullptr;
        // Slot 0 of the frame is the result, so the search starts at 1 and position 0 belongs to
        // slot 1.
        for (size_t i = 1; i < frame->size() && !parameter; ++i)
            if (argument.formal.empty() ? i == argument.position + 1 : (*frame)[i]->name() == argument.formal)
                parameter = (*frame)[i];
        // The mask leaves only the direction bits, so other flags on the parameter do not disturb
        // the comparison.
        if (parameter && (parameter->flags() & varDirection) == varInOut)
            semanticAssert(false, msgConstantInOut, argument.variable->name().c_str(), parameter->name().c_str());
    }
}

// The result type is asked for first because it depends on the argument list, which is cleared
// once the call is compiled.
ValueResult functionCallValue(Function& function, CallSite& site, Type* methodClass, const SourceRange& range) {
    Type* result = function.resultType(*site.list);
    checkConstantArguments(function, site);
    Code code;
    if (auto* method = dynamic_cast<MethodUser*>(&function)) {
        semanticAssert(methodClass != nullptr, msgThisOutsideMethod);
        // A method called by its bare name works on the current object, whose address is pushed
        // ahead of the call code. The name is looked up from the calling class, not from the
        // method's owner.
        code = joinCode(thisAddressCode(),
                        methodClass->asScif()->compileMethodCall(method->name, *site.list, range, false));
    } else {
        genCall(code, function, *site.list, range);
    }
    site.list->clear();
    return ValueResult{result, code, Code()};
}

// The receiver is the given object or, when object is null, the current one; pass null only for
// code inside a method. A given object needs an address, so a call result cannot be the receiver.
ValueResult methodCallValue(TypeScif& type, MethodUser& method, const std::string& name, CallSite& site,
                            const ValueResult* object, const SourceRange& range) {
    Type* result = method.resultType(*site.list);
    if (object)
        semanticAssert(!object->address.empty(), msgInvalidLocation);
    checkConstantArguments(method, site);
    Code call = type.compileMethodCall(name, *site.list, range, object == nullptr);
    site.list->clear();
    return ValueResult{result, joinCode(object ? object->address : thisAddressCode(), call), Code()};
}

Code assignmentCode(const ValueResult& target, const ValueResult& value, bool attempt, const SourceRange& range) {
    // The conversion comes first, so an unsuitable type is reported before a target without
    // address or a constant target.
    Code converted = referenceConversion(value.code, value.address, *value.type, *target.type, attempt, range);
    semanticAssert(!target.address.empty(), msgInvalidLocation);
    if (target.constant)
        semanticAssert(false, msgConstantWrite, target.constant->name().c_str());
    Code store;
    genSt(store, *target.type, range);
    // At run time the value is computed first, then the target's address with its range and null
    // checks, then the store takes both.
    return joinCodes({converted, target.address, store});
}

// The result is dropped by its type, or each call statement would leave it on the stack.
Code callStatementCode(const ValueResult& call, const SourceRange& range) {
    Code drop;
    genPop(drop, *call.type, range);
    return joinCode(call.code, drop);
}

// Replaces the operand in place. Address and constant are lost on purpose, since the converted
// value no longer lives in a variable.
void toLreal(ValueResult& value, const SourceRange& range) {
    Code conversion;
    genImplicitConversion(conversion, *value.type, *lrealType, range);
    value = ValueResult{lrealType, joinCode(value.code, conversion), Code()};
}

// Unlike namedValue, this demands a variable and returns no address, so the result can be read but
// not assigned.
ValueResult gcodeVariable(Scope<Variable>* variables, Scope<Type>* types, const std::string& name,
                          const SourceRange& range) {
    Variable* variable = expectVariable(lookupValueName(variables, types, name));
    Code load;
    genLd(load, *variable->type(), range);
    return ValueResult{variable->type(), joinCode(variable->addressCode(), load), Code()};
}

} // namespace KwKesto
