// The nc2l run: the given files on kernel groups of the NC kernel, run on
// this thread until every machine has finished or failed.
#pragma once

#include <string>
#include <vector>

namespace KwKesto {

// groups: the group ids, "," separated, one per file. The exit code: 0, or
// 1 for a group count that does not match, a kernel link that can not be
// built, a file that can not be opened or compiled, a machine that ended in
// error, a controller that failed, or a lost router connection ("Connection
// to the router lost" on standard error).
int runNc2l(const std::vector<std::string>& files, const std::string& groups, const std::string& language);

} // namespace KwKesto
