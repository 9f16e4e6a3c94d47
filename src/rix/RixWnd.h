// CRixWnd: a Rix server endpoint on a window-message port. It sends, routes,
// stamps and logs as CRixR3 does and refuses no index group of its own.
#pragma once

#include "rix/RixLog.h"
#include "rix/lum/LumWndPort.h"
#include "rix/watch/RixWatchServer.h"

#include <cstdint>

namespace KwKesto {

class CRixWnd : public CRixWatchServerR3, public CLumWndPort, public CRixLog {
public:
    // Opens the port once built when openNow is set and the port can be opened.
    CRixWnd(uint16_t port, bool openNow, const char* name);
    ~CRixWnd() override;

    uint32_t RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override;
    uint32_t RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                              uint16_t commandId, uint32_t length, const uint8_t* data) override;
    uint32_t RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                             const uint8_t* data) override;

    void GetFileTime(uint64_t* now) override;

    virtual void OnRixFrame(LumHeader* frame);
    virtual uint64_t GetFileTime64();
    uint32_t LogOutput(RixLogRecord& record) override;

    void OnWndFrame(LumHeader* frame) override { OnRixFrame(frame); }
};

} // namespace KwKesto
