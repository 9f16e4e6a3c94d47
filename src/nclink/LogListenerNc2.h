// Forwards error and warning lines of the log to the kernel's side as Rix
// log messages of the kernel link's server.
#pragma once

#include <cstdint>
#include <string>

#include "base/Log.h"

namespace KwKesto {

class RixServerBuffered;

class LogListenerNc2 final : public LogListener {
public:
    explicit LogListenerNc2(RixServerBuffered* server) : server_(server) {}
    // Categories 0 and 1 only; 251 characters or more are cut to 246 plus " ...".
    void log(uint32_t category, const std::string& text) override;

private:
    RixServerBuffered* server_;
};

} // namespace KwKesto
