// The process-wide state of the router client shared by its two sources:
// the address settings and the caches filled once.
#pragma once

#include "rix/lum/UmRouter.h"

namespace KwKesto {

struct UmRouterState {
    UmRouterAddress address;
    std::string socketDirectory = UM_SOCKET_DIRECTORY;
    bool directoryLookedUp = false;
    LumNetId localNetId = {};
};

// Written at start-up and by the first connection; read without a lock.
UmRouterState& UmState();

} // namespace KwKesto
