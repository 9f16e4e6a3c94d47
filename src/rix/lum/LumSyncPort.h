// CLumSyncPort: a router port that sends a frame and blocks until the
// response with the same invoke id arrives, which overwrites the frame.
#pragma once

#include "rix/lum/LumR3Port.h"

#include <unordered_map>

namespace KwKesto {

// Result codes of SendAndWait.
inline constexpr uint32_t LUM_SYNC_OK = 0;
inline constexpr uint32_t LUM_SYNC_WAIT_FAILED = 20;
inline constexpr uint32_t LUM_SYNC_TIMEOUT = 21;
inline constexpr uint32_t LUM_SYNC_NOT_SENT = 22;
inline constexpr uint32_t LUM_SYNC_NO_INVOKE_ID = 23;

template <class Key, class Value> class CAtlMap : public std::unordered_map<Key, Value> {
public:
    CAtlMap() { this->max_load_factor(1.0f); }
    virtual ~CAtlMap() = default;
};

// A request waiting for its response.
class CLumSyncBuf {
public:
    CLumSyncBuf(LumHeader* response, OS_USER_EVENT_HANDLE event, uint32_t size)
        : response(response), event(event), size(size) {}
    virtual ~CLumSyncBuf() = default;

    LumHeader* response;          // the caller's frame
    OS_USER_EVENT_HANDLE event;   // set once the response is copied
    uint32_t size;                // at most this much of the response is copied
};

// Invoke ids to waiting requests; destroying it leaves the requests alone.
class CLumCmdMap : public CAtlMap<uint32_t, CLumSyncBuf*> {
public:
    uint32_t nextInvokeId = 0;
};

class CLumSyncPort : public CLumR3Port {
public:
    CLumSyncPort(uint16_t port, bool openNow, const char* name);
    ~CLumSyncPort() override;

    void OnReceiveFrame(LumHeader* frame) override;
    // Sends the frame with a fresh invoke id and waits at most timeoutMs for
    // its response, copied into the frame (at most responseSize bytes; the
    // frame's own size when 0). One of the LUM_SYNC_ codes.
    virtual uint32_t SendAndWait(LumHeader* frame, uint32_t timeoutMs, uint32_t responseSize);

protected:
    size_t pendingRequests();

private:
    CLumCmdMap commandMap_;
    // Guards the map and the copy of a response into a waiting frame.
    OsCriticalSection mapLock_;
};

} // namespace KwKesto
