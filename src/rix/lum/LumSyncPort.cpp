// The synchronous port: requests wait in the command map under their invoke
// id until the receive thread copies the response over them.
#include "rix/lum/LumSyncPort.h"

#include <algorithm>
#include <cstring>

namespace KwKesto {

// The base gets false instead of openNow, so the port opens only here, once mapLock_ exists for
// OnReceiveFrame to take.
CLumSyncPort::CLumSyncPort(uint16_t port, bool openNow, const char* name)
    : CLumR3Port(port, false, name, LUM_PORT_FLAG_SYNC) {
    OsUserInitializeCriticalSection(&mapLock_);
    if (openNow && openableAfterConstruction())
        OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
}

// ClosePort comes first because a frame still being received takes mapLock_.
CLumSyncPort::~CLumSyncPort() {
    ClosePort();
    OsUserDeleteCriticalSection(&mapLock_);
}

size_t CLumSyncPort::pendingRequests() {
    OsCriticalSectionLock hold(mapLock_);
    return commandMap_.size();
}

// The request enters the map before it is sent, so even an immediate response finds it. The
// caller's frame must stay valid until the return and have room for responseSize bytes.
uint32_t CLumSyncPort::SendAndWait(LumHeader* frame, uint32_t timeoutMs, uint32_t responseSize) {
    OS_USER_EVENT_HANDLE event = OsUserCreateEvent(nullptr, 0, 0, nullptr);
    if (event == nullptr)
        return LUM_SYNC_WAIT_FAILED;
    uint32_t invokeId = 0;
    {
        OsCriticalSectionLock hold(mapLock_);
        invokeId = commandMap_.nextInvokeId;
        const uint32_t start = invokeId;
        // Skips ids that still wait. With 5 and 6 pending and nextInvokeId at 5, this request gets
        // 7 and the next search starts at 8. Coming back to start means no id is free.
        while (commandMap_.count(invokeId) != 0) {
            commandMap_.nextInvokeId = ++invokeId;
            if (invokeId == start) {
                OsUserCloseEvent(event);
                return LUM_SYNC_NO_INVOKE_ID;
            }
        }
        // Never the id of the previous request: its late answer must not fill this one.
        commandMap_.nextInvokeId = invokeId + 1;
        frame->invokeId = invokeId;
        const uint32_t size =
            responseSize != 0 ? responseSize : uint32_t(std::min<uint64_t>(LumFrameSize(frame), UINT32_MAX));
        commandMap_[invokeId] = new CLumSyncBuf(frame, event, size);
    }
    uint32_t result = LUM_SYNC_NOT_SENT;
    if (SendFrame(frame) != 0) {
        // A response that arrives before this wait leaves the event set, so the wait returns at
        // once.
        const uint32_t wait = OsUserWaitForEventEx(event, timeoutMs, 0);
        result = wait == OS_WAIT_OBJECT_0 ? LUM_SYNC_OK : wait == OS_WAIT_TIMEOUT ? LUM_SYNC_TIMEOUT
                                                                                 : LUM_SYNC_WAIT_FAILED;
    }
    {
        // Removed after a timeout too: once the entry is gone, no late response can write to the
        // caller's frame or set the event closed below.
        OsCriticalSectionLock hold(mapLock_);
        auto found = commandMap_.find(invokeId);
        delete found->second;
        commandMap_.erase(found);
    }
    OsUserCloseEvent(event);
    return result;
}

void CLumSyncPort::OnReceiveFrame(LumHeader* frame) {
    if ((frame->stateFlags & LUM_FLAG_SYSTEM) != 0 &&
        (frame->commandId == LUM_CMD_SYS_ROUTER_STOPPED || frame->commandId == LUM_CMD_SYS_ROUTER_STARTED))
        HandleFrame(frame);
    if ((frame->stateFlags & LUM_FLAG_RESPONSE) == 0)
        return;
    {
        OsCriticalSectionLock hold(mapLock_);
        auto found = commandMap_.find(frame->invokeId);
        if (found != commandMap_.end()) {
            CLumSyncBuf* waiting = found->second;
            // With size 64, a response of 40 bytes is copied whole and one of 100 is cut to 64.
            // The lock keeps SendAndWait from deleting the entry meanwhile.
            std::memcpy(waiting->response, frame, size_t(std::min<uint64_t>(waiting->size, LumFrameSize(frame))));
            OsUserSetEvent(waiting->event);
            return;
        }
    }
    // A response nobody waits for, such as one after a timeout, is handled like an ordinary frame.
    HandleFrame(frame);
}

} // namespace KwKesto
