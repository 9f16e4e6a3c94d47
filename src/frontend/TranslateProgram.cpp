// Visit plans of the program, its list of statements and declarations, and
// the G-code blocks: the list is walked twice (labels, then everything
// else), each block becomes one GCode record and code that pushes every
// word's value as an LREAL before the block instruction.
#include "codegen/Emitters.h"
#include "frontend/GcodePlans.h"
#include "frontend/Literals.h"
#include "frontend/SourceText.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"
#include "vm/cmd/Gcode.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// root ::= gprogram [366]: gprogram runs both passes itself.
Step root(T&, AstNode& n, int32_t at) {
    return at == atPass0 ? T::visit(n, 0, -1) : T::done();
}

// gprogram ::= statement_decl_list [214]
Step gprogram(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        t.labelScope = t.pool().add(new Scope<Label>());
        return T::visit(n, 0, -1, atPass0);
    case -1: {
        SymbolTable& table = t.parser.symbolTable();
        t.variableScope = table.variables();
        t.typeScope = table.types();
        t.functionScope = table.functions();
        t.programScopesFromCurrent();
        t.rootNamespace = t.pool().add(new Namespace(nullptr, ""));
        t.currentNamespace = t.rootNamespace;
        t.globalMemory = t.pool().add(new MemoryGlobal());
        t.functionCode = Code();
        t.bodyCode = Code();
        t.programDeclarationContext();
        return T::visit(n, 0, -2, atPass1);
    }
    default:
        t.programStore(std::make_unique<Program>(t.programVariableScope, t.programTypeScope, t.programFunctionScope,
                                                 t.bodyCode, t.globalMemory, t.functionCode));
        return T::done();
    }
}

// statement_decl_list ::= statement_decl_list statement_decl [413]: every
// item of pass 0 starts from the list's label scope; every item after the
// first in pass 1 from the program-level scopes.
Step declList(T& t, AstNode& n, int32_t at) {
    auto& list = T::as<AstNode_statement_decl_list>(n);
    switch (at) {
    case atPass0:
        list.labels = t.labelScope;
        return T::visit(n, 0, -1, atPass0);
    case -1:
        t.labelScope = list.labels;
        return T::visit(n, 1, -2, atPass0);
    case atPass1:
        return T::visit(n, 0, -3, atPass1);
    case -3:
        t.scopesFromProgram();
        return T::visit(n, 1, -4, atPass1);
    default:
        return T::done();
    }
}

// statement_decl ::= statement [410]: its code joins the body. A G-code
// block the parser had translated brings its code along.
Step declStatement(T& t, AstNode& n, int32_t at) {
    auto& decl = T::as<AstNode_statement_decl>(n);
    switch (at) {
    case atPass0:
        return decl.translated ? T::done() : T::visit(n, 0, -1, atPass0);
    case atPass1:
        if (!decl.translated)
            return T::visit(n, 0, -2, atPass1);
        t.statementCode = decl.code;
        [[fallthrough]];
    case -2:
        t.bodyCode = joinCode(t.bodyCode, t.statementCode);
        t.programScopesFromCurrent();
        return T::done();
    default:
        return T::done();
    }
}

// statement_decl ::= gdecl [411]
Step declDeclaration(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1, atPass0);
    case atPass1:
        t.programScopesFromCurrent();
        t.programDeclarationContext();
        return T::visit(n, 0, -2, atPass1);
    default:
        return T::done();
    }
}

// gdecl [200] .. [205]: which kinds take part in pass 0, the entry of pass
// 1, and the program-level scope each updates afterwards.
Step gdecl(T& t, AstNode& n, int32_t at) {
    const uint32_t p = n.production;
    const bool labels = p == 201 || p == 203 || p == 205;
    switch (at) {
    case atPass0:
        return labels ? T::visit(n, 0, -1, atPass0) : T::done();
    case atPass1:
        if (p == 200) {
            t.declAccess = accessInternal;
            t.lookupTypes = t.typeScope;
        }
        return T::visit(n, 0, -2, labels ? atPass1 : atPass0);
    case -2:
        if (p == 200)
            t.programVariableScope = t.variableScope;
        else if (p == 201)
            t.programFunctionScope = t.functionScope;
        else if (p != 205)
            t.programTypeScope = t.typeScope;
        return T::done();
    default:
        return T::done();
    }
}

// gstatement ::= <newline> [215]
Step emptyLine(T& t, AstNode&, int32_t) {
    t.statementCode = Code();
    return T::done();
}

// gstatement_2 ::= gstatement_3 gword_list <newline> [217]
Step block(T& t, AstNode& n, int32_t at) {
    return gcodeBlockPlan(t, n, at);
}

// gstatement_3 ::= (empty) [218] | "/" [219] | "/" <integer> [220]
Step skipMark(T& t, AstNode& n, int32_t) {
    return skipMarkPlan(t, n, 218, 219);
}

// gword_list ::= gword [233] | gword_list gword [234]
Step wordList(T& t, AstNode& n, int32_t at) {
    return gcodeWordListPlan(t, n, T::as<AstNode_gword_list>(n).words, at);
}

// gword ::= <G-Code address letter> gvalue [232]
Step word(T& t, AstNode& n, int32_t at) {
    return gcodeWordPlan(t, n, at);
}

// gvalue [226] .. [230]: one LREAL per word.
Step wordValue(T& t, AstNode& n, int32_t at) {
    return wordValuePlan(t, n, at, 227);
}

// gnumber ::= <integer> [209] | <float> [210]: both are LREAL literals.
Step number(T& t, AstNode& n, int32_t at) {
    return gcodeNumberPlan(t, n, at);
}

// gvariable ::= <G-Code address letter> [231]: the variable's value.
Step gvariable(T& t, AstNode& n, int32_t) {
    t.value = gcodeVariable(t.variableScope, t.typeScope, toLowerCopy(T::token(n, 0).text), T::rangeOf(n));
    return T::done();
}

// gunary_expression ::= gprimary_expression [224] | "-" gprimary_expression [225]
Step gunary(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, n.production == 224 ? 0 : 1, -1);
    if (n.production == 225)
        applyUnary(t.value, true, false, T::rangeOf(n));
    return T::done();
}

// gterm [222] [223] and gexpression [207] [208]: right operand first.
Step gbinary(T& t, AstNode& n, int32_t at) {
    static constexpr BinaryOperator operators[] = {
        {222, CmdOperation::Mul, false, false},
        {223, CmdOperation::Div, false, false},
        {207, CmdOperation::Add, false, false},
        {208, CmdOperation::Sub, false, false},
    };
    return binaryPlan(t, n, at, operators);
}

constexpr PlanRow rows[] = {
    {366, nt_root, root},
    {214, nt_gprogram, gprogram},
    {412, nt_statement_decl_list, passOnEachPass},
    {413, nt_statement_decl_list, declList},
    {410, nt_statement_decl, declStatement},
    {411, nt_statement_decl, declDeclaration},
    {200, nt_gdecl, gdecl},
    {201, nt_gdecl, gdecl},
    {202, nt_gdecl, gdecl},
    {203, nt_gdecl, gdecl},
    {204, nt_gdecl, gdecl},
    {205, nt_gdecl, gdecl},
    // statement ::= ststatement [408] | gstatement [409]: G-code blocks
    // hold no labels.
    {408, nt_statement, passOnEachPass},
    {409, nt_statement, passOnInPass1},
    {215, nt_gstatement, emptyLine},
    {216, nt_gstatement, passOn},
    {217, nt_gstatement_2, block},
    {218, nt_gstatement_3, skipMark},
    {219, nt_gstatement_3, skipMark},
    {220, nt_gstatement_3, skipMark},
    {233, nt_gword_list, wordList},
    {234, nt_gword_list, wordList},
    {232, nt_gword, word},
    {226, nt_gvalue, wordValue},
    {227, nt_gvalue, wordValue},
    {228, nt_gvalue, wordValue},
    {229, nt_gvalue, wordValue},
    {230, nt_gvalue, wordValue},
    {209, nt_gnumber, number},
    {210, nt_gnumber, number},
    {231, nt_gvariable, gvariable},
    {212, nt_gprimary_expression, passOn},
    {213, nt_gprimary_expression, passOn},
    {224, nt_gunary_expression, gunary},
    {225, nt_gunary_expression, gunary},
    {221, nt_gterm, passOn},
    {222, nt_gterm, gbinary},
    {223, nt_gterm, gbinary},
    {206, nt_gexpression, passOn},
    {207, nt_gexpression, gbinary},
    {208, nt_gexpression, gbinary},
};

} // namespace

std::span<const PlanRow> programPlans() {
    return rows;
}

} // namespace KwKesto
