// The syntax tree's node base and leaf: an inner node per reduction, a leaf
// per shifted token. Nodes point at the scanner's tokens without owning them;
// a tree is deleted with deleteAstSubtree, never by recursion.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/Scanner.h"

namespace KwKesto {

// The production of a leaf.
inline constexpr uint32_t astTerminalProduction = 0xFFFFFFFF;

class AstNode {
public:
    AstNode(Scanner::Token* first, Scanner::Token* last, Scanner::Token* lookahead, uint32_t production)
        : production(production), first(first), last(last), lookahead(lookahead) {}
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;
    // Frees the storage of the children list, never a child.
    virtual ~AstNode() = default;

    uint32_t production;
    // Null until a reduction adopts the node, and for the root.
    AstNode* parent = nullptr;
    // Position among the parent's children, from 0.
    uint32_t index = 0;
    // In the order of the production's right-hand side.
    std::vector<AstNode*> children;
    // A leaf: its token twice, no lookahead. An inner node: the first token
    // of its first child, the last of its last child, and the token that
    // triggered the reduction. An empty production: the lookahead, and the
    // token received before it.
    Scanner::Token* first;
    Scanner::Token* last;
    Scanner::Token* lookahead;
};

class AstTerminal : public AstNode {
public:
    explicit AstTerminal(Scanner::Token* token) : AstNode(token, token, nullptr, astTerminalProduction) {}
};

// Deletes the node and its whole subtree without recursion and without
// allocating; null does nothing.
void deleteAstSubtree(AstNode* node);

} // namespace KwKesto
