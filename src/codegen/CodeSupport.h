// A helper of the emitters on whole ropes: a private copy of a shared
// piece that may then be given a range of its own. joinCodes, which joins
// several pieces, is the rope's own (model/Code.h).
#pragma once

#include "model/Code.h"

namespace KwKesto {

// Fresh clones of every item, in order. Labels placed in the piece are
// cloned too and the piece's jumps redirected to the clones, so such a
// piece must jump only to its own labels.
Code copyCode(const Code& piece);

} // namespace KwKesto
