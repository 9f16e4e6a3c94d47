/*
 * Creates syntax tree nodes from a non-terminal's number and gives the names of those numbers.
 * Both tables are stamped from the same .def list, so one index finds a class's factory and its
 * name. That works only while the list's ids run without gaps from 0, which the compile-time
 * checks enforce.
 */
#include "dialect_qx/ZelQxParserAst.h"

#include <cstdlib>
#include <iterator>

namespace KwKesto {

namespace {

using Factory = AstNode* (*)(Scanner::Token*, Scanner::Token*, Scanner::Token*, uint32_t);

// A constructor has no address to put in a table; this wraps each one in a plain function of one
// common signature.
template <class Node>
AstNode* nodeMake(Scanner::Token* first, Scanner::Token* last, Scanner::Token* lookahead, uint32_t production) {
    return new Node(first, last, lookahead, production);
}

constexpr Factory factories[] = {
#define QX_NONTERMINAL(id, name, codes, names, plains) &nodeMake<ZelQxParserAst::AstNode_##name>,
#include "dialect_qx/ZelQxParserAst.def"
#undef QX_NONTERMINAL
};

constexpr const char* names[] = {
#define QX_NONTERMINAL(id, name, codes, names, plains) #name,
#include "dialect_qx/ZelQxParserAst.def"
#undef QX_NONTERMINAL
};

static_assert(std::size(factories) == qxNonTerminalCount);

// Compares each id with a running counter. Ids 0, 1, 3 would fail at the third entry, where 2 is
// expected; unchecked, that entry would sit in slot 2 and be created for the wrong number.
constexpr bool idsInOrder() {
    uint32_t expected = 0;
#define QX_NONTERMINAL(id, name, codes, names, plains)                                                                 \
    if (id != expected++)                                                                                              \
        return false;
#include "dialect_qx/ZelQxParserAst.def"
#undef QX_NONTERMINAL
    return true;
}
static_assert(idsInOrder(), "ZelQxParserAst.def must list the ids 0 to 176 in order");

} // namespace

AstNode* createQxAstNode(uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last,
                         Scanner::Token* lookahead, uint32_t production) {
    if (nonTerminal >= qxNonTerminalCount)
        std::abort();
    return factories[nonTerminal](first, last, lookahead, production);
}

const char* qxNonTerminalName(uint32_t nonTerminal) {
    return nonTerminal < qxNonTerminalCount ? names[nonTerminal] : nullptr;
}

} // namespace KwKesto
