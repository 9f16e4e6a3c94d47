// Visit plans of Structured Text expressions: operators with their typing,
// names, enumeration values, REF, dereference, THIS, array elements and
// members. Every expression leaves its type and value code in the value
// slot, and the address of the storage it names where it names some; each
// operator clears the address. Also the plans constant expressions share.
#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/ClassSupport.h"
#include "frontend/Messages.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Namespace.h"
#include "model/TypeEnum.h"
#include "model/TypePointer.h"
#include "model/TypeScif.h"
#include "model/TypeSystem.h"

namespace KwKesto {

using namespace ZelParserAst;
using T = Translator;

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
    default:
        type = divResultType(a, b);
        genTypedDiv(code, a, b, left.code, right.code, range);
        break;
    }
    return ValueResult{type, code, Code()};
}

ValueResult combinePower(const BinaryOperator&, ValueResult& left, ValueResult& right, const SourceRange& range) {
    Code cast, power;
    genCast(cast, *right.type, *left.type, range);
    genExpt(power, *left.type, range);
    return ValueResult{left.type, joinCodes({left.code, right.code, cast, power}), Code()};
}

Step unaryPlan(T& t, AstNode& n, int32_t at, uint16_t minus, uint16_t inversion) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    t.value.address = Code();
    t.value.constant = nullptr;
    if (n.production != minus && n.production != inversion)
        return T::done();
    Code operation;
    if (n.production == minus)
        genNeg(operation, *t.value.type, T::rangeOf(n));
    else
        genInv(operation, *t.value.type, T::rangeOf(n));
    t.value.code = joinCode(t.value.code, operation);
    return T::done();
}

Step referencePlan(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    semanticAssert(!t.value.address.empty(), msgInvalidLocation);
    if (t.value.constant)
        semanticAssert(false, msgConstantReference, t.value.constant->name().c_str());
    t.value = ValueResult{t.pool().add(new TypePointer(t.value.type)), t.value.address, Code()};
    return T::done();
}

Step valueNamePlan(T& t, AstNode& n, int32_t at, Scope<Type>* types) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    ProgramObject* object = lookupValueName(t.variableScope, types, T::lowerNameOf(n, 0));
    Variable* variable = object->asVariable();
    t.value = ValueResult{object->type(), object->valueCode(T::rangeOf(n)), object->addressCode(),
                          variable && (variable->flags() & varConstant) ? variable : nullptr};
    return T::done();
}

Step enumValuePlan(T& t, AstNode& n, int32_t at, Scope<Type>* types) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    default: {
        TypeEnum* type = lookupOrFail(types, T::lowerNameOf(n, 0))->asEnum();
        EnumValue* value = type->findValue(T::lowerNameOf(n, 2));
        t.value = ValueResult{type, value->valueCode(T::rangeOf(n)), Code()};
        return T::done();
    }
    }
}

namespace {

// Right operand first for OR, AND, &, =, <>, +, -, *, /, MOD and **; left
// first for XOR and the orderings.
constexpr BinaryOperator binaryOperators[] = {
    {136, CmdOperation::Or, false, false},
    {180, CmdOperation::Xor, true, false},
    {141, CmdOperation::And, false, false},
    {142, CmdOperation::And, false, false},
    {145, CmdOperation::Eq, false, true},
    {146, CmdOperation::Ne, false, true},
    {148, CmdOperation::Lt, true, true},
    {149, CmdOperation::Gt, true, true},
    {150, CmdOperation::Le, true, true},
    {151, CmdOperation::Ge, true, true},
    {138, CmdOperation::Add, false, false, combineTyped},
    {139, CmdOperation::Sub, false, false, combineTyped},
    {158, CmdOperation::Mul, false, false, combineTyped},
    {159, CmdOperation::Div, false, false, combineTyped},
    {160, CmdOperation::Mod, false, false},
    {162, CmdOperation::Expt, false, false, combinePower},
};

Step binary(T& t, AstNode& n, int32_t at) {
    return binaryPlan(t, n, at, binaryOperators);
}

// expression_unary [176] "-", [177] "+", [178] "NOT"
Step unary(T& t, AstNode& n, int32_t at) {
    return unaryPlan(t, n, at, 176, 178);
}

// expression_primary_ident ::= identifier [172]
Step name(T& t, AstNode& n, int32_t at) {
    return valueNamePlan(t, n, at, t.typeScope);
}

// expression_primary_enumvalue ::= identifier "#" identifier [171]
Step enumValue(T& t, AstNode& n, int32_t at) {
    return enumValuePlan(t, n, at, t.typeScope);
}

// expression_primary ::= "THIS" [169]: the current object itself; its
// address is the word below the frame pointer. Without location.
Step thisObject(T& t, AstNode&, int32_t) {
    semanticAssert(t.methodClass != nullptr, msgThisOutsideMethod);
    Code address = thisAddressCode();
    Code load;
    genLd(load, *t.methodClass, SourceRange());
    t.value = ValueResult{t.methodClass, joinCode(address, load), address};
    return T::done();
}

// expression_primary_deref ::= expression_primary "^" [170]: the pointee,
// checked for null and loaded without location.
Step dereference(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    Type* pointee = t.value.type->asPointer()->pointee();
    semanticAssert(pointee != nullptr, msgDereferenceNull);
    Code check, load;
    genCheckNonNull(check, SourceRange());
    Code address = joinCode(t.value.code, check);
    genLd(load, *pointee, SourceRange());
    t.value = ValueResult{pointee, joinCode(address, load), address};
    return T::done();
}

// The element or member at the offset code from the base's address; it is
// constant where the base is.
void selectPart(T& t, ValueResult& base, Type* type, const Code& offset, const SourceRange& range) {
    semanticAssert(!base.address.empty(), msgInvalidLocation);
    Code add, load;
    genAdd(add, *addrType, range);
    Code address = joinCodes({base.address, offset, add});
    genLd(load, *type, range);
    t.value = ValueResult{type, joinCode(address, load), address, base.constant};
}

// expression_array ::= expression_lhs "[" subscript_list "]" [143]: the
// array first, then the subscripts, which leave the linear index.
Step arrayElement(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.subscriptArray = t.value.type->asArray();
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 2, -2);
    default: {
        ValueResult array = t.operandPop();
        Type* element = array.type->asArray()->element();
        const SourceRange range = T::rangeOf(n);
        Code size, scale;
        genConstInteger(size, static_cast<int64_t>(element->size()), *addrType, range);
        genMul(scale, *addrType, range);
        selectPart(t, array, element, joinCodes({t.value.code, size, scale}), range);
        return T::done();
    }
    }
}

// expression_member ::= expression_lhs "." identifier [156]: the name
// first, then the structure or object.
Step member(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    default: {
        TypeScif* scif = t.value.type->asScif();
        const std::string name = T::lowerNameOf(n, 2);
        Type* type = scif->memberTypeOrFail(name);
        semanticAssert(type != nullptr, msgInterfaceMember, name.c_str(), scif->keyword().c_str());
        scif->checkAccess(name, t.accessContext);
        ValueResult structure = std::move(t.value);
        const SourceRange range = T::rangeOf(n);
        Code offset;
        genConstInteger(offset, static_cast<int64_t>(scif->memberOffsetByName(name)), *addrType, range);
        selectPart(t, structure, type, offset, range);
        return T::done();
    }
    }
}

constexpr PlanRow rows[] = {
    {135, nt_expression, passOn},
    {136, nt_expression, binary},
    {179, nt_expression_xor, passOn},
    {180, nt_expression_xor, binary},
    {140, nt_expression_and, passOn},
    {141, nt_expression_and, binary},
    {142, nt_expression_and, binary},
    {144, nt_expression_cmp, passOn},
    {145, nt_expression_cmp, binary},
    {146, nt_expression_cmp, binary},
    {147, nt_expression_equ, passOn},
    {148, nt_expression_equ, binary},
    {149, nt_expression_equ, binary},
    {150, nt_expression_equ, binary},
    {151, nt_expression_equ, binary},
    {137, nt_expression_add, passOn},
    {138, nt_expression_add, binary},
    {139, nt_expression_add, binary},
    {157, nt_expression_mul, passOn},
    {158, nt_expression_mul, binary},
    {159, nt_expression_mul, binary},
    {160, nt_expression_mul, binary},
    {161, nt_expression_power, passOn},
    {162, nt_expression_power, binary},
    {175, nt_expression_unary, passOn},
    {176, nt_expression_unary, unary},
    {177, nt_expression_unary, unary},
    {178, nt_expression_unary, unary},
    {173, nt_expression_secondary, passOn},
    {174, nt_expression_secondary, passOn},
    {152, nt_expression_lhs, passOn},
    {153, nt_expression_lhs, passOn},
    {154, nt_expression_lhs, passOn},
    {155, nt_expression_lhs, passOn},
    {143, nt_expression_array, arrayElement},
    {156, nt_expression_member, member},
    {163, nt_expression_primary, passOnSecond},
    {164, nt_expression_primary, passOn},
    {165, nt_expression_primary, passOn},
    {166, nt_expression_primary, passOn},
    {167, nt_expression_primary, referencePlan},
    {168, nt_expression_primary, passOn},
    {169, nt_expression_primary, thisObject},
    {170, nt_expression_primary_deref, dereference},
    {172, nt_expression_primary_ident, name},
    {171, nt_expression_primary_enumvalue, enumValue},
};

} // namespace

std::span<const PlanRow> expressionPlans() {
    return rows;
}

} // namespace KwKesto
