// Error and warning lines of the log as Rix log messages of the kernel
// link's server. Runs under the log's mutex, so it never logs itself.
#include "nclink/LogListenerNc2.h"

#include "nclink/RixServerBuffered.h"

namespace KwKesto {

namespace {

// Message types of the Rix log record.
constexpr uint32_t rixLogError = 0x94;
constexpr uint32_t rixLogWarning = 0x92;
// A text of this length or more is cut to keptChars plus " ...", so that
// it fits one log record.
constexpr size_t cutFrom = 251;
constexpr size_t keptChars = 246;

} // namespace

void LogListenerNc2::log(uint32_t category, const std::string& text) {
    if (category != logError && category != logWarning)
        return;
    const uint32_t type = category == logError ? rixLogError : rixLogWarning;
    if (text.size() >= cutFrom)
        server_->LogPrintf(type, "%s", (text.substr(0, keptChars) + " ...").c_str());
    else
        server_->LogPrintf(type, "%s", text.c_str());
}

} // namespace KwKesto
