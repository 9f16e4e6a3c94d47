// The translator of accepted ZEL trees: one loop walks the tree with an
// explicit stack of resume positions and runs, for the node under the
// cursor, the visit plan of the node's production. A plan step either
// descends into a child (to be resumed at a given position when the child
// has finished) or returns to the parent; values travel through the result
// slots and node attributes below, never through C++ recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codegen/CmdFactory.h"
#include "frontend/AstNodes.h"
#include "frontend/ExpressionSupport.h"
#include "frontend/Program.h"
#include "frontend/ZelParser.h"
#include "model/Memory.h"
#include "model/Namespace.h"
#include "model/TypeArray.h"
#include "model/Variable.h"
#include "vm/cmd/Gcode.h"

namespace KwKesto {

class AParamList;
class Translator;
class TypeEnum;

// Positions of a plan: the entries of the passes (single-pass plans have
// only pass 0's), and the resume points -1, -2, ... in the order the plan
// reaches them, numbered across its passes.
inline constexpr int16_t atPass0 = 0;
inline constexpr int16_t atPass1 = 1;
inline constexpr int16_t atPass2 = 2;

// What a step asks of the walk: with a child, descend into it at the entry
// and come back at resume; without, return to the parent.
struct Step {
    AstNode* child = nullptr;
    int16_t resume = 0;
    int16_t entry = atPass0;
};

using Plan = Step (*)(Translator& t, AstNode& node, int32_t at);

// The walk both translators run: from start, entered at entry, until the
// cursor reaches start's parent (null for the root and for a node the
// parser still holds), each step the plan of the cursor's production;
// positions keeps the resume points. A production without a plan goes to
// unsupported.
template <class Tr, class Table>
void walkWithPlans(Tr& t, const Table& plans, AstNode*& cursor, std::vector<int16_t>& positions, AstNode* start,
                   int32_t entry, void (*unsupported)(const AstNode&)) {
    cursor = start;
    AstNode* const stop = start ? start->parent : nullptr;
    int32_t position = entry;
    positions.assign(1, 0);
    while (cursor != stop) {
        auto plan = cursor->production < plans.size() ? plans[cursor->production] : nullptr;
        if (!plan)
            unsupported(*cursor);
        Step step = plan(t, *cursor, position);
        if (step.child) {
            positions.push_back(step.resume);
            cursor = step.child;
            position = step.entry;
        } else {
            cursor = cursor->parent;
            position = positions.back();
            positions.pop_back();
        }
    }
}

// One production's plan; nonTerminal is the production's left-hand side,
// which the grammar's tables must confirm.
struct PlanRow {
    uint16_t production;
    uint16_t nonTerminal;
    Plan plan;
};

// The translator's state: the context that declarations replace for their
// contents (TranslatorContext, a part of it that can be kept and given
// back), the program-level results and the result slots of the plans.
// What both translators keep alike: the labels made during a translation,
// held until it ends (so that one made for a construct that fails before
// placing it is freed all the same), the first-translated operands of the
// binary operators in progress, and codes kept while a sibling is
// translated.
class TranslatorStacks {
public:
    Label* newLabel();
    // The top of the operand stack and of the code stack, removed.
    ValueResult operandPop();
    Code codePop();

    std::vector<ValueResult> operands;
    std::vector<Code> codes;

private:
    std::vector<Code> heldLabels_;
};

class Translator : public TranslatorContext, public TranslatorStacks {
public:
    explicit Translator(ZelParser& parser);
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Walks the parser's root; the root's plan leaves the Program there.
    void run();
    // Walks one G-code block (gstatement) alone and returns its statement
    // code; the block must need nothing declared around it.
    Code blockTranslate(AstNode& gstatement);
    // Walks one word (gword) of a block alone: its value's code, its name
    // in name; the word must need nothing declared around it.
    Code wordTranslate(AstNode& gword, std::string& name);

    static Step visit(AstNode& node, size_t child, int16_t resume, int16_t entry = atPass0) {
        return Step{node.children[child], resume, entry};
    }
    static Step done() { return Step(); }
    // From the begin of the first token to the end of the last; an empty
    // production's node spans the begin of its lookahead.
    static SourceRange rangeOf(const AstNode& node);
    static const Scanner::Token& token(const AstNode& node, size_t child) { return *node.children[child]->first; }
    // The name an identifier or qualified identifier child produced.
    static const std::string& nameOf(const AstNode& node, size_t child);
    static std::string lowerNameOf(const AstNode& node, size_t child);
    template <class N>
    static N& as(AstNode& node) {
        return static_cast<N&>(node);
    }
    template <class N>
    static N& childAs(AstNode& node, size_t child) {
        return static_cast<N&>(*node.children[child]);
    }

    // The context as it stands, and back to a kept one.
    TranslatorContext contextSave() const { return *this; }
    void contextRestore(const TranslatorContext& context) { TranslatorContext::operator=(context); }

    // Stores the Program made at the end of the walk in the parser.
    void programStore(std::unique_ptr<Program> made);
    // The current scopes back to the program-level ones, and the reverse.
    void scopesFromProgram();
    void programScopesFromCurrent();
    // The declaration context of the program's top level.
    void programDeclarationContext();
    Pool& pool() { return parser.pool(); }

    ZelParser& parser;

    // The program-level scopes.
    Scope<Variable>* programVariableScope = nullptr;
    Scope<Type>* programTypeScope = nullptr;
    Scope<Function>* programFunctionScope = nullptr;
    MemoryGlobal* globalMemory = nullptr;
    Namespace* rootNamespace = nullptr;
    Code bodyCode;
    Code functionCode;

    // Result slots.
    ValueResult value;
    // What the last type name or type description denoted.
    Type* type = nullptr;
    Code statementCode;
    std::vector<std::string> names;
    // The type an initial value must produce; the element count of the last
    // array initialiser part.
    Type* initTarget = nullptr;
    int64_t initCount = 0;
    std::vector<Dimension> dimensions;
    TypeEnum* enumType = nullptr;
    uint8_t directArea = 0;
    uint8_t directSize = 0;
    Variable* directVariable = nullptr;
    // The G-code block being built (a record of the translator's own, which
    // the block instruction copies) and the code of its words so far.
    int32_t skipLevel = -1;
    GCode gcodeRecord{-1, SourceRange()};
    GcodeNamesCache gcodeNames;
    Code wordsCode;
    // The array a subscript list indexes; set by the indexing expression.
    TypeArray* subscriptArray = nullptr;

    // Functions, classes and interfaces being declared: the parameter and
    // local areas of the function or method, the FINAL, ABSTRACT and
    // OVERRIDE marks just read, the base class named by EXTENDS, the list
    // that IMPLEMENTS or an interface's EXTENDS fills, and the class,
    // interface and namespace around the part being translated.
    MemoryParam* frameMemory = nullptr;
    MemoryLocal* localMemory = nullptr;
    bool declFinal = false;
    bool declAbstract = false;
    bool declOverride = false;
    TypeClass* baseClass = nullptr;
    std::vector<TypeInterface*>* interfaceList = nullptr;
    ZelParserAst::AstClassDecl* classDecl = nullptr;
    ZelParserAst::AstInterfaceDecl* interfaceDecl = nullptr;
    ZelParserAst::AstNamespaceDecl* namespaceDecl = nullptr;
    // The calls whose arguments are being translated, innermost last.
    std::vector<CallSite> calls;
    // The tests and the bodies of an ELSIF chain or of CASE selections; a
    // single CASE value leaves its test in tests.
    Code tests;
    Code bodies;

private:
    // Walks the subtree from start, entered at entry, until the walk
    // returns to start's parent.
    void walk(AstNode* start, int32_t entry);

    std::vector<int16_t> positions_;
};

// The plan rows of each family of productions.
std::span<const PlanRow> programPlans();
std::span<const PlanRow> literalPlans();
std::span<const PlanRow> typePlans();
std::span<const PlanRow> constantPlans();
std::span<const PlanRow> declarationPlans();
std::span<const PlanRow> expressionPlans();
std::span<const PlanRow> callPlans();
std::span<const PlanRow> statementPlans();
std::span<const PlanRow> loopPlans();
std::span<const PlanRow> functionPlans();
std::span<const PlanRow> classPlans();
std::span<const PlanRow> namespacePlans();

// The body of a function or method: its locals reserved and initialised,
// the statements, and the label RETURN jumps to, placed at the end.
Code subprogramBody(MemoryLocal& locals, const Code& statements, Label* exit, const SourceRange& declared);

// The label placed, and a jump to it, at the range.
Code placedLabel(Label* label, const SourceRange& range);
Code jumpTo(Label* label, const SourceRange& range);

// The plan of the productions that translate to nothing (Tr: the translator
// class, ZEL's or the dialect's).
template <class Tr = Translator>
Step nothing(Tr&, AstNode&, int32_t) {
    return Step();
}
// The plans of the productions that pass the result of their child at
// index 0 (or 1) on unchanged.
template <class Tr = Translator>
Step passOn(Tr&, AstNode& node, int32_t at) {
    return at == atPass0 ? Step{node.children[0], -1, atPass0} : Step();
}
template <class Tr = Translator>
Step passOnSecond(Tr&, AstNode& node, int32_t at) {
    return at == atPass0 ? Step{node.children[1], -1, atPass0} : Step();
}
// The plans of two-pass nodes that pass each pass on to their child at 0,
// and of nodes that take part in pass 1 only and enter their child there.
Step passOnEachPass(Translator& t, AstNode& node, int32_t at);
Step passOnInPass1(Translator& t, AstNode& node, int32_t at);

// The plan of lists and pairs: the children at A and then at B (Tr: the
// translator class, ZEL's or the dialect's).
template <size_t A, size_t B, class Tr = Translator>
Step visitInOrder(Tr&, AstNode& node, int32_t at) {
    switch (at) {
    case atPass0:
        return Step{node.children[A], -1, atPass0};
    case -1:
        return Step{node.children[B], -2, atPass0};
    default:
        return Step();
    }
}

// The plan of a left-recursive list, item | list "," item: the items in
// source order, Act running on each node once its own item is translated
// (Tr: the translator class, ZEL's or the dialect's).
template <auto Act, class Tr = Translator>
Step eachListItem(Tr& t, AstNode& node, int32_t at) {
    const size_t item = node.children.size() - 1;
    switch (at) {
    case atPass0:
        return Step{node.children[0], -1, atPass0};
    case -1:
        if (item != 0)
            return Step{node.children[item], -2, atPass0};
        [[fallthrough]];
    default:
        Act(t, node, item);
        return Step();
    }
}

// Every row of every family, in family order.
std::vector<PlanRow> planRows();

// The plan of left operator right (operands at 0 and 2), the operator being
// the table's row of the node's production: the operands in the operator's
// order, the first kept on the operand stack meanwhile, then their
// combination, located at the node. The result names no storage. Both
// translators use it (Tr: their translator class).
template <class Tr>
Step binaryPlan(Tr& t, AstNode& node, int32_t at, std::span<const BinaryOperator> operators) {
    const BinaryOperator& op = operatorOf(operators, node.production);
    switch (at) {
    case atPass0:
        return Step{node.children[op.leftFirst ? 0 : 2], -1, atPass0};
    case -1:
        t.operands.push_back(std::move(t.value));
        return Step{node.children[op.leftFirst ? 2 : 0], -2, atPass0};
    default: {
        ValueResult first = t.operandPop();
        ValueResult& left = op.leftFirst ? first : t.value;
        ValueResult& right = op.leftFirst ? t.value : first;
        t.value = combineOperands(op, left, right, Tr::rangeOf(node));
        return Step();
    }
    }
}

// The plan of an argument (param_assignment): expression (the production
// positional), identifier ":=" expression (input) or identifier "=>"
// l-value, added to the innermost call site.
template <class Tr>
Step argumentPlan(Tr& t, AstNode& node, int32_t at, uint32_t positional, uint32_t input) {
    switch (at) {
    case atPass0:
        return Step{node.children[0], static_cast<int16_t>(node.production == positional ? -2 : -1), atPass0};
    case -1:
        return Step{node.children[2], -3, atPass0};
    case -2:
        addInputArgument(t.calls.back(), t.value, std::string());
        return Step();
    default: {
        const std::string formal = Tr::lowerNameOf(node, 0);
        if (node.production == input)
            addInputArgument(t.calls.back(), t.value, formal);
        else
            addOutputArgument(t.calls.back(), t.value, formal);
        return Step();
    }
    }
}

// The plan of target ":=" value or target "?=" value (the production
// attempt): the target first, then the value; the store's code in the
// statement slot.
template <class Tr>
Step assignmentPlan(Tr& t, AstNode& node, int32_t at, uint32_t attempt) {
    switch (at) {
    case atPass0:
        return Step{node.children[0], -1, atPass0};
    case -1:
        t.operands.push_back(std::move(t.value));
        return Step{node.children[2], -2, atPass0};
    default: {
        ValueResult target = t.operandPop();
        t.statementCode = assignmentCode(target, t.value, node.production == attempt, Tr::rangeOf(node));
        return Step();
    }
    }
}

// The plan of a G-code word's value (gvalue): the number, the negated
// number (the production negated), the G-code expression or the Structured
// Text expression after its mark, left as one LREAL.
template <class Tr>
Step wordValuePlan(Tr& t, AstNode& node, int32_t at, uint32_t negated) {
    if (at == atPass0)
        return Step{node.children[node.children[0]->production == astTerminalProduction ? 1 : 0], -1, atPass0};
    if (node.production == negated)
        applyUnary(t.value, true, false, Tr::rangeOf(node));
    toLreal(t.value, Tr::rangeOf(node));
    return Step();
}

// The plans that constant expressions share with expressions.
// A prefix operator on the operand at 1: the negation, the inversion, or
// for any other production the operand unchanged.
Step unaryPlan(Translator& t, AstNode& node, int32_t at, uint16_t minus, uint16_t inversion);
// REF "(" operand ")": a new pointer type to the operand's, whose value is
// the operand's address; a constant's storage is never referenced.
Step referencePlan(Translator& t, AstNode& node, int32_t at);
// identifier: a variable or an enumeration value, names of types and
// enumerations resolved in types.
Step valueNamePlan(Translator& t, AstNode& node, int32_t at, Scope<Type>* types);
// identifier "#" identifier: the value of the enumeration type named in
// types; the value's name is read first.
Step enumValuePlan(Translator& t, AstNode& node, int32_t at, Scope<Type>* types);

} // namespace KwKesto
