// The kernel's reads, writes and read-writes of the interpreter's index
// groups: channel parameters, state, functions and I/O area.
#include "nclink/KernelInterfaceNc2.h"

#include "base/Log.h"
#include "nclink/ChannelNc2.h"
#include "nclink/Messages.h"
#include "rix/RixErrors.h"

namespace KwKesto {

namespace {

// The range of an index group: the group without its channel byte.
uint32_t groupRange(uint32_t indexGroup) { return indexGroup & ~uint32_t(0xFF); }

// Channel parameters, state, functions and I/O area: not served yet, so
// refused as not supported; every other range is not a range of this server.
bool channelRange(uint32_t indexGroup) {
    const uint32_t range = indexGroup >> 8;
    return range >= 0x20 && range <= 0x23;
}

} // namespace

void KernelInterfaceNc2::executeEventRead(RixServerBuffered::Read& event) {
    uint32_t result = RIXERR_SRVNOTSUPP;
    if (!channelRange(event.indexGroup)) {
        Log::print(logError, kiNc2ReadUnhandled, int(groupRange(event.indexGroup)));
        result = RIXERR_INVALIDOFFSET;
    }
    server->RixReadResponse(&event.requester, event.invokeId, result, 0, nullptr);
}

void KernelInterfaceNc2::executeEventWrite(RixServerBuffered::Write& event) {
    uint32_t result = RIXERR_SRVNOTSUPP;
    if (!channelRange(event.indexGroup)) {
        Log::print(logError, kiNc2WriteUnhandled, int(groupRange(event.indexGroup)));
        result = RIXERR_INVALIDOFFSET;
    }
    server->RixWriteResponse(&event.requester, event.invokeId, result);
}

void KernelInterfaceNc2::executeEventReadwrite(RixServerBuffered::Readwrite& event) {
    uint32_t result = RIXERR_SRVNOTSUPP;
    if (!channelRange(event.indexGroup)) {
        Log::print(logError, kiNc2ReadwriteUnhandled, int(groupRange(event.indexGroup)));
        result = RIXERR_INVALIDOFFSET;
    }
    server->RixReadWriteResponse(&event.requester, event.invokeId, result, 0, nullptr);
}

void KernelInterfaceNc2::ipolRulesGet(uint32_t, const TransHistoryEntry&, uint8_t out[80]) {
    std::memset(out, 0, 80);
}

std::string sourceLinesGet(const ChannelNc2*, int32_t, int32_t, int32_t) { return {}; }

Nc2BlockInfo ChannelNc2::blockInfoGet(uint32_t) const { return {}; }

} // namespace KwKesto
