#include "nclink/ExceptionRix.h"

#include <cstdio>

namespace KwKesto {

const char* ExceptionRix::what() const noexcept {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    cached_ = std::string("RixError ") + hex + ": " + given;
    return cached_.c_str();
}

} // namespace KwKesto
