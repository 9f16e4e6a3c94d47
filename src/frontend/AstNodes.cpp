/*
 * Makes and recycles syntax-tree nodes whose class is picked at run time by a non-terminal id.
 * Each table is stamped from the same list, AstNodes.def, and indexed by the id, so the list's
 * order is what ties an id to its node class and name. Two compile-time checks hold ids and
 * positions together.
 */
#include "frontend/AstNodes.h"

#include <cstdlib>
#include <new>

namespace KwKesto {

namespace {

using Factory = AstNode* (*)(Scanner::Token*, Scanner::Token*, Scanner::Token*, uint32_t);

template <class Node>
AstNode* nodeMake(Scanner::Token* first, Scanner::Token* last, Scanner::Token* lookahead, uint32_t production) {
    return new Node(first, last, lookahead, production);
}

constexpr Factory factories[] = {
#define ZEL_NONTERMINAL(id, name, owned) &nodeMake<ZelParserAst::AstNode_##name>,
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
};

using Remaker = AstNode* (*)(AstNode*, Scanner::Token*, Scanner::Token*, Scanner::Token*, uint32_t);

template <class Node>
AstNode* nodeRemake(AstNode* old, Scanner::Token* first, Scanner::Token* last, Scanner::Token* lookahead,
                    uint32_t production) {
    // The move takes the buffer out before the destructor would free it; clear() then drops the
    // child pointers without deleting the children but keeps the capacity, so the remade node can
    // take that many again without allocating.
    std::vector<AstNode*> children = std::move(old->children);
    children.clear();
    // Unchecked cast: the old node must have been created under the same non-terminal id.
    auto* node = static_cast<Node*>(old);
    node->~Node();
    // Construction in the same storage keeps the address but resets parent, index and the
    // attributes to their defaults.
    node = new (node) Node(first, last, lookahead, production);
    node->children = std::move(children);
    return node;
}

constexpr Remaker remakers[] = {
#define ZEL_NONTERMINAL(id, name, owned) &nodeRemake<ZelParserAst::AstNode_##name>,
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
};

constexpr const char* names[] = {
#define ZEL_NONTERMINAL(id, name, owned) #name,
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
};

static_assert(std::size(factories) == astNonTerminalCount);

constexpr bool idsInOrder() {
    uint32_t expected = 0;
// With ids 0, 1, 3 the third entry compares 3 with 2 and the check fails.
#define ZEL_NONTERMINAL(id, name, owned)                                                                               \
    if (id != expected++)                                                                                              \
        return false;
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
    return true;
}
static_assert(idsInOrder(), "AstNodes.def must list the ids 0 to 192 in order");

} // namespace

AstNode* createAstNode(uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last, Scanner::Token* lookahead,
                       uint32_t production) {
    if (nonTerminal >= astNonTerminalCount)
        std::abort();
    return factories[nonTerminal](first, last, lookahead, production);
}

AstNode* remakeAstNode(AstNode* node, uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last,
                       Scanner::Token* lookahead, uint32_t production) {
    if (nonTerminal >= astNonTerminalCount)
        std::abort();
    return remakers[nonTerminal](node, first, last, lookahead, production);
}

// Unlike the two functions above, an id out of range gives null here, not an abort.
const char* astNonTerminalName(uint32_t nonTerminal) {
    return nonTerminal < astNonTerminalCount ? names[nonTerminal] : nullptr;
}

} // namespace KwKesto
