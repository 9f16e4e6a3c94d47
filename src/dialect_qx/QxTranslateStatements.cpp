// Visit plans of the dialect's statements: lists, the empty statement,
// ":=" and "?=", RETURN and calls as statements. Each statement sets the
// expression context of its expressions from the statement context and
// leaves its code in the statement slot.
#include "dialect_qx/ZelQxTranslator.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// statement_list ::= statement_list statement [388]: the codes joined in
// source order.
Step statementList(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.codes.push_back(std::move(t.statementCode));
        return T::visit(n, 1, -2);
    default:
        t.statementCode = joinCode(t.codePop(), t.statementCode);
        return T::done();
    }
}

// statement ::= ststatement [381] | gstatement [382]
Step statement(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    t.expressionContextFromStatement();
    return T::visit(n, 0, -1);
}

// ststatement ::= ";" [390]
Step emptyStatement(T& t, AstNode&, int32_t) {
    t.statementCode = Code();
    return T::done();
}

// assignment_statement ::= expression_lhs ":=" expression [6]
// dynassignment_statement ::= expression_lhs "?=" expression [111]: the
// target first; the converted value, the target's address and a store.
Step assignment(T& t, AstNode& n, int32_t at) {
    return assignmentPlan(t, n, at, 111);
}

// subprogram_control_statement ::= "RETURN" [394] | function_call [395]
//                                | method_call [396]: a call's result is
// dropped, also when it has no words.
Step subprogramControl(T& t, AstNode& n, int32_t at) {
    if (n.production == 394) {
        t.statementCode = jumpTo(t.stmt.returnLabel, T::rangeOf(n));
        return T::done();
    }
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.statementCode = callStatementCode(t.value, T::rangeOf(n));
    return T::done();
}

constexpr QxPlanRow rows[] = {
    {387, nt_statement_list, qxPassOn},
    {388, nt_statement_list, statementList},
    {381, nt_statement, statement},
    {382, nt_statement, statement},
    {390, nt_ststatement, emptyStatement},
    {391, nt_ststatement, qxPassOn},
    {392, nt_ststatement, qxPassOn},
    {393, nt_ststatement, qxPassOn},
    {6, nt_assignment_statement, assignment},
    {111, nt_dynassignment_statement, assignment},
    {394, nt_subprogram_control_statement, subprogramControl},
    {395, nt_subprogram_control_statement, subprogramControl},
    {396, nt_subprogram_control_statement, subprogramControl},
};

} // namespace

std::span<const QxPlanRow> qxStatementPlans() {
    return rows;
}

} // namespace KwKesto
