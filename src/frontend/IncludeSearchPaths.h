// Directory prefixes tried, in order, for #include; filled once at start-up.
#pragma once

#include <string>
#include <vector>

namespace KwKesto {

extern std::vector<std::string> includeSearchPaths;

} // namespace KwKesto
