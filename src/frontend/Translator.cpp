// The walk over the accepted tree and the table of visit plans indexed by
// production number, assembled once from the families' rows.
#include "frontend/Translator.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/GcodeWordRun.h"
#include "frontend/Messages.h"
#include "frontend/TranslatorHelpers.h"
#include "frontend/ZelParserTables.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using PlanTable = std::array<Plan, ZelParserTables::productionCount>;

// A production with two rows, or one the grammar does not have, is a fault
// of the tables in this folder.
const PlanTable& planTable() {
    // Built on the first call and shared by every later walk. Slots no row fills stay null, and
    // the walk hands their productions to unsupported.
    static const PlanTable table = [] {
        PlanTable t{};
        for (const PlanRow& row : planRows()) {
            // The bound is tested first, so the lookup never indexes past the table; a slot
            // already filled means a second row for the same production.
            if (row.production >= t.size() || t[row.production])
                std::abort();
            t[row.production] = row.plan;
        }
        return t;
    }();
    return table;
}

// Must not return: the walk calls the plan straight after this, and here that plan is null.
[[noreturn]] void unsupported(const AstNode& node) {
    const uint32_t lhs = ZelParserTables::productions[node.production].lhs;
    semanticAssert(0, msgUnsupportedConstruct, astNonTerminalName(lhs));
    __builtin_unreachable();
}

} // namespace

std::vector<PlanRow> planRows() {
    std::vector<PlanRow> rows;
    for (std::span<const PlanRow> family :
         {programPlans(), literalPlans(), typePlans(), constantPlans(), declarationPlans(), expressionPlans(),
          callPlans(), statementPlans(), loopPlans(), functionPlans(), classPlans(), namespacePlans()})
        rows.insert(rows.end(), family.begin(), family.end());
    return rows;
}

// Pass entries are 0 and up, resume points negative. Entered at 1, it enters the child at 1 and
// resumes at -1, which ends the visit.
Step passOnEachPass(Translator&, AstNode& node, int32_t at) {
    return at >= atPass0 ? Translator::visit(node, 0, -1, static_cast<int16_t>(at)) : Translator::done();
}

// In other passes the child is skipped. It is entered at atPass0, since it sees one pass only.
Step passOnInPass1(Translator&, AstNode& node, int32_t at) {
    return at == atPass1 ? Translator::visit(node, 0, -1) : Translator::done();
}

Translator::Translator(ZelParser& parser) : parser(parser) {}

Label* TranslatorStacks::newLabel() {
    auto* label = new Label;
    heldLabels_.emplace_back(label);
    return label;
}

// The stack must not be empty. Nested operators push and pop in pairs, so the top belongs to the
// innermost one in progress.
ValueResult TranslatorStacks::operandPop() {
    ValueResult operand = std::move(operands.back());
    operands.pop_back();
    return operand;
}

Code TranslatorStacks::codePop() {
    Code code = std::move(codes.back());
    codes.pop_back();
    return code;
}

Code placedLabel(Label* label, const SourceRange& range) {
    Code out;
    return genItem(out, label, range);
}

Code jumpTo(Label* label, const SourceRange& range) {
    Code out;
    return genJump(out, label, range);
}

void Translator::run() {
    walk(parser.root(), atPass0);
}

Code Translator::blockTranslate(AstNode& gstatement) {
    walk(&gstatement, atPass0);
    // The walk stops with the cursor on the block's parent, so it is cleared here.
    parser.translatorCursor_ = nullptr;
    return std::move(statementCode);
}

Code Translator::wordTranslate(AstNode& gword, std::string& name) {
    Code code = gcodeWordAlone(*this, [&] { walk(&gword, atPass0); }, name);
    parser.translatorCursor_ = nullptr;
    return code;
}

// The cursor is the parser's own member, updated at every step. It and positions_ are overwritten
// at the start, so a plan must not start another walk on the same translator.
void Translator::walk(AstNode* start, int32_t entry) {
    walkWithPlans(*this, planTable(), parser.translatorCursor_, positions_, start, entry, unsupported);
}

SourceRange Translator::rangeOf(const AstNode& node) {
    const SourcePosition& begin = node.first->range.begin;
    // Terminals have no children either, but they span their token; only an empty production gets
    // the zero-width range.
    if (node.children.empty() && node.production != astTerminalProduction)
        return SourceRange(begin, begin);
    return SourceRange(begin, node.last->range.end);
}

const std::string& Translator::nameOf(const AstNode& node, size_t child) {
    // A child of another node type makes the reference cast throw std::bad_cast.
    return dynamic_cast<const ZelParserAst::AstOwnedString&>(*node.children[child]).text;
}

std::string Translator::lowerNameOf(const AstNode& node, size_t child) {
    return toLowerCopy(nameOf(node, child));
}

void Translator::programStore(std::unique_ptr<Program> made) {
    parser.resetHook();
    // release() gives up ownership, leaving the Program to the parser.
    parser.program_ = made.release();
}

void Translator::scopesFromProgram() {
    // Only pointers are copied; the scopes themselves are shared.
    variableScope = programVariableScope;
    typeScope = programTypeScope;
    functionScope = programFunctionScope;
}

void Translator::programScopesFromCurrent() {
    programVariableScope = variableScope;
    programTypeScope = typeScope;
    programFunctionScope = functionScope;
}

void Translator::programDeclarationContext() {
    declMemory = globalMemory;
    // Taken from the current typeScope, which must therefore be set beforehand.
    lookupTypes = typeScope;
    accessContext = nullptr;
    outerVariables = nullptr;
    declAccess = accessNone;
    declFlags = 0;
}

void ZelParser::translate() {
    resetHook();
    Translator translator(*this);
    translator.run();
}

} // namespace KwKesto
