/*
 * Builds an exception's message from a numeric code, in hex, and a given text: 31 with "busy"
 * gives "RixError 1f: busy".
 */
#include "nclink/ExceptionRix.h"

#include <cstdio>

namespace KwKesto {

namespace {

std::string rixErrorText(uint32_t code, const std::string& given) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return std::string("RixError ") + hex + ": " + given;
}

} // namespace

// text_ is built from the member given, since text has been moved from; given must be initialised
// first.
ExceptionRix::ExceptionRix(uint32_t code, std::string text)
    : code(code), given(std::move(text)), text_(rixErrorText(code, given)) {}

} // namespace KwKesto
