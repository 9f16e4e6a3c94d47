// Visit plans of the dialect's expressions: operators with their typing,
// names, enumeration values, REF, THIS, dereference, array elements and
// members. Every expression leaves its type and value code in the value
// slot, and the address of the storage it names where it names some; the
// expression context (t.expr) is set by the statement or declaration around
// and stays as it is inside.
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeArray.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// Right operand first for OR, AND, &, =, <>, +, -, *, /, MOD and **; left
// first for XOR and the orderings.
constexpr BinaryOperator binaryOperators[] = {
    {122, CmdOperation::Or, false, false},
    {166, CmdOperation::Xor, true, false},
    {127, CmdOperation::And, false, false},
    {128, CmdOperation::And, false, false},
    {131, CmdOperation::Eq, false, true},
    {132, CmdOperation::Ne, false, true},
    {134, CmdOperation::Lt, true, true},
    {135, CmdOperation::Gt, true, true},
    {136, CmdOperation::Le, true, true},
    {137, CmdOperation::Ge, true, true},
    {124, CmdOperation::Add, false, false, combineTyped},
    {125, CmdOperation::Sub, false, false, combineTyped},
    {144, CmdOperation::Mul, false, false, combineTyped},
    {145, CmdOperation::Div, false, false, combineTyped},
    {146, CmdOperation::Mod, false, false},
    {148, CmdOperation::Expt, false, false, combinePower},
};

Step binary(T& t, AstNode& n, int32_t at) {
    return binaryPlan(t, n, at, binaryOperators);
}

// expression_unary [162] "-", [163] "+", [164] "NOT"
Step unary(T& t, AstNode& n, int32_t at) {
    return T::unaryPlan(t, n, at, 162, 164);
}

// expression_primary ::= "THIS" [155]
Step thisObject(T& t, AstNode&, int32_t) {
    t.value = thisValue(t.expr.currentClass);
    return T::done();
}

// expression_primary_deref ::= expression_primary "^" [156]
Step dereference(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.value = dereferenced(t.value);
    return T::done();
}

// expression_array ::= expression_lhs "[" subscript_list "]" [129]: the
// array first, then the subscripts, which leave the linear index.
Step arrayElement(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.subscriptArrays.push_back(t.value.type->asArray());
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 2, -2);
    default: {
        ValueResult array = t.operandPop();
        t.value = elementOf(array, t.value.code, T::rangeOf(n));
        return T::done();
    }
    }
}

// subscript ::= expression [398]: the index as an address-sized integer.
Step subscript(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.value = ValueResult{addrType, subscriptIndex(t.value, T::rangeOf(n)), Code()};
    return T::done();
}

// subscript_list_2 ::= subscript [400] | subscript_list_2 "," subscript [401]:
// the zero-based linear index so far (codes[0]) and the dimension of its
// last subscript (plains[0]); the last dimension varies fastest.
Step subscripts(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_subscript_list_2>(n);
    const bool first = n.production == 400;
    switch (at) {
    case atPass0:
        return T::visit(n, 0, first ? -2 : -1);
    case -1:
        return T::visit(n, 2, -2);
    default: {
        Code before;
        uint32_t dimension = 0;
        if (!first) {
            auto& previous = T::as<AstNode_subscript_list_2>(*n.children[0]);
            dimension = static_cast<uint32_t>(previous.plains[0]) + 1;
            before = previous.codes[0];
        }
        node.plains[0] = dimension;
        node.codes[0] = subscriptStep(*t.subscriptArrays.back(), dimension, before, t.value.code, T::rangeOf(n));
        return T::done();
    }
    }
}

// subscript_list ::= subscript_list_2 [399]: as many subscripts as the
// array has dimensions.
Step subscriptList(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    auto& list = T::as<AstNode_subscript_list_2>(*n.children[0]);
    TypeArray* array = t.subscriptArrays.back();
    t.subscriptArrays.pop_back();
    checkSubscriptCount(*array, static_cast<uint32_t>(list.plains[0]) + 1);
    t.value = ValueResult{addrType, list.codes[0], Code()};
    return T::done();
}

// expression_member ::= expression_lhs "." identifier [142]: the name
// first, then the structure or object.
Step member(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    default:
        t.value = memberOf(t.value, T::lowerNameOf(n, 2), t.expr.accessContext, T::rangeOf(n));
        return T::done();
    }
}

constexpr QxPlanRow rows[] = {
    {121, nt_expression, qxPassOn},
    {122, nt_expression, binary},
    {165, nt_expression_xor, qxPassOn},
    {166, nt_expression_xor, binary},
    {126, nt_expression_and, qxPassOn},
    {127, nt_expression_and, binary},
    {128, nt_expression_and, binary},
    {130, nt_expression_cmp, qxPassOn},
    {131, nt_expression_cmp, binary},
    {132, nt_expression_cmp, binary},
    {133, nt_expression_equ, qxPassOn},
    {134, nt_expression_equ, binary},
    {135, nt_expression_equ, binary},
    {136, nt_expression_equ, binary},
    {137, nt_expression_equ, binary},
    {123, nt_expression_add, qxPassOn},
    {124, nt_expression_add, binary},
    {125, nt_expression_add, binary},
    {143, nt_expression_mul, qxPassOn},
    {144, nt_expression_mul, binary},
    {145, nt_expression_mul, binary},
    {146, nt_expression_mul, binary},
    {147, nt_expression_power, qxPassOn},
    {148, nt_expression_power, binary},
    {161, nt_expression_unary, qxPassOn},
    {162, nt_expression_unary, unary},
    {163, nt_expression_unary, unary},
    {164, nt_expression_unary, unary},
    {159, nt_expression_secondary, qxPassOn},
    {160, nt_expression_secondary, qxPassOn},
    {138, nt_expression_lhs, qxPassOn},
    {139, nt_expression_lhs, qxPassOn},
    {140, nt_expression_lhs, qxPassOn},
    {141, nt_expression_lhs, qxPassOn},
    {129, nt_expression_array, arrayElement},
    {142, nt_expression_member, member},
    {398, nt_subscript, subscript},
    {399, nt_subscript_list, subscriptList},
    {400, nt_subscript_list_2, subscripts},
    {401, nt_subscript_list_2, subscripts},
    {149, nt_expression_primary, qxPassOnSecond},
    {150, nt_expression_primary, qxPassOn},
    {151, nt_expression_primary, qxPassOn},
    {152, nt_expression_primary, qxPassOn},
    {153, nt_expression_primary, T::referencePlan},
    {154, nt_expression_primary, qxPassOn},
    {155, nt_expression_primary, thisObject},
    {156, nt_expression_primary_deref, dereference},
    {157, nt_expression_primary_enumvalue, T::enumValuePlan},
    {158, nt_expression_primary_ident, T::valueNamePlan},
};

} // namespace

Step ZelQxTranslator::unaryPlan(T& t, AstNode& n, int32_t at, uint16_t minus, uint16_t inversion) {
    if (at == atPass0)
        return visit(n, 1, -1);
    applyUnary(t.value, n.production == minus, n.production == inversion, rangeOf(n));
    return done();
}

// identifier: a variable or an enumeration value.
Step ZelQxTranslator::valueNamePlan(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return visit(n, 0, -1);
    t.value = namedValue(t.expr.variables, t.expr.types, toLowerCopy(t.name), rangeOf(n));
    return done();
}

// identifier "#" identifier: the value's name first.
Step ZelQxTranslator::enumValuePlan(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return visit(n, 2, -1);
    case -1:
        return visit(n, 0, -2);
    default:
        t.value = enumValue(t.expr.types, lowerNameOf(n, 0), lowerNameOf(n, 2), rangeOf(n));
        return done();
    }
}

Step ZelQxTranslator::referencePlan(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return visit(n, 2, -1);
    t.value = referenceTo(t.pool(), t.value);
    return done();
}

void ZelQxTranslator::expressionContextFromStatement() {
    expr = QxExpressionContext{stmt.accessContext, stmt.functions, stmt.types, stmt.variables, stmt.currentClass};
}

std::string ZelQxTranslator::lowerNameOf(const AstNode& node, size_t child) {
    return toLowerCopy(static_cast<const AstNode_identifier&>(*node.children[child]).names[0]);
}

std::span<const QxPlanRow> qxExpressionPlans() {
    return rows;
}

} // namespace KwKesto
