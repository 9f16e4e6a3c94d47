// The walk over the accepted tree, the table of visit plans indexed by
// production number (assembled once from the families' rows), and the
// plans of the program level.
#include "dialect_qx/ZelQxTranslator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "base/ExceptionKesto.h"
#include "dialect_qx/ZelQxParserTables.h"
#include "frontend/Messages.h"
#include "frontend/Program.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserTables;
using namespace ZelQxParserAst;
using T = ZelQxTranslator;
using PlanTable = std::array<QxPlan, productionCount>;

// A production with two rows, one the grammar does not have, or a row whose
// left-hand side is not the production's is a fault of the tables here.
const PlanTable& planTable() {
    static const PlanTable table = [] {
        PlanTable t{};
        for (const QxPlanRow& row : qxPlanRows()) {
            if (row.production >= t.size() || t[row.production] || productions[row.production].lhs != row.nonTerminal)
                std::abort();
            t[row.production] = row.plan;
        }
        return t;
    }();
    return table;
}

[[noreturn]] void unsupported(const AstNode& node) {
    const char* name = qxNonTerminalName(productions[node.production].lhs);
    semanticAssert(0, msgUnsupportedConstruct, name ? name : "?");
    __builtin_unreachable();
}

// root ::= gprogram [341]: gprogram leaves the Program in the parser.
Step root(T&, AstNode& n, int32_t at) {
    return at == atPass0 ? T::visit(n, 0, -1) : T::done();
}

// gprogram ::= statement_decl_list [196]
Step gprogram(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.rootNamespace = t.pool().add(new Namespace(nullptr, ""));
        t.globalMemory = t.pool().add(new MemoryGlobal());
        SymbolTable& table = t.parser.symbolTable();
        t.currentVariableScope = table.variables();
        t.currentTypeScope = table.types();
        t.currentFunctionScope = table.functions();
        t.functionCode = Code();
        t.programBody = Code();
        t.decl = QxDeclarationContext{};
        t.decl.variableMemory = t.globalMemory;
        t.decl.staticMemory = t.globalMemory;
        t.decl.currentNamespace = t.rootNamespace;
        t.decl.rootNamespace = t.rootNamespace;
        t.decl.defaultAccess = accessNone;
        return T::visit(n, 0, -1);
    }
    t.programStore(std::make_unique<Program>(t.currentVariableScope, t.currentTypeScope, t.currentFunctionScope,
                                             t.programBody, t.globalMemory, t.functionCode));
    return T::done();
}

// statement_decl_list ::= statement_decl [385] | statement_decl_list
// statement_decl [386]: every element joins the body in source order
// (declarations contribute nothing).
Step declList(T&, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (n.children.size() == 2)
            return T::visit(n, 1, -2);
        [[fallthrough]];
    default:
        return T::done();
    }
}

// statement_decl ::= statement [383]: the statement context from the
// declaration context and the current scopes.
Step declStatement(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.stmt = QxStatementContext{t.decl.accessContext,  t.decl.returnLabel,  t.decl.currentClass,
                                    t.currentFunctionScope, t.currentTypeScope, t.currentVariableScope};
        t.statementCode = Code();
        return T::visit(n, 0, -1);
    }
    t.programBody = joinCode(t.programBody, t.statementCode);
    t.statementCode = Code();
    return T::done();
}

constexpr QxPlanRow programRows[] = {
    {341, nt_root, root},
    {196, nt_gprogram, gprogram},
    {385, nt_statement_decl_list, declList},
    {386, nt_statement_decl_list, declList},
    {383, nt_statement_decl, declStatement},
    {384, nt_statement_decl, qxPassOn},
};

} // namespace

std::span<const QxPlanRow> qxProgramPlans() {
    return programRows;
}

std::vector<QxPlanRow> qxPlanRows() {
    std::vector<QxPlanRow> rows;
    for (std::span<const QxPlanRow> family :
         {qxProgramPlans(), qxDeclarationPlans(), qxTypePlans(), qxFunctionPlans(), qxClassPlans(),
          qxNamespacePlans(), qxExpressionPlans(), qxCallPlans(), qxConstantPlans(), qxLiteralPlans(),
          qxStatementPlans(), qxGcodePlans()})
        rows.insert(rows.end(), family.begin(), family.end());
    return rows;
}

Step qxLastItemFirst(ZelQxTranslator&, AstNode& node, int32_t at) {
    const size_t last = node.children.size() - 1;
    switch (at) {
    case atPass0:
        return ZelQxTranslator::visit(node, last, -1);
    case -1:
        if (last != 0)
            return ZelQxTranslator::visit(node, 0, -2);
        [[fallthrough]];
    default:
        return ZelQxTranslator::done();
    }
}

ZelQxTranslator::ZelQxTranslator(ZelQxParser& parser) : parser(parser) {}

QxExpressionContext ZelQxTranslator::expressionContextFromDeclaration() const {
    return QxExpressionContext{decl.accessContext, currentFunctionScope, currentTypeScope, currentVariableScope,
                               decl.currentClass};
}

void ZelQxTranslator::programStore(std::unique_ptr<Program> made) {
    parser.resetHook();
    parser.program_ = made.release();
}

const std::string& ZelQxTranslator::nameOf(const AstNode& node, size_t child) {
    const AstNode& named = *node.children[child];
    switch (productions[named.production].lhs) {
    case nt_qidentifier:
        return static_cast<const AstNode_qidentifier&>(named).names[0];
    case nt_nsname:
        return static_cast<const AstNode_nsname&>(named).names[0];
    default:
        return static_cast<const AstNode_identifier&>(named).names[0];
    }
}

SourceRange ZelQxTranslator::rangeOf(const AstNode& node) {
    const SourcePosition& begin = node.first->range.begin;
    if (!node.last || (node.children.empty() && node.production != astTerminalProduction))
        return SourceRange(begin, begin);
    return SourceRange(begin, node.last->range.end);
}

void ZelQxTranslator::run() {
    const PlanTable& plans = planTable();
    AstNode*& cursor = parser.translatorCursor_;
    cursor = parser.root();
    int32_t position = atPass0;
    positions_.assign(1, 0);
    while (cursor) {
        QxPlan plan = cursor->production < plans.size() ? plans[cursor->production] : nullptr;
        if (!plan)
            unsupported(*cursor);
        Step step = plan(*this, *cursor, position);
        if (step.child) {
            positions_.push_back(step.resume);
            cursor = step.child;
            position = step.entry;
        } else {
            cursor = cursor->parent;
            position = positions_.back();
            positions_.pop_back();
        }
    }
}

void ZelQxParser::translate() {
    resetHook();
    ZelQxTranslator translator(*this);
    try {
        translator.run();
    } catch (...) {
        translatorCursor_ = nullptr;
        throw;
    }
}

} // namespace KwKesto
