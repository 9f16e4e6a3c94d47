// The Rix server endpoint on a router port.
#include "rix/RixR3.h"

#include "platform/OsTime.h"

#include <ctime>

namespace KwKesto {

// rix and port are the same endpoint seen through two of its bases, which lets CRixR3 and CRixSync
// share this routine.
void RixRouteReceivedFrame(CRix& rix, CLumPort& port, LumHeader* frame) {
    // The receive loop has checked the size (a bad frame arrives with data length 0).
    if (rix.RixRouteFrame(frame, LumFrameSize(frame)) == CRix::Routed::NotRix)
        port.HandleFrame(frame);
}

uint64_t RixFileTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t fileTime = OsUserTimespecToFileTime(&now);
    // One millisecond is 10000 units of 100 ns, so the remainder is cut off: 123456789 becomes
    // 123450000.
    return fileTime - fileTime % 10000;
}

uint32_t RixSendLogRecord(CRix& rix, CLumPort& port, const RixLogRecord& record) {
    // The net id is asked from the port for each record, so the target follows the port's present
    // address.
    const LumAddr logger{port.GetNetId(), RIX_LOGGER_PORT};
    return rix.RixDeviceNotificationRequest(&logger, 0, record.Size(), record.Data());
}

CRixR3::CRixR3(uint16_t port, const char* name, uint32_t flags)
    : CLumR3Port(port, false, name, flags | LUM_PORT_FLAG_RIX) {}

CRixR3::~CRixR3() = default;

void CRixR3::RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                    const uint8_t* data) {
    // Answered here with an error and no data, so these groups do not reach the watch server.
    if (indexGroup == 0xF081 || indexGroup == 0xF082 || indexGroup == 0xF084) {
        RixReadWriteResponse(source, invokeId, RIXERR_SRVNOTSUPP, 0, nullptr);
        return;
    }
    CRixWatchServerR3::RixReadWriteIndication(source, invokeId, indexGroup, indexOffset, readLength, writeLength,
                                              data);
}

uint32_t CRixR3::RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                const uint8_t* data) {
    // The null is the source argument; RixSendRequestEx is the variant that hands on a source
    // chosen by its caller.
    return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
}

uint32_t CRixR3::RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                  uint16_t commandId, uint32_t length, const uint8_t* data) {
    return RixSendThroughPort(*this, source, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
}

uint32_t CRixR3::RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                 const uint8_t* data) {
    return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_RESPONSE, length, data);
}

// Writes through now without a test, so the caller must pass a valid pointer.
void CRixR3::GetFileTime(uint64_t* now) { *now = GetFileTime64(); }

void CRixR3::OnRixFrame(LumHeader* frame) { RixRouteReceivedFrame(*this, *this, frame); }

uint64_t CRixR3::GetFileTime64() { return RixFileTimeNow(); }

uint32_t CRixR3::LogOutput(RixLogRecord& record) {
    // The stamp goes into the record's own head, so it has to be set before the bytes are handed
    // to the port.
    StampRecord(record, GetFileTime64());
    return RixSendLogRecord(*this, *this, record);
}

} // namespace KwKesto
