// Visit plans of FOR, WHILE, REPEAT, EXIT, CONTINUE, GOTO and LABEL. A loop
// gives its body its own CONTINUE and EXIT targets; EXIT and CONTINUE drop
// the words of the CASE selectors between them and their loop before they
// jump, so no path out of a CASE leaves its selector on the stack. Labels
// are declared in pass 0, so a GOTO may jump forward.
#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/ConstantEvaluation.h"
#include "frontend/Messages.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Messages.h"
#include "model/Namespace.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// The body's statement context: the loop's targets, no CASE selector
// below; and the enclosing one back afterwards.
void bodyEnter(T& t, AstLoop& loop) {
    loop.outerContinue = t.continueTarget;
    loop.outerExit = t.exitTarget;
    loop.outerCaseWords = t.caseWords;
    t.continueTarget = loop.continueLabel;
    t.exitTarget = loop.exitLabel;
    t.caseWords = 0;
}

void bodyLeave(T& t, const AstLoop& loop) {
    t.continueTarget = loop.outerContinue;
    t.exitTarget = loop.outerExit;
    t.caseWords = loop.outerCaseWords;
}

// WHILE [453] and REPEAT [365]: labels Continue, Exit and Top; the
// condition first, then the body. WHILE tests before the first run and
// repeats while the condition holds, REPEAT runs at least once and repeats
// until it holds.
Step conditionLoop(T& t, AstNode& n, int32_t at) {
    AstLoop& loop = n.production == 453 ? static_cast<AstLoop&>(T::as<AstNode_while_statement>(n))
                                        : T::as<AstNode_repeat_statement>(n);
    const bool isWhile = n.production == 453;
    const size_t body = isWhile ? 3 : 1;
    switch (at) {
    case atPass0:
        return T::visit(n, body, -1, atPass0);
    case atPass1:
        loop.continueLabel = t.newLabel();
        loop.exitLabel = t.newLabel();
        loop.topLabel = t.newLabel();
        return T::visit(n, isWhile ? 1 : 3, -2);
    case -2:
        t.operands.push_back(std::move(t.value));
        bodyEnter(t, loop);
        return T::visit(n, body, -3, atPass1);
    case -3: {
        bodyLeave(t, loop);
        const SourceRange range = T::rangeOf(n);
        ValueResult condition = t.operandPop();
        Code branch;
        if (isWhile)
            genBranchTrue(branch, loop.topLabel, *condition.type, range);
        else
            genBranchFalse(branch, loop.topLabel, *condition.type, range);
        Code test = joinCodes(
            {placedLabel(loop.continueLabel, range), condition.code, branch, placedLabel(loop.exitLabel, range)});
        Code top = joinCode(placedLabel(loop.topLabel, range), t.statementCode);
        t.statementCode = isWhile ? joinCodes({jumpTo(loop.continueLabel, range), top, test}) : joinCode(top, test);
        return T::done();
    }
    default:
        return T::done();
    }
}

// The control variable's value, loaded, and a store into it.
Code loadOf(Variable& control, const SourceRange& range) {
    Code load;
    genLd(load, *control.type(), range);
    return joinCode(control.addressCode(), load);
}

Code storeTo(Variable& control, const SourceRange& range) {
    Code store;
    genSt(store, *control.type(), range);
    return joinCode(control.addressCode(), store);
}

// The value converted to the control variable's type.
Code converted(const ValueResult& value, Type& type, const SourceRange& range) {
    Code conversion;
    genImplicitConversion(conversion, *value.type, type, range);
    return joinCode(value.code, conversion);
}

// for_statement ::= "FOR" control_variable ":=" for_list "DO" statement_list "END_FOR" [183]:
// the step must be a constant, whose sign picks the end test; the end is
// evaluated at every test, the step at every increment.
Step forLoop(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_for_statement>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 5, -1, atPass0);
    case atPass1:
        return T::visit(n, 1, -2);
    case -2: {
        const std::string name = T::lowerNameOf(*n.children[1], 0);
        node.control = expectVariable(lookupValueName(t.variableScope, t.typeScope, name));
        if (node.control->flags() & varConstant)
            semanticAssert(false, msgConstantWrite, node.control->name().c_str());
        node.testLabel = t.newLabel();
        node.exitLabel = t.newLabel();
        node.continueLabel = t.newLabel();
        node.topLabel = t.newLabel();
        return T::visit(n, 3, -3);
    }
    case -3: {
        const SourceRange range = T::rangeOf(n);
        ValueResult start = t.operandPop();
        ValueResult end = t.operandPop();
        ValueResult step = t.operandPop();
        Variable& control = *node.control;
        Type& type = *control.type();
        const bool up = evalConstLreal(step.code, *step.type) > 0.0;
        Code branch, add;
        if (up)
            genBranchLtEq(branch, node.topLabel, type, range);
        else
            genBranchGtEq(branch, node.topLabel, type, range);
        Code test = joinCodes({loadOf(control, range), converted(end, type, range), branch});
        Code init = joinCode(converted(start, type, range), storeTo(control, range));
        genAdd(add, type, range);
        Code increment =
            joinCodes({loadOf(control, range), converted(step, type, range), add, storeTo(control, range)});
        t.codes.push_back(test);
        t.codes.push_back(init);
        t.codes.push_back(increment);
        bodyEnter(t, node);
        return T::visit(n, 5, -4, atPass1);
    }
    case -4: {
        bodyLeave(t, node);
        const SourceRange range = T::rangeOf(n);
        Code increment = t.codePop();
        Code init = t.codePop();
        Code test = t.codePop();
        t.statementCode = joinCodes({init, jumpTo(node.testLabel, range), placedLabel(node.topLabel, range),
                                     t.statementCode, placedLabel(node.continueLabel, range), increment,
                                     placedLabel(node.testLabel, range), test, placedLabel(node.exitLabel, range)});
        return T::done();
    }
    default:
        return T::done();
    }
}

// for_list ::= expression "TO" expression [181] | ... "BY" expression [182]:
// step (1 without BY), end and start, in this order, onto the operand
// stack.
Step forList(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        if (n.production == 182)
            return T::visit(n, 4, -1);
        {
            Code one;
            genConstInteger(one, 1, *integerLiteralType, T::rangeOf(n));
            t.value = ValueResult{integerLiteralType, one, Code()};
        }
        [[fallthrough]];
    case -1:
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 2, -2);
    case -2:
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 0, -3);
    default:
        t.operands.push_back(std::move(t.value));
        return T::done();
    }
}

// exit_statement ::= "EXIT" [134], continue_statement ::= "CONTINUE" [105]
Step loopJump(T& t, AstNode& n, int32_t) {
    const SourceRange range = T::rangeOf(n);
    Code jump = jumpTo(n.production == 134 ? t.exitTarget : t.continueTarget, range);
    Code drop;
    if (t.caseWords)
        genSpAdd(drop, -static_cast<int64_t>(t.caseWords), range);
    t.statementCode = joinCode(drop, jump);
    return T::done();
}

// label_statement ::= "LABEL" identifier [293], pass 0 only: the label is
// placed in the statement's code at once and declared in the body's scope.
Step labelStatement(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    auto& node = T::as<AstNode_label_statement>(n);
    auto* label = new Label;
    genItem(node.code, label, T::rangeOf(n));
    semanticAssert(t.labelScope != nullptr, msgLabelContext);
    t.labelScope->add(T::lowerNameOf(n, 1), label);
    return T::done();
}

// goto_statement ::= "GOTO" identifier [211], pass 1 only.
Step gotoStatement(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    semanticAssert(t.labelScope != nullptr, msgGotoContext);
    const std::string name = T::lowerNameOf(n, 1);
    Label* label = t.labelScope->lookup(name);
    semanticAssert(label != nullptr, msgUndeclaredIdentifier, name.c_str());
    t.statementCode = jumpTo(label, T::rangeOf(n));
    return T::done();
}

constexpr PlanRow rows[] = {
    {288, nt_iteration_statement, passOnEachPass},
    {289, nt_iteration_statement, passOnEachPass},
    {290, nt_iteration_statement, passOnEachPass},
    {291, nt_iteration_statement, passOnInPass1},
    {292, nt_iteration_statement, passOnInPass1},
    {183, nt_for_statement, forLoop},
    {106, nt_control_variable, passOn},
    {181, nt_for_list, forList},
    {182, nt_for_list, forList},
    {453, nt_while_statement, conditionLoop},
    {365, nt_repeat_statement, conditionLoop},
    {134, nt_exit_statement, loopJump},
    {105, nt_continue_statement, loopJump},
    {293, nt_label_statement, labelStatement},
    {211, nt_goto_statement, gotoStatement},
};

} // namespace

std::span<const PlanRow> loopPlans() {
    return rows;
}

} // namespace KwKesto
