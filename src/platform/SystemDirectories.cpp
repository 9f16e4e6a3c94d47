// The platform's system directories, from the default installation.
#include "platform/SystemDirectories.h"

namespace KwKesto {

namespace {
// InstallDir of the platform's default registry; no registry file is read yet.
const char* const defaultInstallDir = "/usr/local/etc/Corvex/3.1/";
} // namespace

bool KwGetSystemPathString(std::string& path, uint32_t kind, uint32_t, uint32_t) {
    if (kind == 17) {
        path = defaultInstallDir;
        return true;
    }
    path.clear();
    return false;
}

} // namespace KwKesto
