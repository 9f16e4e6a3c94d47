// The context of the block being processed, copied into every path element
// and NC command it produces: its source range and its block number N.
#pragma once

#include "base/SourceRange.h"

namespace KwKesto {

struct BlockContext {
    SourceRange source;
    double n = 0.0;
};

} // namespace KwKesto
