// Visit plans of constant expressions: ordinary code built with the plain
// numeric emitters, whose users either evaluate it at compile time or keep
// it as initial-value code. Names resolve in the current variable scope and
// the type scope of the context; a name of a variable also yields its
// address, which REF takes.
#include "app/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/Messages.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeEnum.h"
#include "model/TypePointer.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// The binary operators other than "**".
constexpr BinaryOperator binaryOperators[] = {
    {63, CmdOperation::Or, false, false},   {98, CmdOperation::Xor, true, false},
    {68, CmdOperation::And, false, false},  {69, CmdOperation::And, false, false},
    {71, CmdOperation::Eq, false, true},    {72, CmdOperation::Ne, false, true},
    {74, CmdOperation::Lt, true, true},     {75, CmdOperation::Gt, true, true},
    {76, CmdOperation::Le, true, true},     {77, CmdOperation::Ge, true, true},
    {65, CmdOperation::Add, false, false},  {66, CmdOperation::Sub, false, false},
    {80, CmdOperation::Mul, false, false},  {81, CmdOperation::Div, false, false},
    {82, CmdOperation::Mod, false, false},
};

// level ::= level operator next-level
Step binary(T& t, AstNode& n, int32_t at) {
    return binaryPlan(t, n, at, binaryOperators);
}

// const_expression_power ::= const_expression_power "**" const_expression_unary [84]:
// the exponent is cast to the base's type.
Step power(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 0, -2);
    default: {
        ValueResult right = std::move(t.operands.back());
        t.operands.pop_back();
        Type* type = t.value.type;
        const SourceRange range = T::rangeOf(n);
        Code same, cast, op;
        genImplicitConversion(same, *type, *type, range);
        genCast(cast, *right.type, *type, range);
        genExpt(op, *type, range);
        t.value = ValueResult{type, joinCodes({t.value.code, same, right.code, cast, op}), Code()};
        return T::done();
    }
    }
}

// const_expression_unary [94] "-", [95] "+", [96] "NOT"
Step unary(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    t.value.address = Code();
    if (n.production == 95)
        return T::done();
    const SourceRange range = T::rangeOf(n);
    Code same, op;
    genImplicitConversion(same, *t.value.type, *t.value.type, range);
    if (n.production == 94)
        genNeg(op, *t.value.type, range);
    else
        genInv(op, *t.value.type, range);
    t.value.code = joinCodes({t.value.code, same, op});
    return T::done();
}

// const_expression_primary ::= "REF" "(" const_expression ")" [88]: the
// address of the named variable, as a pointer to its type.
Step reference(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    semanticAssert(!t.value.address.empty(), msgInvalidLocation);
    t.value = ValueResult{t.pool().add(new TypePointer(t.value.type)), t.value.address, Code()};
    return T::done();
}

// const_expression_primary_ident ::= identifier [90]: a variable or an
// enumeration value.
Step name(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    ProgramObject* object = lookupValueName(t.variableScope, t.lookupTypes, T::lowerNameOf(n, 0));
    t.value = ValueResult{object->type(), object->valueCode(T::rangeOf(n)), object->addressCode()};
    return T::done();
}

// const_expression_primary_enumvalue ::= identifier "#" identifier [89]:
// the value name first, then the type name.
Step enumValue(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    default: {
        TypeEnum* type = lookupOrFail(t.lookupTypes, T::lowerNameOf(n, 0))->asEnum();
        EnumValue* value = type->findValue(T::lowerNameOf(n, 2));
        t.value = ValueResult{type, value->valueCode(T::rangeOf(n)), Code()};
        return T::done();
    }
    }
}

constexpr PlanRow rows[] = {
    {62, nt_const_expression, passOn},
    {63, nt_const_expression, binary},
    {97, nt_const_expression_xor, passOn},
    {98, nt_const_expression_xor, binary},
    {67, nt_const_expression_and, passOn},
    {68, nt_const_expression_and, binary},
    {69, nt_const_expression_and, binary},
    {70, nt_const_expression_cmp, passOn},
    {71, nt_const_expression_cmp, binary},
    {72, nt_const_expression_cmp, binary},
    {73, nt_const_expression_equ, passOn},
    {74, nt_const_expression_equ, binary},
    {75, nt_const_expression_equ, binary},
    {76, nt_const_expression_equ, binary},
    {77, nt_const_expression_equ, binary},
    {64, nt_const_expression_add, passOn},
    {65, nt_const_expression_add, binary},
    {66, nt_const_expression_add, binary},
    {79, nt_const_expression_mul, passOn},
    {80, nt_const_expression_mul, binary},
    {81, nt_const_expression_mul, binary},
    {82, nt_const_expression_mul, binary},
    {83, nt_const_expression_power, passOn},
    {84, nt_const_expression_power, power},
    {93, nt_const_expression_unary, passOn},
    {94, nt_const_expression_unary, unary},
    {95, nt_const_expression_unary, unary},
    {96, nt_const_expression_unary, unary},
    {91, nt_const_expression_secondary, passOn},
    {92, nt_const_expression_secondary, passOn},
    {78, nt_const_expression_lhs, passOn},
    {85, nt_const_expression_primary, passOnSecond},
    {86, nt_const_expression_primary, passOn},
    {87, nt_const_expression_primary, passOn},
    {88, nt_const_expression_primary, reference},
    {90, nt_const_expression_primary_ident, name},
    {89, nt_const_expression_primary_enumvalue, enumValue},
};

} // namespace

std::span<const PlanRow> constantPlans() {
    return rows;
}

} // namespace KwKesto
