// The back end that takes the delivered NC commands of one channel: the
// kernel channel's encoder or the null interface with its path view.
#pragma once

#include <memory>

#include "motion/StreamPosition.h"
#include "nclink/NCmd.h"

namespace KwKesto {

class NInterface {
public:
    virtual ~NInterface() = default;
    // Drops every command held and every block state (queue cleared).
    virtual void reset() = 0;
    // Start of a replay.
    virtual void blockKeyReset() = 0;
    // Takes one numbered command with ownership.
    virtual void deliver(std::unique_ptr<NCmd> command) = 0;
    // Program start: send the default modal state.
    virtual void modalReset() = 0;
    // Program end.
    virtual void finish() = 0;
    // End of a delivery run: everything before position has been handed over.
    virtual void blockKeySet(const StreamPosition& position) = 0;
};

} // namespace KwKesto
