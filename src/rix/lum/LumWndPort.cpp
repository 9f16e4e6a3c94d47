// The window-message port: a router port whose frames pass one hook.
#include "rix/lum/LumWndPort.h"

namespace KwKesto {

CLumWndPort::CLumWndPort(uint16_t port, bool openNow, const char* name, uint32_t flags)
    : CLumR3Port(port, false, name, flags | LUM_PORT_FLAG_WND | LUM_PORT_FLAG_R3) {
    if (openNow)
        OpenPort(port, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
}

CLumWndPort::~CLumWndPort() { ClosePort(); }

} // namespace KwKesto
