// CLumR3Port: a port on the Lum router, reached through two driver controls
// (read and write), with one receive thread per open port that hands every
// frame to OnReceiveFrame. The base of every endpoint of the system.
#pragma once

#include "platform/OsThread.h"
#include "rix/lum/DrvControl.h"
#include "rix/lum/LumPort.h"

#include <atomic>
#include <cstdint>

namespace KwKesto {

// Port flags handed to the router with every open request.
inline constexpr uint32_t LUM_PORT_FLAG_R3 = 0x4;          // every router port
inline constexpr uint32_t LUM_PORT_FLAG_RIX = 0x1;
inline constexpr uint32_t LUM_PORT_FLAG_SYNC = 0x10;
inline constexpr uint32_t LUM_PORT_FLAG_WND = 0x2;
inline constexpr uint32_t LUM_PORT_FLAG_REGISTRY_NETID = 0x400; // net id from the registry, kernel driver only

// Last errors of the router port.
inline constexpr uint32_t LUM_PORT_ERR_NOTHING_WRITTEN = 1;
inline constexpr uint32_t LUM_PORT_ERR_DRIVER = 12;
inline constexpr uint32_t LUM_PORT_ERR_NOT_OPEN = 13;
inline constexpr uint32_t LUM_PORT_ERR_NETID = 15;
inline constexpr uint32_t LUM_PORT_ERR_ROUTER_STOPPED = 18;
inline constexpr uint32_t LUM_PORT_ERR_ALREADY_OPEN = 19;
inline constexpr uint32_t LUM_PORT_ERR_STOPPED = 1287;

// Counts a driver read answers in place of a frame.
enum LumReadStatus : uint32_t {
    lumReadNothing = 0,
    lumReadStop = 1,
    lumReadRouterStopped = 2,
    lumReadRouterStarted = 3,
    lumReadBufferTooSmall = 4,
    lumReadPortShutdown = 5,
};

inline constexpr uint16_t LUM_PORT_KEEP = 0xFFFF; // OpenPort: the previous choice of number
inline constexpr uint32_t LUM_RECEIVE_BUFFER_SIZE = 4096;
inline constexpr uint16_t LUM_PORT_PARAMETER = 80;
inline constexpr uint32_t LUM_RECEIVE_THREAD_WAIT_MS = 10000;

// How the port creates its receive thread (suspended); replaceable for tests.
using LumThreadCreator = uint32_t (*)(OsThreadEntry entry, void* argument, OS_USER_THREAD_HANDLE* thread);
LumThreadCreator LumR3PortSetThreadCreator(LumThreadCreator creator); // null: the platform's
// How long a close waits for the receive thread (LUM_RECEIVE_THREAD_WAIT_MS);
// replaceable for tests. Answers the previous wait.
uint32_t LumR3PortSetReceiveWait(uint32_t ms);
// Where the port's system-log lines go (priority and text); null: the
// system log. Answers the previous one.
using LumSysLogFunction = void (*)(int priority, const char* text);
LumSysLogFunction LumR3PortSetSysLog(LumSysLogFunction log);

class CLumR3Port : public CLumPort {
public:
    CLumR3Port(uint16_t port, bool openNow, const char* name, uint32_t flags);
    ~CLumR3Port() override;

    // 1 when the whole frame was written.
    uint32_t SendFrame(LumHeader* frame) override;
    void OnReceiveFrame(LumHeader* frame) override;
    // Router and system frames; any other frame is answered with error 11.
    void HandleFrame(LumHeader* frame) override;
    LumHeader* AllocFrame(uint32_t size) override;
    void FreeFrame(LumHeader* frame) override;

    // 1 when the port is open with its receive thread running, else 0 with
    // the last error set. Port 0: the router chooses; LUM_PORT_KEEP: as before.
    virtual uint32_t OpenPort(uint16_t port, uint32_t receiveBufferSize, uint16_t portParameter);
    // 1 when an open port was closed. Not on the receive thread: it waits for it.
    virtual uint32_t ClosePort();
    virtual void OnRouterState(uint32_t running);
    virtual void OnPortShutdown(LumHeader* frame);
    virtual uint32_t IsRouterRunning();
    // Whether the router ended the port while it was open, as the receive
    // thread read it: it shut the port down, or closed the user-mode
    // connection that carried it. A router that reports itself stopped has
    // not, nor has ClosePort. Stays so until the port opens again. Any
    // thread, without a lock.
    bool IsRouterConnectionLost();

protected:
    // Whether construction found what an open needs (the net id, when it has
    // to be known first). A derived port with receive handling of its own
    // passes open now as false and opens when this holds, so that the
    // receive thread never meets a half-built port.
    bool openableAfterConstruction() const { return openable_; }

private:
    // What the receive thread reads with, shared with its port.
    struct ReceiveShare;
    static uint32_t LumRecvThreadProc(void* argument);
    void deliverSystemFrame(uint16_t command, uint32_t dataLength);
    bool netIdFromRegistry();
    uint32_t closePort();
    void releaseControls();
    void reapThread();
    // A receive thread that did not end in time: once it is out of the
    // port's code, it keeps the read control and events to its end.
    void letThreadGo();
    uint32_t openFail(uint32_t error);

    ReceiveShare* share_ = nullptr; // of the current receive thread
    struct ThreadContext {
        OS_USER_EVENT_HANDLE readEvent = nullptr;
        OS_USER_EVENT_HANDLE stopEvent = nullptr;
        OS_USER_THREAD_HANDLE thread = nullptr;
        uint32_t autoPort = 0;
        OsCriticalSection lock;
    } context_;
    CDrvControl* readControl_ = nullptr;
    CDrvControl* writeControl_ = nullptr;
    uint32_t receiveBufferSize_ = LUM_RECEIVE_BUFFER_SIZE;
    std::atomic<uint32_t> routerRunning_{0};
    std::atomic<bool> connectionLost_{false};
    bool openable_ = false;
};

} // namespace KwKesto
