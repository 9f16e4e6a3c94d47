// The translator of accepted ZelQx trees into a Program. One loop walks the
// tree with an explicit stack of resume positions (lists are left-recursive,
// so trees are as deep as their longest list) and runs, for the node under
// the cursor, the visit plan of the node's production. A plan step either
// descends into a child (resumed at a given position when the child is
// done) or returns to the parent. Values handed down travel in the context
// structures below, which a construct changes for its contents and gives
// back when it ends; values handed up travel in the result slots, which
// the parent takes over right after the child's visit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dialect_qx/ZelQxParser.h"
#include "dialect_qx/ZelQxParserAst.h"
#include "frontend/Translator.h"
#include "model/Code.h"
#include "model/Memory.h"
#include "model/Namespace.h"
#include "model/Scope.h"
#include "model/TypeArray.h"
#include "model/Variable.h"
#include "vm/cmd/Gcode.h"

namespace KwKesto {

class AParamList;
class ClassMethod;
class FunctionUser;
class Label;
class MethodUser;
class Program;
class ZelQxTranslator;
class StructInit;
class TypeClass;
class TypeEnum;
class TypeInterface;
class TypeStruct;

namespace ZelQxParserAst {
// The non-terminal ids, nt_<name>, for the plan rows.
enum QxNonTerminalId : uint16_t {
#define QX_NONTERMINAL(id, name, codes, names, plains) nt_##name = id,
#include "dialect_qx/ZelQxParserAst.def"
#undef QX_NONTERMINAL
};
} // namespace ZelQxParserAst

// A plan: what the production does at a position (atPass0 starts the first
// visit, atPass1 the second; -1, -2, ... are the points after the child
// visits in the order the plan makes them, numbered on across both visits).
// Step, atPass0 and atPass1 are the ZEL translator's.
using QxPlan = Step (*)(ZelQxTranslator& t, AstNode& node, int32_t at);

// One production's plan; nonTerminal is the production's left-hand side,
// checked against the grammar's tables when the plan table is built.
struct QxPlanRow {
    uint16_t production;
    uint16_t nonTerminal;
    QxPlan plan;
};

// Inherited by every statement_decl and the declarations below it.
struct QxDeclarationContext {
    // The class on whose behalf member accesses are judged (null outside
    // classes); the exit label of the body being translated (null outside
    // bodies); where VAR blocks allocate; where classes and interfaces
    // allocate their own data; where NAMESPACE declarations are made and
    // where USING lists start; the class being declared (null outside).
    Type* accessContext = nullptr;
    Label* returnLabel = nullptr;
    Memory* variableMemory = nullptr;
    Memory* staticMemory = nullptr;
    Namespace* currentNamespace = nullptr;
    Namespace* rootNamespace = nullptr;
    Type* currentClass = nullptr;
    // The access word a declaration list hands to its blocks (4: none).
    uint32_t defaultAccess = accessNone;
};

// Inherited by statements.
struct QxStatementContext {
    Type* accessContext = nullptr;
    Label* returnLabel = nullptr;
    Type* currentClass = nullptr;
    Scope<Function>* functions = nullptr;
    Scope<Type>* types = nullptr;
    Scope<Variable>* variables = nullptr;
};

// Inherited by every expression node and handed on unchanged to its
// sub-expressions; statements, declarations and G-code values set it.
struct QxExpressionContext {
    Type* accessContext = nullptr;
    Scope<Function>* functions = nullptr;
    Scope<Type>* types = nullptr;
    Scope<Variable>* variables = nullptr;
    Type* currentClass = nullptr;
};

// What a variable block hands to its declarations: the access, the memory
// the variables go to (null for VAR_EXTERNAL), the scope type names resolve
// in, the flags, and the scope VAR_EXTERNAL looks names up in.
struct QxBlockContext {
    uint32_t access = accessNone;
    Memory* memory = nullptr;
    Scope<Type>* types = nullptr;
    uint64_t flags = 0;
    Scope<Variable>* externals = nullptr;
};

// The code and the element count of one part of an array initial value.
struct QxArrayPart {
    Code code;
    int64_t count = 0;
};

// A subrange's bounds, translated, not yet evaluated.
struct QxBounds {
    Code lo;
    Type* loType = nullptr;
    Code hi;
    Type* hiType = nullptr;
};

// A function, method or method prototype being declared: the scopes
// around it (the variables VAR_EXTERNAL looks in, the functions its body
// sees, the types its blocks and body resolve in), its name, result type,
// memories, exit label and result variable scope, and what it becomes.
struct QxFrame {
    Scope<Variable>* outerVariables = nullptr;
    Scope<Function>* outerFunctions = nullptr;
    Scope<Type>* types = nullptr;
    std::string name;
    Type* result = nullptr;
    MemoryParam* params = nullptr;
    MemoryLocal* locals = nullptr;
    Label* exit = nullptr;
    Scope<Variable>* resultScope = nullptr;
    // The scope chain its blocks built (the function's variable scope).
    Scope<Variable>* scope = nullptr;
    FunctionUser* function = nullptr;
    Scope<Function>* declared = nullptr;
};

// The marks of a method: OVERRIDE, FINAL, ABSTRACT.
struct QxMarks {
    bool isOverride = false;
    bool isFinal = false;
    bool isAbstract = false;
};

// A class or interface being declared: the scopes current at its start,
// its members' scope and memory, base, marks, method list, the list its
// IMPLEMENTS or EXTENDS fills, the type, the scope chain of the methods
// whose bodies are translated so far, and the frames of its methods kept
// from their first visit for their second.
struct QxClassFrame {
    Scope<Variable>* outerVariables = nullptr;
    Scope<Type>* outerTypes = nullptr;
    Scope<Function>* outerFunctions = nullptr;
    Scope<Variable>* members = nullptr;
    MemoryObject* memory = nullptr;
    TypeClass* base = nullptr;
    bool isFinal = false;
    bool isAbstract = false;
    std::vector<ClassMethod*>* methods = nullptr;
    std::vector<TypeInterface*>* listed = nullptr;
    TypeClass* type = nullptr;
    TypeInterface* interface = nullptr;
    Scope<Function>* methodScope = nullptr;
    std::vector<QxFrame> methodFrames;
    size_t nextBody = 0;
};

// A namespace whose members are being translated: the state it found, and
// the scopes every member starts from.
struct QxNamespaceFrame {
    QxDeclarationContext outerDecl;
    Scope<Variable>* variables = nullptr;
    Scope<Type>* types = nullptr;
    Scope<Function>* functions = nullptr;
};

class ZelQxTranslator : public TranslatorStacks {
public:
    explicit ZelQxTranslator(ZelQxParser& parser);
    ZelQxTranslator(const ZelQxTranslator&) = delete;
    ZelQxTranslator& operator=(const ZelQxTranslator&) = delete;

    // Walks the parser's root; the root's plan leaves the Program there.
    void run();
    // One element of the program (statement_decl) that the parser has just
    // reduced, walked alone as the walk of the whole tree would in its turn;
    // the first sets up the program as gprogram's plan does.
    void elementTranslate(AstNode& element);
    // One word (gword) of a block walked alone: its value's code, its name
    // in name; the word must need nothing declared around it.
    Code wordTranslate(AstNode& gword, std::string& name);
    // What gprogram's plan sets up before its list, once per translation.
    void programBegin();

    static Step visit(AstNode& node, size_t child, int16_t resume, int16_t entry = atPass0) {
        return Step{node.children[child], resume, entry};
    }
    static Step done() { return Step(); }
    // From the begin of the first token to the end of the last; a node
    // without a last token spans the begin of its first.
    static SourceRange rangeOf(const AstNode& node);
    static const Scanner::Token& token(const AstNode& node, size_t child) { return *node.children[child]->first; }
    template <class N>
    static N& as(AstNode& node) {
        return static_cast<N&>(node);
    }

    // The text an identifier, qidentifier or nsname child keeps in its node
    // once visited, as written (lowerNameOf below: an identifier's,
    // lower-cased).
    static const std::string& nameOf(const AstNode& node, size_t child);

    Pool& pool() { return parser.pool(); }
    // Stores the Program made at the end of the walk in the parser.
    void programStore(std::unique_ptr<Program> made);
    // The expression context of the current scopes and the declaration
    // context (initial values, bounds and other expressions inside
    // declarations).
    QxExpressionContext expressionContextFromDeclaration() const;

    ZelQxParser& parser;

    // Translation-wide state: the current scopes (a declaration that
    // introduces names makes a new scope below the current one and makes it
    // current for what follows it), the program-level memory, body and
    // function code, and the namespace tree's root.
    Scope<Variable>* currentVariableScope = nullptr;
    Scope<Type>* currentTypeScope = nullptr;
    Scope<Function>* currentFunctionScope = nullptr;
    MemoryGlobal* globalMemory = nullptr;
    Code programBody;
    Code functionCode;
    Namespace* rootNamespace = nullptr;

    // Inherited values of the construct being translated.
    QxDeclarationContext decl;
    QxBlockContext block;
    QxStatementContext stmt;
    QxExpressionContext expr;

    // Result slots, taken over by the parent right after the child's visit.
    // identifier, qidentifier, nsname: the text as written.
    std::string name;
    // rd_identifier_list: the lower-cased names.
    std::vector<std::string> names;
    // Type specifications and type names: the type.
    Type* type = nullptr;
    // Expressions, l-values, literals, constants: value, type, address.
    ValueResult value;
    // Statements, G-code blocks: their code.
    Code statementCode;
    // Flag and access words (rd_block_var_mod, access_spec): -1 when an
    // optional part hands nothing.
    int64_t word = -1;
    // Location prefixes: the area and size texts; the location as written
    // so far.
    std::string area;
    std::string size;
    std::string location;

    // --- declaration side (types, declarations, functions, classes) ---
    // The name lists of the declarations whose types are being translated.
    std::vector<std::vector<std::string>> keptNames;
    // The targets of the initial values being translated, innermost last
    // (an array value pushes its element type for its parts).
    std::vector<Type*> initTargets;
    // The parts of the array initial values being translated, in the order
    // of their translation (last part first), and repetition counts.
    std::vector<std::vector<QxArrayPart>> arrayParts;
    std::vector<int64_t> repeatCounts;
    std::vector<StructInit*> structInits;
    // Subrange bounds handed up, and where each array's own start.
    std::vector<QxBounds> bounds;
    std::vector<size_t> boundsBase;
    std::vector<std::vector<Dimension>> dimensionsKept;
    std::vector<TypeEnum*> enumTypes;
    std::vector<TypeStruct*> structTypes;
    std::vector<Type*> keptTypes;
    std::vector<Scope<Type>*> keptTypeScopes;
    std::vector<QxBlockContext> keptBlocks;
    Variable* directVariable = nullptr;

    // The functions, methods and method prototypes being declared,
    // innermost last.
    std::vector<QxFrame> frames;
    std::vector<QxClassFrame> classes;
    std::vector<QxNamespaceFrame> namespaces;
    // The marks just read: FINAL, ABSTRACT, OVERRIDE; those of the methods
    // whose blocks are being translated.
    bool declFinal = false;
    bool declAbstract = false;
    bool declOverride = false;
    std::vector<QxMarks> keptMarks;
    // Declaration contexts kept by constructs that replace them.
    std::vector<QxDeclarationContext> keptDecls;

    // --- expression and statement side ---
    // (members of the expressions, calls, constants, literals, statements,
    // G-code blocks and G36/G38 lines)
    // The lower-cased name an identifier child keeps in its node.
    static std::string lowerNameOf(const AstNode& node, size_t child);
    // Plans that expressions and constant expressions share: a prefix
    // operator on the operand at 1; an identifier naming a value; T#v;
    // REF "(" operand ")".
    static Step unaryPlan(ZelQxTranslator& t, AstNode& node, int32_t at, uint16_t minus, uint16_t inversion);
    static Step valueNamePlan(ZelQxTranslator& t, AstNode& node, int32_t at);
    static Step enumValuePlan(ZelQxTranslator& t, AstNode& node, int32_t at);
    static Step referencePlan(ZelQxTranslator& t, AstNode& node, int32_t at);
    // Expression context of a statement's expressions and G-code values.
    void expressionContextFromStatement();
    // The calls whose arguments are being translated, innermost last.
    std::vector<CallSite> calls;
    // The arrays whose subscript lists are being translated, innermost last.
    std::vector<TypeArray*> subscriptArrays;
    // The G-code block being built (a record of the translator's own, which
    // the block instruction copies) and the code of its words so far; the
    // skip level of the last block mark.
    int32_t skipLevel = -1;
    GCode gcodeRecord{-1, SourceRange()};
    GcodeNamesCache gcodeNames;
    Code wordsCode;

    // --- end of the expression and statement side ---

private:
    void walk(AstNode* start);

    std::vector<int16_t> positions_;
    bool programBegun_ = false;
};

// The plan rows of each family of productions. Declaration side:
// ZelQxTranslator.cpp (program level), QxTranslateDeclarations.cpp,
// QxTranslateTypes.cpp, QxTranslateFunctions.cpp, QxTranslateClasses.cpp,
// QxTranslateNamespaces.cpp.
std::span<const QxPlanRow> qxProgramPlans();
std::span<const QxPlanRow> qxDeclarationPlans();
std::span<const QxPlanRow> qxTypePlans();
std::span<const QxPlanRow> qxFunctionPlans();
std::span<const QxPlanRow> qxClassPlans();
std::span<const QxPlanRow> qxNamespacePlans();
// Expression and statement side: QxTranslateExpressions.cpp,
// QxTranslateCalls.cpp, QxTranslateConstants.cpp, QxTranslateLiterals.cpp,
// QxTranslateStatements.cpp, QxTranslateGcode.cpp.
std::span<const QxPlanRow> qxExpressionPlans();
std::span<const QxPlanRow> qxCallPlans();
std::span<const QxPlanRow> qxConstantPlans();
std::span<const QxPlanRow> qxLiteralPlans();
std::span<const QxPlanRow> qxStatementPlans();
std::span<const QxPlanRow> qxGcodePlans();

// The frame of the innermost declaration begun: its memories and its
// result variable (first in the parameters) made, the
// current variable scope the one that declares the result variable.
void frameBegin(ZelQxTranslator& t, const std::string& name, Type* result);
// The body in t.statementCode assembled (locals reserved and initialised,
// the statements, the exit label) as the function's body, and its code
// appended to the function code.
void frameEnd(ZelQxTranslator& t, FunctionUser& function, const SourceRange& range);

// Every row of every family.
std::vector<QxPlanRow> qxPlanRows();

// Plans shared by the families: nothing; the child at 0 (or 1) visited and
// its results passed on unchanged.
inline constexpr QxPlan qxNothing = &nothing<ZelQxTranslator>;
inline constexpr QxPlan qxPassOn = &passOn<ZelQxTranslator>;
inline constexpr QxPlan qxPassOnSecond = &passOnSecond<ZelQxTranslator>;
// The plan of a left-recursive list item | list [","] item visited from its
// last item to its first: the node's own item, then the list before it.
Step qxLastItemFirst(ZelQxTranslator& t, AstNode& node, int32_t at);

// The plan of lists and pairs: the children at A and then at B.
template <size_t A, size_t B>
inline constexpr QxPlan qxVisitInOrder = &visitInOrder<A, B, ZelQxTranslator>;

} // namespace KwKesto
