// The Rix server endpoint on a window-message port.
#include "rix/RixWnd.h"

#include "rix/RixR3.h"

namespace KwKesto {

// Ties a window-message port to the Rix request, response and log functions. The constructor gives
// the port base false and opens the port in its own body, once the bases are built. Outgoing calls
// all end in RixSendThroughPort; received frames come from OnWndFrame through OnRixFrame to the
// shared router.
CRixWnd::CRixWnd(uint16_t port, bool openNow, const char* name) : CLumWndPort(port, false, name, LUM_PORT_FLAG_RIX) {
    if (openNow && openableAfterConstruction())
        OpenPort(port, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
}

// Closing here, while the object is still a whole CRixWnd, lets virtual calls reach its overrides.
CRixWnd::~CRixWnd() { ClosePort(); }

uint32_t CRixWnd::RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                 const uint8_t* data) {
    // The null source marks a send without an explicit sender address; RixSendRequestEx passes
    // one.
    return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
}

uint32_t CRixWnd::RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                   uint16_t commandId, uint32_t length, const uint8_t* data) {
    return RixSendThroughPort(*this, source, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
}

uint32_t CRixWnd::RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                  const uint8_t* data) {
    return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_RESPONSE, length, data);
}

void CRixWnd::GetFileTime(uint64_t* now) { *now = GetFileTime64(); }

void CRixWnd::OnRixFrame(LumHeader* frame) { RixRouteReceivedFrame(*this, *this, frame); }

uint64_t CRixWnd::GetFileTime64() { return RixFileTimeNow(); }

uint32_t CRixWnd::LogOutput(RixLogRecord& record) {
    // The stamp goes through the virtual GetFileTime64, so a derived clock also sets log times.
    StampRecord(record, GetFileTime64());
    return RixSendLogRecord(*this, *this, record);
}

} // namespace KwKesto
