// Visit plans of constant expressions: ordinary code built with the plain
// numeric emitters (no date and time typing), whose users either evaluate it at compile time or keep
// it as initial-value code. Names resolve in the current variable scope and
// the type scope of the context; a name of a variable also yields its
// address, which REF takes (unless the variable is CONSTANT).
#include "frontend/Translator.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

constexpr BinaryOperator binaryOperators[] = {
    {63, CmdOperation::Or, false, false},   {98, CmdOperation::Xor, true, false},
    {68, CmdOperation::And, false, false},  {69, CmdOperation::And, false, false},
    {71, CmdOperation::Eq, false, true},    {72, CmdOperation::Ne, false, true},
    {74, CmdOperation::Lt, true, true},     {75, CmdOperation::Gt, true, true},
    {76, CmdOperation::Le, true, true},     {77, CmdOperation::Ge, true, true},
    {65, CmdOperation::Add, false, false},  {66, CmdOperation::Sub, false, false},
    {80, CmdOperation::Mul, false, false},  {81, CmdOperation::Div, false, false},
    {82, CmdOperation::Mod, false, false},  {84, CmdOperation::Expt, false, false, combinePower},
};

// level ::= level operator next-level
Step binary(T& t, AstNode& n, int32_t at) {
    return binaryPlan(t, n, at, binaryOperators);
}

// const_expression_unary [94] "-", [95] "+", [96] "NOT"
Step unary(T& t, AstNode& n, int32_t at) {
    return unaryPlan(t, n, at, 94, 96);
}

// const_expression_primary_ident ::= identifier [90]: a variable or an
// enumeration value.
Step name(T& t, AstNode& n, int32_t at) {
    return valueNamePlan(t, n, at, t.lookupTypes);
}

// const_expression_primary_enumvalue ::= identifier "#" identifier [89]
Step enumValue(T& t, AstNode& n, int32_t at) {
    return enumValuePlan(t, n, at, t.lookupTypes);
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
    {84, nt_const_expression_power, binary},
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
    {88, nt_const_expression_primary, referencePlan},
    {90, nt_const_expression_primary_ident, name},
    {89, nt_const_expression_primary_enumvalue, enumValue},
};

} // namespace

std::span<const PlanRow> constantPlans() {
    return rows;
}

} // namespace KwKesto
