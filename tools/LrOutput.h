// The generator's output: a header that declares the tables with their
// figures, the source that defines them, and a listing of the states.
#pragma once

#include <string>

#include "LrBuilder.h"
#include "LrGrammar.h"

namespace KwKesto {

// source is the grammar file's name as the comments quote it.
std::string lrHeaderText(const LrGrammar& grammar, const LrTableSet& tables, const std::string& source);
// headerInclude is the path under which the source includes the header.
std::string lrSourceText(const LrGrammar& grammar, const LrTableSet& tables, const std::string& source,
                         const std::string& headerInclude);
// Per state its kernel items, shifts, reductions and gotos.
std::string lrListingText(const LrGrammar& grammar, const LrTableSet& tables);

} // namespace KwKesto
