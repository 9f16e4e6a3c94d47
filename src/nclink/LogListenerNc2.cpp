// STUB: the kernel-side log listener, filled in by the kernel link's work.
#include "nclink/LogListenerNc2.h"

namespace KwKesto {

void LogListenerNc2::log(uint32_t, const std::string&) {}

} // namespace KwKesto
