// STUBS: the kernel channel and group, filled in by the channel's work.
#include "nclink/ChannelNc2.h"

#include "motion/GProcessorNc2.h"
#include "nclink/NInterfaceNc2.h"
#include "frontend/ScannerInputFile.h"

namespace KwKesto {

void GroupNc2::groupFuncSend(uint32_t) {}

ChannelNc2::ChannelNc2(KernelInterfaceNc2* kernelLink, uint32_t id, const std::string& name, uint32_t bufferSize,
                       uint32_t itpType)
    : kernelLink(kernelLink), id(id), name(name), bufferSize(bufferSize), itpType(itpType) {}
ChannelNc2::~ChannelNc2() = default;
uint32_t ChannelNc2::itpState(uint32_t) { return 13; }
Stackmachine* ChannelNc2::machine() const { return nullptr; }
void ChannelNc2::sendState() {}
void ChannelNc2::stateSend(uint32_t) {}
void ChannelNc2::stateWrite(uint32_t, const void*, uint32_t) {}
void ChannelNc2::flush() {}
void ChannelNc2::pendingClear() {}
void ChannelNc2::sourceSet(const NCmd&) {}
void ChannelNc2::sourceSet(const SourceRange& source, double n) {
    recordSource = source;
    recordN = n;
}
void ChannelNc2::funcSend(const uint8_t*, int64_t) {}
void ChannelNc2::syncSend(int64_t) {}
void ChannelNc2::queryAxes() {}
void ChannelNc2::programLoad(const std::string&) {}
void ChannelNc2::channelStop() {}
void ChannelNc2::channelReset() {}
void ChannelNc2::channelResetSend() {}
void ChannelNc2::mFuncDescAdd(const uint8_t*) {}
const MFuncDesc* ChannelNc2::mFuncDesc(uint32_t number) const {
    auto it = mFuncDescs.find(number);
    return it == mFuncDescs.end() ? nullptr : &it->second;
}
void ChannelNc2::groupAdd(GroupNc2*) {}
GroupNc2* ChannelNc2::groupGet() const { return groups.empty() ? nullptr : groups.begin()->second.get(); }

} // namespace KwKesto
