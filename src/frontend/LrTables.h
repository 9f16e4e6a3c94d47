// The encoding of the LR parser tables that the table generator (tools/)
// writes and the parsers read: flat u16 action and goto tables indexed by
// state * columns + column, and a length and left-hand side per production.
#pragma once

#include <cstdint>

namespace KwKesto {

// An action entry: 0 (or any value below lrShift) is an error, lrShift + s
// shifts into state s, lrReduce + p reduces by production p. A goto entry is
// lrShift + s, or 0 where no transition exists.
inline constexpr uint16_t lrShift = 0x4000;
inline constexpr uint16_t lrReduce = 0x8000;
inline constexpr uint16_t lrTargetMask = 0x3FFF;

struct LrProduction {
    uint16_t length;
    uint16_t lhs;
};

} // namespace KwKesto
