// STUBS: the kernel link, filled in by its own work.
#include "nclink/KernelInterfaceNc2.h"

#include "model/Variable.h"
#include "nclink/ChannelNc2.h"
#include "nclink/LogListenerNc2.h"

namespace KwKesto {

KernelInterfaceNc2::KernelInterfaceNc2(Controller* controller, const std::string& workingDirectory)
    : controller(controller), client(0, 0, nullptr), kernelAddr{}, workingDirectory(workingDirectory) {}
KernelInterfaceNc2::~KernelInterfaceNc2() = default;
void KernelInterfaceNc2::start() {}
void KernelInterfaceNc2::stop() {}
void KernelInterfaceNc2::execute() {}
void KernelInterfaceNc2::wait() {}
void KernelInterfaceNc2::wake() {}
bool KernelInterfaceNc2::isReady() { return false; }
uint64_t KernelInterfaceNc2::sectionLimit() { return ~uint64_t(0); }
void KernelInterfaceNc2::stackmachineStateChanged(StackmachineEntry&) {}
void KernelInterfaceNc2::channelAdd(ChannelNc2* channel) { channels.emplace_back(channel); }
void KernelInterfaceNc2::channelClear() {}
void KernelInterfaceNc2::flushAll() {}
ChannelNc2* KernelInterfaceNc2::channelById(uint32_t id) const {
    auto it = channelsById.find(id);
    return it == channelsById.end() ? nullptr : it->second;
}
ChannelNc2* KernelInterfaceNc2::channelByEntry(const StackmachineEntry* entry) const {
    auto it = channelsByEntry.find(entry);
    return it == channelsByEntry.end() ? nullptr : it->second;
}
void KernelInterfaceNc2::executeEvent(RixServerBuffered::Event&) {}
void KernelInterfaceNc2::executeEventRead(RixServerBuffered::Read&) {}
void KernelInterfaceNc2::executeEventWrite(RixServerBuffered::Write&) {}
void KernelInterfaceNc2::executeEventReadwrite(RixServerBuffered::Readwrite&) {}
void KernelInterfaceNc2::executeEventCmd(RixServerBuffered::Cmd&) {}
void KernelInterfaceNc2::nccmdEvent(const RixServerBuffered::Cmd&) {}

} // namespace KwKesto
