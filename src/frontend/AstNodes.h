// The 193 node classes of the ZEL syntax tree, one per non-terminal,
// stamped from AstNodes.def, and the factory the parser calls on reductions.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/AstAttributes.h"
#include "frontend/AstNode.h"
#include "frontend/GcodeWordRun.h"
#include "model/Code.h"

namespace KwKesto {

inline constexpr uint32_t astNonTerminalCount = 193;

namespace ZelParserAst {

// The owned members of a class; the node's destructor releases them in
// reverse order of declaration.
struct AstOwnedNone {};
struct AstOwnedCode1 {
    Code code;
};
struct AstOwnedCode2 {
    Code code;
    Code code2;
};
struct AstOwnedCode3 {
    Code code;
    Code code2;
    Code code3;
};
struct AstOwnedString {
    std::string text;
};
struct AstOwnedWords {
    GcodeWordRun words;
};

// Plain attributes come before the owned members.
#define ZEL_NONTERMINAL(id, name, owned)                                                                               \
    class AstNode_##name : public AstNode, public AstAttributes<id>, public AstOwned##owned {                          \
    public:                                                                                                            \
        static constexpr uint32_t nonTerminal = id;                                                                    \
        using AstNode::AstNode;                                                                                        \
    };
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL

} // namespace ZelParserAst

// A new node of the non-terminal's class with the tokens and production set,
// no parent, index 0, no children and empty owned members. A non-terminal
// of astNonTerminalCount or above aborts: only corrupt tables pass one.
AstNode* createAstNode(uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last, Scanner::Token* lookahead,
                       uint32_t production);

// A node that createAstNode made for the same non-terminal, built anew in
// its own storage as createAstNode would make it; the storage of its
// children list is kept, the list emptied.
AstNode* remakeAstNode(AstNode* node, uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last,
                       Scanner::Token* lookahead, uint32_t production);

// The non-terminal's name as the grammar writes it ("root", "gprogram", ...).
const char* astNonTerminalName(uint32_t nonTerminal);

} // namespace KwKesto
