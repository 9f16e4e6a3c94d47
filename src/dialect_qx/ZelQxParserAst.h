// The 177 node classes of the ZelQx syntax tree, one per non-terminal,
// stamped from ZelQxParserAst.def in the namespace ZelQxParserAst (beside
// ZEL's ZelParserAst), and the factory the parser calls on reductions. The node
// base, the leaf and the deletion without recursion are the front end's
// (frontend/AstNode.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frontend/AstNode.h"
#include "frontend/GcodeWordRun.h"
#include "model/Code.h"

namespace KwKesto {

inline constexpr uint32_t qxNonTerminalCount = 177;

namespace ZelQxParserAst {

// The translator's attributes of a class: Code values and name strings,
// empty at creation and released by the node, and pointer-sized plain
// values, zero at creation and never freed. Classes without attributes of a
// sort carry no member for it.
template <unsigned N> struct AstCodes {
    std::array<Code, N> codes;
};
template <> struct AstCodes<0> {};
template <unsigned N> struct AstNames {
    std::array<std::string, N> names;
};
template <> struct AstNames<0> {};
template <unsigned N> struct AstPlains {
    std::array<uintptr_t, N> plains{};
};
template <> struct AstPlains<0> {};
// What the parser keeps on a node of the non-terminal beside the
// translator's attributes: the words of gword_list (11) translated as they
// were reduced.
template <unsigned Id> struct AstParserKept {};
template <> struct AstParserKept<11> {
    GcodeWordRun words;
};

#define QX_NONTERMINAL(id, name, codeCount, nameCount, plainCount)                                                     \
    class AstNode_##name : public AstNode,                                                                             \
                           public AstPlains<plainCount>,                                                               \
                           public AstCodes<codeCount>,                                                                 \
                           public AstNames<nameCount>,                                                                 \
                           public AstParserKept<id> {                                                                  \
    public:                                                                                                            \
        static constexpr uint32_t nonTerminal = id;                                                                    \
        using AstNode::AstNode;                                                                                        \
    };
#include "dialect_qx/ZelQxParserAst.def"
#undef QX_NONTERMINAL

static_assert(AstNode_gword_list::nonTerminal == 11);

} // namespace ZelQxParserAst

// A new node of the non-terminal's class with the tokens and production set,
// no parent, index 0, no children and empty attributes. A non-terminal of
// qxNonTerminalCount or above aborts: only corrupt tables pass one.
AstNode* createQxAstNode(uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last,
                         Scanner::Token* lookahead, uint32_t production);

// Deletes the node and its whole subtree without recursion; null does
// nothing.
inline void deleteQxAstSubtree(AstNode* node) {
    deleteAstSubtree(node);
}

// The non-terminal's name as the grammar writes it ("root", "qx_statement",
// ...); null above the last.
const char* qxNonTerminalName(uint32_t nonTerminal);

} // namespace KwKesto
