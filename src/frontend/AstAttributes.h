// The plain attributes the translator keeps on syntax-tree nodes: pointers
// into the program model or the pool, and numbers, which the node neither
// owns nor frees. Each node class derives from AstAttributes<its id>; the
// translator gives a non-terminal its attributes by specialising the
// template in this header, before the node classes are stamped, e.g.
//     template <> struct AstAttributes<nt_gterm> { Type* type = nullptr; };
#pragma once

#include <cstdint>

namespace KwKesto::ZelParserAst {

enum AstNonTerminal : uint32_t {
#define ZEL_NONTERMINAL(id, name, owned) nt_##name = id,
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
};

template <uint32_t NonTerminal> struct AstAttributes {};

} // namespace KwKesto::ZelParserAst
