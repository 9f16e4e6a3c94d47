#include "dialect_qx/ZelQxParser.h"

#include <cstdlib>

#include "dialect_qx/ZelQxParserTables.h"
#include "dialect_qx/QxTokenKinds.h"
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
