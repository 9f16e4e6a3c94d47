/*
 * Gives the header's extern list its single definition, shared program-wide.
 */
#include "frontend/IncludeSearchPaths.h"

namespace KwKesto {

// Starts out empty.
std::vector<std::string> includeSearchPaths;

} // namespace KwKesto
