// The walk over the accepted tree, the table of visit plans indexed by
// production number (assembled once from the families' rows), and the
// plans of the program level.
#include "dialect_qx/ZelQxTranslator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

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
    // Built on the first call and kept for the process. The range test must come first, as the two
    // tests behind it index with the production number. A production without a row keeps an empty
    // plan.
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
    // The condition is 0, so this has to throw; if it returned, control would reach the
    // unreachable mark below, which is undefined behaviour.
    semanticAssert(0, msgUnsupportedConstruct, name ? name : "?");
    __builtin_unreachable();
}

// root ::= gprogram [341]: gprogram leaves the Program in the parser.
Step root(T&, AstNode& n, int32_t at) {
    // A plan is first called with atPass0. When it asks for a child's visit it names the position,
    // here -1, with which it is called again after that child is done.
    return at == atPass0 ? T::visit(n, 0, -1) : T::done();
}

// gprogram ::= statement_decl_list [196]: set up unless the elements the
// parser had translated did.
Step gprogram(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        // Does nothing when streamed elements have already set the program up, so their scopes and
        // code are kept.
        t.programBegin();
        return T::visit(n, 0, -1);
    }
    // Reached only after the whole list was walked without an error, so a failed translation
    // stores no Program.
    t.programStore(std::make_unique<Program>(t.currentVariableScope, t.currentTypeScope, t.currentFunctionScope,
                                             t.programBody, t.globalMemory, t.functionCode));
    return T::done();
}

// statement_decl_list ::= statement_decl [385] | statement_decl_list
// statement_decl [386]: every element joins the body in source order
// (declarations contribute nothing).
Step declList(T&, AstNode& n, int32_t at) {
    // The list is left-recursive: child 0 holds everything before the last element, so visiting it
    // first gives source order. For a, b, c the outer node visits the list of a and b, then c. The
    // number of children, not the production, decides whether a second visit follows.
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
// declaration context and the current scopes. An element without its child
// was translated as the parser reduced it.
Step declStatement(T& t, AstNode& n, int32_t at) {
    if (n.children.empty())
        return T::done();
    if (at == atPass0) {
        // Taken afresh for each statement, so that it sees the scopes as the elements before it
        // left them.
        t.stmt = QxStatementContext{t.decl.accessContext,  t.decl.returnLabel,  t.decl.currentClass,
                                    t.currentFunctionScope, t.currentTypeScope, t.currentVariableScope};
        t.statementCode = Code();
        return T::visit(n, 0, -1);
    }
    // The walk of the child has left its code in statementCode. It is appended here and then
    // cleared, so that it cannot enter the body twice.
    t.programBody = joinCode(t.programBody, t.statementCode);
    t.statementCode = Code();
    return T::done();
}

// statement_decl ::= gdecl [384]
Step declDeclaration(T& t, AstNode& n, int32_t at) {
    return n.children.empty() ? T::done() : qxPassOn(t, n, at);
}

// Each row names its production, that production's left-hand side and the plan; planTable checks
// the first two against the grammar.
constexpr QxPlanRow programRows[] = {
    {341, nt_root, root},
    {196, nt_gprogram, gprogram},
    {385, nt_statement_decl_list, declList},
    {386, nt_statement_decl_list, declList},
    {383, nt_statement_decl, declStatement},
    {384, nt_statement_decl, declDeclaration},
};

} // namespace

std::span<const QxPlanRow> qxProgramPlans() {
    return programRows;
}

// The order of the families has no effect, because planTable places the rows by production number
// and refuses duplicates.
std::vector<QxPlanRow> qxPlanRows() {
    std::vector<QxPlanRow> rows;
    for (std::span<const QxPlanRow> family :
         {qxProgramPlans(), qxDeclarationPlans(), qxTypePlans(), qxFunctionPlans(), qxClassPlans(),
          qxNamespacePlans(), qxExpressionPlans(), qxCallPlans(), qxConstantPlans(), qxLiteralPlans(),
          qxStatementPlans(), qxGcodePlans()})
        rows.insert(rows.end(), family.begin(), family.end());
    return rows;
}

// Visits the last child, then the first, and none between: of three children, 2 and then 0. A
// single child is visited once. The node must have a child, or the index of the last would wrap.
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
    // Deletes the Program of an earlier translation first; overwriting the raw pointer would leak
    // it. From then on the parser owns the new one.
    parser.resetHook();
    parser.program_ = made.release();
}

const std::string& ZelQxTranslator::nameOf(const AstNode& node, size_t child) {
    const AstNode& named = *node.children[child];
    // The left-hand side of the child's production tells its class, which the cast must match for
    // names to be found. The child must be a non-terminal, and any that is neither of the first
    // two is taken for an identifier. The returned reference lives as long as that child.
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
    // A node that is no leaf and has no children covers no text, so its range is empty and sits
    // where its first token begins.
    if (!node.last || (node.children.empty() && node.production != astTerminalProduction))
        return SourceRange(begin, begin);
    return SourceRange(begin, node.last->range.end);
}

// Sets up scopes, memory and empty code once per translator. Both the first streamed element and
// the gprogram plan call it; a second set-up would throw away the body and the scopes gathered so
// far.
void ZelQxTranslator::programBegin() {
    if (programBegun_)
        return;
    programBegun_ = true;
    rootNamespace = pool().add(new Namespace(nullptr, ""));
    globalMemory = pool().add(new MemoryGlobal());
    // The outermost scopes are the symbol table's own, so the program's names are looked up beside
    // the predefined ones.
    SymbolTable& table = parser.symbolTable();
    currentVariableScope = table.variables();
    currentTypeScope = table.types();
    currentFunctionScope = table.functions();
    functionCode = Code();
    programBody = Code();
    decl = QxDeclarationContext{};
    decl.variableMemory = globalMemory;
    decl.staticMemory = globalMemory;
    decl.currentNamespace = rootNamespace;
    decl.rootNamespace = rootNamespace;
    decl.defaultAccess = accessNone;
}

// Walks the whole tree; elements translated during the parse are childless by now, and their plans
// return at once.
void ZelQxTranslator::run() {
    walk(parser.root());
}

void ZelQxTranslator::elementTranslate(AstNode& element) {
    // An element is reduced before the gprogram node above it exists, so the set-up cannot wait
    // for that node's plan.
    programBegin();
    walk(&element);
}

Code ZelQxTranslator::wordTranslate(AstNode& gword, std::string& name) {
    return gcodeWordAlone(*this, [&] { walk(&gword); }, name);
}

// The one way into the walk, for a whole tree, an element or a word. The cursor handed over is the
// parser's own, which is how translatorCursor can tell the current node.
void ZelQxTranslator::walk(AstNode* start) {
    walkWithPlans(*this, planTable(), parser.translatorCursor_, positions_, start, atPass0, unsupported);
}

void ZelQxParser::translate() {
    // Done before anything can throw, so that no Program of an earlier translation remains after
    // an error.
    resetHook();
    // The kept error is raised without walking the tree, and the exchange clears it so that it is
    // not raised again by a later translation.
    if (refused_)
        std::rethrow_exception(std::exchange(refused_, nullptr));
    // The translator that took the elements as they were reduced goes on.
    std::unique_ptr<ZelQxTranslator> translator = std::move(streamTranslator_);
    // None exists when nothing was streamed. Otherwise the scopes and the body built during the
    // parse are used further, and the parser no longer holds that translator.
    if (!translator)
        translator = std::make_unique<ZelQxTranslator>(*this);
    try {
        translator->run();
    } catch (...) {
        // An exception leaves the walk in the middle of the tree, while the cursor must be null
        // outside a walk.
        translatorCursor_ = nullptr;
        throw;
    }
}

// Made on first use and then shared by all streamed elements and words, so that declarations and
// code carry over from one to the next, until translate takes it, an error drops it or the tree is
// released.
ZelQxTranslator& ZelQxParser::streamTranslator() {
    if (!streamTranslator_)
        streamTranslator_ = std::make_unique<ZelQxTranslator>(*this);
    return *streamTranslator_;
}

} // namespace KwKesto
