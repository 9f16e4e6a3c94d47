#include "dialect_qx/ZelQxParser.h"

#include <cstdlib>

#include "base/ExceptionKesto.h"
#include "dialect_qx/QxTokenKinds.h"
#include "dialect_qx/ZelQxParserTables.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/Program.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Variable.h"

namespace KwKesto {

using namespace ZelQxParserTables;

static_assert(kindCount == qxTokenKindCount, "the grammar's token kinds are those of the dialect");
static_assert(nonTerminalCount == qxNonTerminalCount, "the grammar's non-terminals are those of ZelQxParserAst.def");
static_assert(endKind == tokEnd && startState == ZelQxParser::programStartState);

namespace {

constexpr LrGrammarTables qxTables{action,          gotos,   productions,     kindCount,      nonTerminalCount,
                                   productionCount, endKind, qxTokenKindName, createQxAstNode, nullptr};

} // namespace

ZelQxParser::ZelQxParser() : LrParser(qxTables, programStartState) {
}

void ZelQxParser::treeRelease() {
    LrParser::treeRelease();
    streamTranslator_.reset();
    refused_ = nullptr;
}

// statement_decl_list ::= statement_decl_list statement_decl [386],
// gword_list ::= gword_list gword [217]
bool ZelQxParser::reduceReplace(uint32_t production, Scanner::Token* lookahead) {
    if (!streaming_)
        return false;
    if (production == 386)
        return elementsMerge(lookahead);
    return production == 217 && wordMerge(lookahead);
}

// statement_decl ::= statement [383] | gdecl [384]: translated, or after a
// refusal only dropped; the node stays without its subtree and inner tokens.
void ZelQxParser::reduced(uint32_t production, AstNode& node) {
    if (!streaming_ || (production != 383 && production != 384))
        return;
    if (!refused_) {
        try {
            streamTranslator().elementTranslate(node);
        } catch (const ExceptionKesto&) {
            refused_ = std::current_exception();
            translatorCursor_ = nullptr;
            streamTranslator_.reset();
        }
    }
    for (AstNode* child : node.children)
        subtreeSpare(child);
    node.children.clear();
    if (scanner())
        scanner()->tokensRelease(node.first, node.last);
}

// The stack ends in the list and an element, both done: the element goes.
bool ZelQxParser::elementsMerge(Scanner::Token* lookahead) {
    std::vector<StackEntry>& stack = stackEntries();
    if (stack.size() < 3)
        return false;
    AstNode& list = *stack[stack.size() - 2].node;
    AstNode& kept = *list.children.back();
    if (!stack.back().node->children.empty() || !kept.children.empty())
        return false;
    // The list's one element stands for all merged ones: it spans them, so
    // that it points at no token given back between them.
    kept.last = stack.back().node->last;
    kept.lookahead = lookahead;
    topFoldInto(list, lookahead, list.first);
    return true;
}

// A word whose value is a number joins its list's run (topWordFold).
bool ZelQxParser::wordMerge(Scanner::Token* lookahead) {
    // After a refused element nothing more is translated: its error is raised.
    if (refused_)
        return false;
    // gword ::= <G-Code address letter> gvalue [215]; gvalue ::= gnumber [209] | "-" gnumber [210]
    return topWordFold<ZelQxParserAst::AstNode_gword_list>(
        {215, 209, 210}, lookahead, [&](AstNode& word, std::string& name, Code& code) {
            try {
                code = streamTranslator().wordTranslate(word, name);
                return true;
            } catch (const ExceptionKesto&) {
                translatorCursor_ = nullptr;
                return false;
            }
        });
}

void ZelQxParser::resetHook() {
    delete program_;
    program_ = nullptr;
}

ZelQxParser::~ZelQxParser() {
    clear();
    resetHook();
}

void ZelQxParser::parse(Scanner& scanner, uint16_t startState) {
    parseTree(scanner, startState);
    if (root())
        translate();
}

void ZelQxParser::parseTree(Scanner& scanner, uint16_t startState) {
    parseTokens(scanner, startState);
}

Scope<Variable>* ZelQxParser::newScopedVariable(const std::string& name, Memory* memory, Type* type) {
    return KwKesto::newScopedVariable(pool_, name, memory, type);
}

void ZelQxParser::newThisVariable(Memory* memory, Type* classType) {
    KwKesto::newThisVariable(pool_, memory, classType);
}

bool canShiftQxTerminal(const ZelQxParser& parser, uint32_t kind) {
    return parser.canShift(kind);
}

void checkQxProduction(const AstNode* node) {
    if (node->production != astTerminalProduction && node->production >= productionCount)
        std::abort();
}

std::string qxToLowerCopy(const std::string& text) {
    return toLowerCopy(text);
}

Scope<Variable>* qxDeclareVariables(Scope<Variable>* parent, const std::vector<std::string>& names, Memory* memory,
                                    Type* type, uint64_t flags, uint32_t access, ZelQxParser& parser) {
    Scope<Variable>* scope = parser.pool().add(new Scope<Variable>(parent));
    for (const std::string& name : names)
        scope->add(name, parser.pool().add(new Variable(memory, name, type, flags, access)));
    return scope;
}

} // namespace KwKesto
