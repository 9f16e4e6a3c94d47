// The table generator's command: kesto_lrgen GRAMMAR OUTDIR NAME reads the
// grammar and writes OUTDIR/NAME.h, NAME.cpp, the listing NAME.txt and the
// dependency file NAME.d; it fails on any fault of the grammar or conflict.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace KwKesto {

// args without the program name; returns the exit code.
int lrToolRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace KwKesto
