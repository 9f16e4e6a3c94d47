// Visit plans of statement lists, assignments, call statements, RETURN, IF
// and CASE. Pass 0 only hands the label scope down to where LABEL may
// stand; pass 1 builds the code, each statement leaving it in the
// statement slot. ELSIF chains and CASE selections leave their tests and
// bodies in the two slots of that name.
#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/ClassSupport.h"
#include "frontend/Messages.h"
#include "frontend/Translator.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// The tests and bodies of the ELSIF parts or CASE groups just translated,
// kept on the code stack while a sibling is translated, and taken back.
struct TestsBodies {
    Code tests;
    Code bodies;
};

void holdTestsBodies(T& t) {
    t.codes.push_back(t.tests);
    t.codes.push_back(t.bodies);
}

TestsBodies heldTestsBodies(T& t) {
    Code bodies = t.codePop();
    return TestsBodies{t.codePop(), std::move(bodies)};
}

// statement_list ::= statement_list statement [415]: the statements in
// source order in both passes; the codes joined.
Step statementList(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case -1:
        return T::visit(n, 1, -2, atPass0);
    case atPass1:
        return T::visit(n, 0, -3, atPass1);
    case -3:
        t.codes.push_back(t.statementCode);
        return T::visit(n, 1, -4, atPass1);
    case -4:
        t.statementCode = joinCode(t.codePop(), t.statementCode);
        return T::done();
    default:
        return T::done();
    }
}

// ststatement [417] .. [424]: compound statements take part in both
// passes, LABEL in pass 0 (pass 1 takes the code it made), everything else
// in pass 1 only.
Step ststatement(T& t, AstNode& n, int32_t at) {
    const uint32_t p = n.production;
    const bool compound = p == 421 || p == 422;
    switch (at) {
    case atPass0:
        return compound || p == 424 ? T::visit(n, 0, -1, atPass0) : T::done();
    case atPass1:
        if (p == 417) {
            t.statementCode = Code();
            return T::done();
        }
        if (p == 424) {
            t.statementCode = T::childAs<AstNode_label_statement>(n, 0).code;
            return T::done();
        }
        return T::visit(n, 0, -2, compound ? atPass1 : atPass0);
    default:
        return T::done();
    }
}

// assignment_statement ::= expression_lhs ":=" expression [6]
// dynassignment_statement ::= expression_lhs "?=" expression [124]: the
// target first; the converted value, the target's address and a store of
// the target type's size.
Step assignment(T& t, AstNode& n, int32_t at) {
    return assignmentPlan(t, n, at, 124);
}

// subprogram_control_statement ::= "RETURN" [425] | function_call [426] | method_call [427]:
// a call's result is dropped, also when it has no words.
Step subprogramControl(T& t, AstNode& n, int32_t at) {
    if (n.production == 425) {
        t.statementCode = jumpTo(t.returnTarget, T::rangeOf(n));
        return T::done();
    }
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.statementCode = callStatementCode(t.value, T::rangeOf(n));
    return T::done();
}

// if_statement ::= "IF" expression "THEN" statement_list if_statement_2 "END_IF" [247]
//                | ... if_statement_2 "ELSE" statement_list "END_IF" [248]:
// the conditions are tested in source order; the THEN part comes last
// before the ELSE part and falls through to the end.
Step ifStatement(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_if_statement>(n);
    const bool withElse = n.production == 248;
    switch (at) {
    case atPass0:
        return T::visit(n, 3, -1, atPass0);
    case -1:
        return T::visit(n, 4, -2, atPass0);
    case -2:
        return withElse ? T::visit(n, 6, -3, atPass0) : T::done();
    case atPass1:
        node.thenLabel = t.newLabel();
        node.endLabel = t.newLabel();
        if (withElse)
            node.elseLabel = t.newLabel();
        T::childAs<AstNode_if_statement_2>(n, 4).endLabel = node.endLabel;
        return T::visit(n, 4, -4, atPass1);
    case -4:
        holdTestsBodies(t);
        return T::visit(n, 1, -5);
    case -5:
        t.operands.push_back(std::move(t.value));
        return withElse ? T::visit(n, 6, -6, atPass1) : T::visit(n, 3, -7, atPass1);
    case -6:
        t.codes.push_back(t.statementCode);
        return T::visit(n, 3, -7, atPass1);
    case -7: {
        const SourceRange range = T::rangeOf(n);
        Code thenCode = t.statementCode;
        Code tail = placedLabel(node.endLabel, range);
        if (withElse)
            tail = joinCodes({jumpTo(node.endLabel, range), placedLabel(node.elseLabel, range), t.codePop(), tail});
        const TestsBodies held = heldTestsBodies(t);
        ValueResult condition = t.operandPop();
        Code branch;
        genBranchTrue(branch, node.thenLabel, *condition.type, range);
        t.statementCode = joinCodes({condition.code, branch, held.tests,
                                     jumpTo(withElse ? node.elseLabel : node.endLabel, range), held.bodies,
                                     placedLabel(node.thenLabel, range), thenCode, tail});
        return T::done();
    }
    default:
        return T::done();
    }
}

// if_statement_2 ::= (empty) [249], and the empty CASE selections and
// group rests: no tests and no bodies.
Step noTestsBodies(T& t, AstNode&, int32_t at) {
    if (at == atPass1) {
        t.tests = Code();
        t.bodies = Code();
    }
    return T::done();
}

// if_statement_2 ::= if_statement_3 [250]
Step elsifChain(T& t, AstNode& n, int32_t at) {
    if (at == atPass1)
        T::childAs<AstNode_if_statement_3>(n, 0).endLabel = T::as<AstNode_if_statement_2>(n).endLabel;
    return passOnEachPass(t, n, at);
}

// if_statement_3 ::= if_statement_2 "ELSIF" expression "THEN" statement_list [251]:
// its body label first, then the earlier parts, its condition and list.
Step elsif(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_if_statement_3>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case -1:
        return T::visit(n, 4, -2, atPass0);
    case atPass1:
        node.bodyLabel = t.newLabel();
        T::childAs<AstNode_if_statement_2>(n, 0).endLabel = node.endLabel;
        return T::visit(n, 0, -3, atPass1);
    case -3:
        holdTestsBodies(t);
        return T::visit(n, 2, -4);
    case -4:
        t.operands.push_back(std::move(t.value));
        return T::visit(n, 4, -5, atPass1);
    case -5: {
        const SourceRange range = T::rangeOf(n);
        ValueResult condition = t.operandPop();
        const TestsBodies held = heldTestsBodies(t);
        Code branch;
        genBranchTrue(branch, node.bodyLabel, *condition.type, range);
        t.tests = joinCodes({held.tests, condition.code, branch});
        t.bodies = joinCodes(
            {held.bodies, placedLabel(node.bodyLabel, range), t.statementCode, jumpTo(node.endLabel, range)});
        return T::done();
    }
    default:
        return T::done();
    }
}

// case_statement ::= "CASE" expression "OF" case_statement_2 "END_CASE" [29]
//                  | ... case_statement_2 "ELSE" statement_list "END_CASE" [30]:
// no label scope inside; the selector stays on the stack from its
// evaluation to the end, where it is dropped, so EXIT and CONTINUE inside
// know to drop its words before they jump.
Step caseStatement(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_case_statement>(n);
    auto& selections = T::childAs<AstNode_case_statement_2>(n, 3);
    const bool withElse = n.production == 30;
    switch (at) {
    case atPass0:
        node.outerLabels = t.labelScope;
        t.labelScope = nullptr;
        return T::visit(n, 3, -1, atPass0);
    case -1:
        if (withElse)
            return T::visit(n, 5, -2, atPass0);
        [[fallthrough]];
    case -2:
        t.labelScope = node.outerLabels;
        return T::done();
    case atPass1:
        node.outerLabels = t.labelScope;
        t.labelScope = nullptr;
        node.endLabel = t.newLabel();
        if (withElse)
            node.elseLabel = t.newLabel();
        return T::visit(n, 1, -3);
    case -3:
        selections.selector = t.value.type;
        selections.endLabel = node.endLabel;
        t.operands.push_back(std::move(t.value));
        node.outerCaseWords = t.caseWords;
        t.caseWords += selections.selector->size();
        return T::visit(n, 3, -4, atPass1);
    case -4:
        holdTestsBodies(t);
        if (withElse)
            return T::visit(n, 5, -5, atPass1);
        [[fallthrough]];
    case -5: {
        const SourceRange range = T::rangeOf(n);
        Code tail = placedLabel(node.endLabel, range);
        if (withElse)
            tail = joinCodes({placedLabel(node.elseLabel, range), t.statementCode, tail});
        const TestsBodies held = heldTestsBodies(t);
        ValueResult selector = t.operandPop();
        Code drop;
        genPop(drop, *selector.type, range);
        Label* skip = withElse ? node.elseLabel : node.endLabel;
        t.statementCode = joinCodes({selector.code, held.tests, jumpTo(skip, range), held.bodies, tail, drop});
        t.caseWords = node.outerCaseWords;
        t.labelScope = node.outerLabels;
        return T::done();
    }
    default:
        return T::done();
    }
}

// Hands the selections' context to the child, with the given body label.
template <class Child>
void caseGroupTo(AstNode& n, size_t child, const AstCaseGroup& group, Label* body) {
    auto& to = T::childAs<Child>(n, child);
    to.selector = group.selector;
    to.endLabel = group.endLabel;
    to.bodyLabel = body;
}

// case_statement_2 ::= (empty) [31] | case_statement_4 [32]: the first
// group's body label is made on entry.
Step selections(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_case_statement_2>(n);
    if (n.production == 31)
        return noTestsBodies(t, n, at);
    if (at == atPass1)
        caseGroupTo<AstNode_case_statement_4>(n, 0, node, t.newLabel());
    return passOnEachPass(t, n, at);
}

// case_statement_4 ::= case_list_element "," case_statement_4 [33]
//                    | case_list_element ":" case_statement_5 [34]:
// what follows the value first, then the value; its test goes first.
Step caseGroup(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_case_statement_4>(n);
    const bool last = n.production == 34;
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1, atPass0);
    case atPass1:
        if (last)
            caseGroupTo<AstNode_case_statement_5>(n, 2, node, nullptr);
        else
            caseGroupTo<AstNode_case_statement_4>(n, 2, node, node.bodyLabel);
        return T::visit(n, 2, -2, atPass1);
    case -2:
        if (last)
            t.codes.push_back(t.statementCode);
        holdTestsBodies(t);
        caseGroupTo<AstNode_case_list_element>(n, 0, node, node.bodyLabel);
        return T::visit(n, 0, -3);
    case -3: {
        TestsBodies held = heldTestsBodies(t);
        t.tests = joinCode(t.tests, held.tests);
        if (last) {
            const SourceRange range = T::rangeOf(n);
            held.bodies =
                joinCodes({placedLabel(node.bodyLabel, range), t.codePop(), jumpTo(node.endLabel, range), held.bodies});
        }
        t.bodies = std::move(held.bodies);
        return T::done();
    }
    default:
        return T::done();
    }
}

// case_statement_5 ::= (empty) [35] | statement case_statement_5 [36]:
// the group's statements, later ones first, then the tests and bodies of
// the groups after it.
Step groupRest(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_case_statement_5>(n);
    if (n.production == 35) {
        if (at == atPass1)
            t.statementCode = Code();
        return noTestsBodies(t, n, at);
    }
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case -1:
        return T::visit(n, 1, -2, atPass0);
    case atPass1:
        caseGroupTo<AstNode_case_statement_5>(n, 1, node, nullptr);
        return T::visit(n, 1, -3, atPass1);
    case -3:
        t.codes.push_back(t.statementCode);
        holdTestsBodies(t);
        return T::visit(n, 0, -4, atPass1);
    case -4: {
        TestsBodies held = heldTestsBodies(t);
        t.tests = std::move(held.tests);
        t.bodies = std::move(held.bodies);
        t.statementCode = joinCode(t.statementCode, t.codePop());
        return T::done();
    }
    default:
        return T::done();
    }
}

// case_statement_5 ::= case_statement_4 [37]: the next group, which gets
// its body label on entry; the current group's statements end here.
Step nextGroup(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case atPass1:
        caseGroupTo<AstNode_case_statement_4>(n, 0, T::as<AstNode_case_statement_5>(n), t.newLabel());
        return T::visit(n, 0, -2, atPass1);
    case -2:
        t.statementCode = Code();
        return T::done();
    default:
        return T::done();
    }
}

// case_list_element ::= expression [27] | expression ".." expression [28]:
// a copy of the selector and the bounds (one value twice), a branch to the
// group when the selector lies in them; the upper bound is translated
// first.
Step caseValue(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_case_list_element>(n);
    const bool range = n.production == 28;
    switch (at) {
    case atPass0:
        return T::visit(n, range ? 2 : 0, -1);
    case -1:
        if (range) {
            t.operands.push_back(std::move(t.value));
            return T::visit(n, 0, -2);
        }
        [[fallthrough]];
    default: {
        const SourceRange where = T::rangeOf(n);
        Type& selector = *node.selector;
        Code copy, lowConversion, high, branch;
        genDup(copy, selector, where);
        genImplicitConversion(lowConversion, *t.value.type, selector, where);
        if (range) {
            ValueResult upper = t.operandPop();
            Code highConversion;
            genImplicitConversion(highConversion, *upper.type, selector, where);
            high = joinCode(upper.code, highConversion);
        } else {
            genDup(high, selector, where);
        }
        genCaseBranch(branch, node.bodyLabel, selector, where);
        t.tests = joinCodes({copy, t.value.code, lowConversion, high, branch});
        return T::done();
    }
    }
}

constexpr PlanRow rows[] = {
    {414, nt_statement_list, passOnEachPass},
    {415, nt_statement_list, statementList},
    {417, nt_ststatement, ststatement},
    {418, nt_ststatement, ststatement},
    {419, nt_ststatement, ststatement},
    {420, nt_ststatement, ststatement},
    {421, nt_ststatement, ststatement},
    {422, nt_ststatement, ststatement},
    {423, nt_ststatement, ststatement},
    {424, nt_ststatement, ststatement},
    {6, nt_assignment_statement, assignment},
    {124, nt_dynassignment_statement, assignment},
    {425, nt_subprogram_control_statement, subprogramControl},
    {426, nt_subprogram_control_statement, subprogramControl},
    {427, nt_subprogram_control_statement, subprogramControl},
    {367, nt_selection_statement, passOnEachPass},
    {368, nt_selection_statement, passOnEachPass},
    {247, nt_if_statement, ifStatement},
    {248, nt_if_statement, ifStatement},
    {249, nt_if_statement_2, noTestsBodies},
    {250, nt_if_statement_2, elsifChain},
    {251, nt_if_statement_3, elsif},
    {29, nt_case_statement, caseStatement},
    {30, nt_case_statement, caseStatement},
    {31, nt_case_statement_2, selections},
    {32, nt_case_statement_2, selections},
    {33, nt_case_statement_4, caseGroup},
    {34, nt_case_statement_4, caseGroup},
    {35, nt_case_statement_5, groupRest},
    {36, nt_case_statement_5, groupRest},
    {37, nt_case_statement_5, nextGroup},
    {27, nt_case_list_element, caseValue},
    {28, nt_case_list_element, caseValue},
};

} // namespace

std::span<const PlanRow> statementPlans() {
    return rows;
}

} // namespace KwKesto
