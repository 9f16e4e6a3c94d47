// Two helpers of the emitters on whole ropes: joining several pieces in
// execution order, and a private copy of a shared piece that may then be
// given a range of its own.
#pragma once

#include <initializer_list>

#include "model/Code.h"

namespace KwKesto {

// The pieces joined first to last; empty pieces add nothing.
Code joinCodes(std::initializer_list<Code> pieces);

// Fresh clones of every item, in order. Labels placed in the piece are
// cloned too and the piece's jumps redirected to the clones, so such a
// piece must jump only to its own labels.
Code copyCode(const Code& piece);

} // namespace KwKesto
