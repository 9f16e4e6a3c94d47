#include "frontend/ZelParser.h"

#include "frontend/AstNodes.h"
#include "frontend/Program.h"
#include "frontend/TokenKinds.h"
#include "frontend/ZelParserTables.h"

namespace KwKesto {

using namespace ZelParserTables;

static_assert(kindCount == tokenKindCount, "the grammar's token kinds are those of TokenKinds.def");
static_assert(nonTerminalCount == astNonTerminalCount, "the grammar's non-terminals are those of AstNodes.def");
static_assert(endKind == tokEnd && startState == ZelParser::programStartState);

namespace {

constexpr LrGrammarTables zelTables{action,  gotos,   productions,   kindCount,   nonTerminalCount,
                                    productionCount, endKind, tokenKindName, createAstNode};

} // namespace

ZelParser::ZelParser() : LrParser(zelTables, programStartState) {
}

void ZelParser::resetHook() {
    delete program_;
    program_ = nullptr;
}

ZelParser::~ZelParser() {
    clear();
}

void ZelParser::parse(Scanner& scanner, uint16_t startState) {
    parseTree(scanner, startState);
    if (root())
        translate();
}

} // namespace KwKesto
