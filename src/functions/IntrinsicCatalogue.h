// The catalogue of the 410 standard functions in registration order, with
// their overloads, built on first use and then shared, unchanged, by every
// compilation of the process.
#pragma once

#include <vector>

#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

const std::vector<IntrinsicEntry>& intrinsicCatalogue();

} // namespace KwKesto
