// STUBS: block assembly, filled in by its own work.
#include "nclink/NInterfaceNc2.h"

#include "nclink/ChannelNc2.h"

namespace KwKesto {

NInterfaceNc2::~NInterfaceNc2() = default;
void NInterfaceNc2::reset() {}
void NInterfaceNc2::blockKeyReset() {}
void NInterfaceNc2::deliver(std::unique_ptr<NCmd>) {}
void NInterfaceNc2::modalReset() {}
void NInterfaceNc2::blockKeySet(const StreamPosition&) {}
void NInterfaceNc2::blockFlush() {}

} // namespace KwKesto
