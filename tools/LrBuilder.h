// LALR(1) tables of a grammar: the LR(0) automaton of the grammar augmented
// with "start <end>", exact LALR(1) lookaheads, a reduction entered only on
// the lookaheads of its item (no default reductions), and every conflict
// reported. States are numbered so that the start state is 2, its goto on
// the start symbol 0 and the shift of the end kind from there 1; the others
// follow in the order the construction finds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LrGrammar.h"
#include "frontend/LrTables.h"

namespace KwKesto {

struct LrTableSet {
    static constexpr uint16_t startState = 2;
    static constexpr uint16_t startGotoState = 0;
    static constexpr uint16_t acceptState = 1;

    uint32_t stateCount = 0;
    std::vector<uint16_t> action;          // stateCount x kind count
    std::vector<uint16_t> gotos;           // stateCount x non-terminal count
    std::vector<LrProduction> productions; // by number
    // Per state its kernel items as text ("lhs ::= a . b [p]").
    std::vector<std::vector<std::string>> kernels;
    // Conflicts and exceeded limits; the tables are unusable unless empty.
    std::vector<std::string> faults;
};

// The grammar must have been read without errors.
LrTableSet lrTablesBuild(const LrGrammar& grammar);

} // namespace KwKesto
