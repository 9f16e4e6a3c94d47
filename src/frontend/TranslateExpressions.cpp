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

// The caller passes its own production numbers for minus and NOT, so a grammar with other numbers
// can use the same plan. The plan is entered twice for each node: at atPass0 it asks for the
// operand, then it comes back with the -1 it handed to visit.
Step unaryPlan(T& t, AstNode& n, int32_t at, uint16_t minus, uint16_t inversion) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    // Unary plus matches neither number, so both flags are false: with 176 and 178 as the
    // expression plans pass them, production 177 gets here with nothing to negate or invert. The
    // operand is changed in place in the value slot.
    applyUnary(t.value, n.production == minus, n.production == inversion, T::rangeOf(n));
    return T::done();
}

// The operand is child 2. Its visit leaves the address of the storage it names in the value slot,
// and the reference is built from that same slot, so no other expression may be visited in
// between.
Step referencePlan(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    t.value = referenceTo(t.pool(), t.value);
    return T::done();
}

// The caller chooses the type scope, while variables come from the current scope chain. The
// identifier must be visited first, because its plan fills the node text that lowerNameOf reads.
Step valueNamePlan(T& t, AstNode& n, int32_t at, Scope<Type>* types) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.value = namedValue(t.variableScope, types, T::lowerNameOf(n, 0), T::rangeOf(n));
    return T::done();
}

// Child 0 names the type and child 2 the value, as in color#red. Both visits only fill the text of
// their own identifier nodes, so their order does not matter, but both must be done before the
// names are read.
Step enumValuePlan(T& t, AstNode& n, int32_t at, Scope<Type>* types) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    default:
        t.value = enumValue(types, T::lowerNameOf(n, 0), T::lowerNameOf(n, 2), T::rangeOf(n));
        return T::done();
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

// What tells one infix operator from another, such as its operand order, sits in binaryOperators.
// A new operator needs an entry there as well as a row in rows, which only routes the production
// to this plan.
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

// expression_primary ::= "THIS" [169]
Step thisObject(T& t, AstNode&, int32_t) {
    // The FUNCTION plan sets methodClass to null for its body, so a THIS in a function reaches
    // thisValue without a class.
    t.value = thisValue(t.methodClass);
    return T::done();
}

// expression_primary_deref ::= expression_primary "^" [170]
Step dereference(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    // The pointer in the slot is replaced by what it points to, so p^^ works by nesting: the inner
    // node leaves the second pointer, which the outer node follows in turn.
    t.value = dereferenced(t.value);
    return T::done();
}

// expression_array ::= expression_lhs "[" subscript_list "]" [143]: the
// array first, then the subscripts, which leave the linear index.
Step arrayElement(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        // The array type must be noted before the value is moved away and before the subscripts
        // are visited, since they have no other link to the array they index.
        t.subscriptArray = t.value.type->asArray();
        // The subscript expressions write their results to the value slot, so the array waits on
        // the operand stack. In a[b[1]] the array b is pushed above a and popped again before the
        // outer plan goes on.
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 2, -2);
    default: {
        // This pop matches the push of step -1. By now the value slot holds the linear index, of
        // which only the code is used.
        ValueResult array = t.operandPop();
        t.value = elementOf(array, t.value.code, T::rangeOf(n));
        return T::done();
    }
    }
}

// expression_member ::= expression_lhs "." identifier [156]: the name
// first, then the structure or object.
Step member(T& t, AstNode& n, int32_t at) {
    // Visiting the object last leaves it in the value slot for the final step, so unlike an array
    // it needs no place on the operand stack. In a.b.c the node for a.b finishes first, and its
    // result is the object in which c is sought.
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    default:
        t.value = memberOf(t.value, T::lowerNameOf(n, 2), t.accessContext, T::rangeOf(n));
        return T::done();
    }
}

// The pass-on rows carry a value through a precedence level that has no operator, so a bare name
// can climb to the top with its address intact.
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

// The span refers to rows, which has static storage, so it stays valid for the whole run.
std::span<const PlanRow> expressionPlans() {
    return rows;
}

} // namespace KwKesto
