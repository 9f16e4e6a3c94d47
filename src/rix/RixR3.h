// CRixR3: a Rix server endpoint on its own router port, with the watch
// server's symbol and notification services underneath. It sends through
// its port, routes received frames into the Rix dispatch, stamps time and
// sends log records to the logger on port 100 of its own node.
#pragma once

#include "rix/RixLog.h"
#include "rix/lum/LumR3Port.h"
#include "rix/watch/RixWatchServer.h"

#include <cstdint>

namespace KwKesto {

// Port of the logger on every node.
inline constexpr uint16_t RIX_LOGGER_PORT = 100;

class CRixR3 : public CRixWatchServerR3, public CRixLog, public CLumR3Port {
public:
    ~CRixR3() override;

    // ReadWrite to 0xF081, 0xF082 and 0xF084 answers 1793; others go to the watch server.
    void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                const uint8_t* data) override;

    // Through the port; 0 or the port's error.
    uint32_t RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override;
    uint32_t RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                              uint16_t commandId, uint32_t length, const uint8_t* data) override;
    uint32_t RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                             const uint8_t* data) override;

    void GetFileTime(uint64_t* now) override;

    // Frames without the Rix flag go to the port's own handling (HandleFrame),
    // responses to the confirmations, other frames to the indications.
    virtual void OnRixFrame(LumHeader* frame);
    // 100 ns units since 1601-01-01 UTC, millisecond resolution.
    virtual uint64_t GetFileTime64();
    // Stamps the record and sends it as a DeviceNotification with invoke id 0
    // to port 100 of the own net id; the send result.
    uint32_t LogOutput(RixLogRecord& record) override;

    void OnReceiveFrame(LumHeader* frame) override { OnRixFrame(frame); }

protected:
    // The port is never opened here: a derived endpoint calls OpenPort in its
    // own constructor when openableAfterConstruction(), and ClosePort in its
    // destructor. The Rix port flag is added to flags.
    CRixR3(uint16_t port, const char* name, uint32_t flags);
};

// Shared by the Rix endpoints on router ports: routes a received frame of
// the port to the endpoint's dispatch, else to the port's frame handling.
void RixRouteReceivedFrame(CRix& rix, CLumPort& port, LumHeader* frame);
// The current time stamp (100 ns since 1601-01-01 UTC, whole milliseconds).
uint64_t RixFileTimeNow();
// Sends a stamped log record as a DeviceNotification with invoke id 0 to port
// 100 of the port's own net id; the send result.
uint32_t RixSendLogRecord(CRix& rix, CLumPort& port, const RixLogRecord& record);

} // namespace KwKesto
