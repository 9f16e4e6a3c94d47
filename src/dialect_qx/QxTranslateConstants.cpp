// Visit plans of the dialect's constant expressions: ordinary code built
// with the plain numeric emitters (no date and time typing), which the
// declarations either evaluate at translation time or keep as initial-value
// code. Names resolve in the variable and type scopes of the expression
// context the declaration sets.
#include "dialect_qx/ZelQxTranslator.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// The first flag has the left operand translated before the right and is set for XOR and the
// orderings; the second marks the six comparisons. Add, Sub, Mul and Div name no combine function
// here, whereas the table for ordinary expressions gives them combineTyped; only Expt needs its
// own, combinePower.
constexpr BinaryOperator binaryOperators[] = {
    {52, CmdOperation::Or, false, false},  {87, CmdOperation::Xor, true, false},
    {57, CmdOperation::And, false, false}, {58, CmdOperation::And, false, false},
    {60, CmdOperation::Eq, false, true},   {61, CmdOperation::Ne, false, true},
    {63, CmdOperation::Lt, true, true},    {64, CmdOperation::Gt, true, true},
    {65, CmdOperation::Le, true, true},    {66, CmdOperation::Ge, true, true},
    {54, CmdOperation::Add, false, false}, {55, CmdOperation::Sub, false, false},
    {69, CmdOperation::Mul, false, false}, {70, CmdOperation::Div, false, false},
    {71, CmdOperation::Mod, false, false}, {73, CmdOperation::Expt, false, false, combinePower},
};

// Serves every binary level, so a production listed with this plan in rows also needs its entry in
// binaryOperators.
Step binary(T& t, AstNode& n, int32_t at) {
    return binaryPlan(t, n, at, binaryOperators);
}

// const_expression_unary [83] "-", [84] "+", [85] "NOT"
Step unary(T& t, AstNode& n, int32_t at) {
    // The operand is visited first, then its value in t.value is changed in place. Production 84
    // equals neither 83 nor 85, so "+" reaches applyUnary with both flags false.
    return T::unaryPlan(t, n, at, 83, 85);
}

// Productions 77 to 79 share their plans with ordinary expressions. The name and enumeration plans
// look up t.expr, so the declaration must set it before the visit. There are no rows for THIS,
// dereference, subscripts or members, unlike in the table for ordinary expressions.
constexpr QxPlanRow rows[] = {
    {51, nt_const_expression, qxPassOn},
    {52, nt_const_expression, binary},
    {86, nt_const_expression_xor, qxPassOn},
    {87, nt_const_expression_xor, binary},
    {56, nt_const_expression_and, qxPassOn},
    {57, nt_const_expression_and, binary},
    {58, nt_const_expression_and, binary},
    {59, nt_const_expression_cmp, qxPassOn},
    {60, nt_const_expression_cmp, binary},
    {61, nt_const_expression_cmp, binary},
    {62, nt_const_expression_equ, qxPassOn},
    {63, nt_const_expression_equ, binary},
    {64, nt_const_expression_equ, binary},
    {65, nt_const_expression_equ, binary},
    {66, nt_const_expression_equ, binary},
    {53, nt_const_expression_add, qxPassOn},
    {54, nt_const_expression_add, binary},
    {55, nt_const_expression_add, binary},
    {68, nt_const_expression_mul, qxPassOn},
    {69, nt_const_expression_mul, binary},
    {70, nt_const_expression_mul, binary},
    {71, nt_const_expression_mul, binary},
    {72, nt_const_expression_power, qxPassOn},
    {73, nt_const_expression_power, binary},
    {82, nt_const_expression_unary, qxPassOn},
    {83, nt_const_expression_unary, unary},
    {84, nt_const_expression_unary, unary},
    {85, nt_const_expression_unary, unary},
    {80, nt_const_expression_secondary, qxPassOn},
    {81, nt_const_expression_secondary, qxPassOn},
    {67, nt_const_expression_lhs, qxPassOn},
    {74, nt_const_expression_primary, qxPassOnSecond},
    {75, nt_const_expression_primary, qxPassOn},
    {76, nt_const_expression_primary, qxPassOn},
    {77, nt_const_expression_primary, T::referencePlan},
    {78, nt_const_expression_primary_enumvalue, T::enumValuePlan},
    {79, nt_const_expression_primary_ident, T::valueNamePlan},
};

} // namespace

// The span refers to the table without copying it, and stays valid because rows has static
// storage.
std::span<const QxPlanRow> qxConstantPlans() {
    return rows;
}

} // namespace KwKesto
