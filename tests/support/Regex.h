// <regex> for tests. Included before any other header: GCC 12 reports a
// false "may be used uninitialized" inside the std::function members of the
// regex automaton when optimising with sanitizers, at locations in
// <functional>, so the diagnostic is off for the whole test file.
#pragma once
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
