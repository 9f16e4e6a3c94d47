// Registry access for the options; without the Rix client every key
// answers as unreachable.
#include "app/RegistryParameters.h"

namespace KwKesto {

struct RegistryKey {
    std::string path;
};

// The registry service is reached over the Rix client, which this build
// does not have yet: every key behaves as one whose service is unreachable.
uint32_t registryKeyOpen(RegistryKey** handle, intptr_t, const std::string&) {
    registryKeyClose(handle);
    return 5;
}

uint32_t registryValueQuery(RegistryKey**, const char*, void*, char*, uint32_t*) { return 1168; }

void registryKeyClose(RegistryKey** handle) {
    delete *handle;
    *handle = nullptr;
}

} // namespace KwKesto
