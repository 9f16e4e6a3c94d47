// Visit plans of the dialect's G-code lines: each block becomes code that
// pushes every word's value as an LREAL, then one block instruction holding
// the word names and the skip level; a G36 or G38 line becomes a call of
// the program's own dalvorn_g36 or dalvorn_g38 with the line's values as
// positional arguments, in source order.
#include "codegen/Emitters.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/GcodePlans.h"
#include "frontend/Literals.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Namespace.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// gstatement ::= <newline> [197]: no code, no record.
Step emptyLine(T& t, AstNode&, int32_t) {
    t.statementCode = Code();
    return T::done();
}

// gstatement_2 ::= gstatement_3 gword_list <newline> [200]
Step block(T& t, AstNode& n, int32_t at) {
    return gcodeBlockPlan(t, n, at);
}

// gstatement_3 ::= (empty) [201] | "/" [202] | "/" <integer> [203]
Step skipMark(T& t, AstNode& n, int32_t) {
    return skipMarkPlan(t, n, 201, 202);
}

// gword_list ::= gword [216] | gword_list gword [217]
Step wordList(T& t, AstNode& n, int32_t at) {
    return gcodeWordListPlan(t, n, T::as<AstNode_gword_list>(n).words, at);
}

// gword ::= <G-Code address letter> gvalue [215]: the name joins the record
// before the value is translated.
Step word(T& t, AstNode& n, int32_t at) {
    return gcodeWordPlan(t, n, at);
}

// gvalue ::= gnumber [209] | "-" gnumber [210] | "=" gexpression [211]
//          | expression [212] | "=" expression [213]: one LREAL.
Step wordValue(T& t, AstNode& n, int32_t at) {
    return wordValuePlan(t, n, at, 210);
}

// gnumber ::= <integer> [192] | <float> [193]: both are LREAL literals.
Step number(T& t, AstNode& n, int32_t at) {
    return gcodeNumberPlan(t, n, at);
}

// gvariable ::= <G-Code address letter> [214]: the variable's value.
Step gvariable(T& t, AstNode& n, int32_t) {
    t.value = gcodeVariable(t.expr.variables, t.expr.types, toLowerCopy(T::token(n, 0).text), T::rangeOf(n));
    return T::done();
}

// gunary_expression ::= "-" gprimary_expression [208]
Step gnegation(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    applyUnary(t.value, true, false, T::rangeOf(n));
    return T::done();
}

// gterm [205] [206] and gexpression [190] [191]: right operand first.
Step gbinary(T& t, AstNode& n, int32_t at) {
    static constexpr BinaryOperator operators[] = {
        {205, CmdOperation::Mul, false, false},
        {206, CmdOperation::Div, false, false},
        {190, CmdOperation::Add, false, false},
        {191, CmdOperation::Sub, false, false},
    };
    return binaryPlan(t, n, at, operators);
}

// The function a G36 [269] or G38 [270] line calls.
Function* lineCallee(T& t, const AstNode& line) {
    return lookupOrFail(t.expr.functions, std::string(line.production == 269 ? "dalvorn_g36" : "dalvorn_g38"));
}

// qx_statement [269] [270]: the callee first, then the values and words in
// source order (each adds its argument), then the call, its result dropped.
// Resume -(i + 1) follows the child at i.
Step qxLine(T& t, AstNode& n, int32_t at) {
    size_t next = 0;
    if (at == atPass0) {
        lineCallee(t, n);
        t.calls.push_back(newCallSite(t.pool()));
    } else {
        next = static_cast<size_t>(-at);
    }
    for (; next < n.children.size(); ++next)
        if (n.children[next]->production != astTerminalProduction)
            return T::visit(n, next, static_cast<int16_t>(-static_cast<int32_t>(next) - 1));
    CallSite site = std::move(t.calls.back());
    t.calls.pop_back();
    const SourceRange range = T::rangeOf(n);
    t.statementCode = callStatementCode(functionCallValue(*lineCallee(t, n), site, t.expr.currentClass, range), range);
    return T::done();
}

// qx_value ::= gvalue [271], qx_word ::= <G-Code address letter> gvalue
// [272]: the value as the next positional LREAL argument, without address.
Step lineValue(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, n.production == 271 ? 0 : 1, -1);
    addInputArgument(t.calls.back(), t.value, std::string());
    return T::done();
}

constexpr QxPlanRow rows[] = {
    {197, nt_gstatement, emptyLine},
    {198, nt_gstatement, qxPassOn},
    {199, nt_gstatement, qxPassOn},
    {200, nt_gstatement_2, block},
    {201, nt_gstatement_3, skipMark},
    {202, nt_gstatement_3, skipMark},
    {203, nt_gstatement_3, skipMark},
    {216, nt_gword_list, wordList},
    {217, nt_gword_list, wordList},
    {215, nt_gword, word},
    {209, nt_gvalue, wordValue},
    {210, nt_gvalue, wordValue},
    {211, nt_gvalue, wordValue},
    {212, nt_gvalue, wordValue},
    {213, nt_gvalue, wordValue},
    {192, nt_gnumber, number},
    {193, nt_gnumber, number},
    {214, nt_gvariable, gvariable},
    {194, nt_gprimary_expression, qxPassOn},
    {195, nt_gprimary_expression, qxPassOn},
    {207, nt_gunary_expression, qxPassOn},
    {208, nt_gunary_expression, gnegation},
    {204, nt_gterm, qxPassOn},
    {205, nt_gterm, gbinary},
    {206, nt_gterm, gbinary},
    {189, nt_gexpression, qxPassOn},
    {190, nt_gexpression, gbinary},
    {191, nt_gexpression, gbinary},
    {269, nt_qx_statement, qxLine},
    {270, nt_qx_statement, qxLine},
    {271, nt_qx_value, lineValue},
    {272, nt_qx_word, lineValue},
};

} // namespace

std::span<const QxPlanRow> qxGcodePlans() {
    return rows;
}

} // namespace KwKesto
