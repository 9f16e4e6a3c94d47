// The platform's directories by kind number.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto {

// Kind 17: the data directory, else the installation directory, ending in
// "/". False and an empty string when the kind cannot be resolved.
bool KwGetSystemPathString(std::string& path, uint32_t kind, uint32_t flag, uint32_t index);

} // namespace KwKesto
