// The router port: opening and closing on the router through its read and
// write controls, sending, the router and system frames, and the receive
// thread that reads frames and statuses from the read control.
#include "rix/lum/LumR3Port.h"

#include "platform/KwRegistry.h"
#include "platform/OsErrno.h"
#include "rix/lum/UmRouter.h"

#include <pugixml.hpp>
#include <syslog.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace KwKesto {

namespace {

uint32_t createThread(OsThreadEntry entry, void* argument, OS_USER_THREAD_HANDLE* thread) {
    return OsUserCreateThreadEx(0, entry, argument, 2, thread, nullptr, 1);
}

std::atomic<LumThreadCreator> threadCreator{createThread};
std::atomic<uint32_t> receiveWait{LUM_RECEIVE_THREAD_WAIT_MS};

void systemLog(int priority, const char* text) { syslog(priority, "%s", text); }
std::atomic<LumSysLogFunction> sysLog{systemLog};

template <class... Args> void logLine(int priority, const char* format, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    sysLog.load()(priority, text);
}

// Pauses of the receive thread, so that a driver answering at once again and
// again (nothing arrived, a repeated router stop, a failing read) is not
// polled at full speed. Both end early when the port closes.
constexpr uint32_t IDLE_PAUSE_MS = 10;
constexpr uint32_t READ_ERROR_PAUSE_MS = 100;

// The share of the receive thread running on this thread, if it is one.
thread_local const void* runningShare = nullptr;

} // namespace

LumThreadCreator LumR3PortSetThreadCreator(LumThreadCreator creator) {
    return threadCreator.exchange(creator != nullptr ? creator : createThread);
}

uint32_t LumR3PortSetReceiveWait(uint32_t ms) { return receiveWait.exchange(ms); }

LumSysLogFunction LumR3PortSetSysLog(LumSysLogFunction log) {
    return sysLog.exchange(log != nullptr ? log : systemLog);
}

// The receive thread's side: it reads through the read control and waits on
// the events, and enters the port's code only while the port holds on to
// it. The port and the thread each hold a reference; the last one frees the
// share, and with it the read control and events once the port let the
// thread go.
struct CLumR3Port::ReceiveShare {
    ReceiveShare(CLumR3Port* port, uint32_t bufferSize)
        : port(port), readControl(port->readControl_), readEvent(port->context_.readEvent),
          stopEvent(port->context_.stopEvent), position(port->GetPort()), bufferSize(bufferSize) {}
    ~ReceiveShare() {
        // Only once the port let the thread go does the share hold the
        // events, and the read control.
        if (port != nullptr)
            return;
        if (ownsReadControl) {
            readControl->Close();
            delete readControl;
        }
        OsUserCloseEvent(readEvent);
        OsUserCloseEvent(stopEvent);
    }
    void Release() {
        if (--refs == 0)
            delete this;
    }

    // Runs work on the port unless the port let the thread go; false then.
    template <class Work> bool InPort(Work work) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (port == nullptr)
                return false;
            inPort = true;
        }
        work(*port);
        {
            std::lock_guard<std::mutex> hold(lock);
            inPort = false;
        }
        left.notify_all();
        return true;
    }
    // One read into buffer; 0 with the count, or the read error.
    uint32_t ReadOnce(void* buffer, uint32_t size, uint32_t* count, DrvReadDescriptor* read) {
        *count = 0;
        const uint32_t error = readControl->Read(buffer, size, count, read);
        if (error != DRV_ERROR_IO_PENDING)
            return error;
        return readControl->GetOverlappedResult(read, count, false) != 0 ? 0 : DRV_ERROR_IO_PENDING;
    }
    void Pause(uint32_t ms) { OsUserWaitForEventEx(stopEvent, ms, 0); }
    void Loop();

    std::atomic<uint32_t> refs{1};
    std::atomic<uint32_t> stop{0};
    std::mutex lock;
    std::condition_variable left;
    CLumR3Port* port;  // under lock; null once the port let the thread go (the share owns then)
    bool inPort = false; // under lock: the thread runs the port's code
    bool ownsReadControl = false; // unless the port shut down and released it
    CDrvControl* const readControl;
    const OS_USER_EVENT_HANDLE readEvent;
    const OS_USER_EVENT_HANDLE stopEvent;
    uint64_t position; // the port number, the reads' position
    uint32_t bufferSize;
};

CLumR3Port::CLumR3Port(uint16_t port, bool openNow, const char* name, uint32_t flags)
    : CLumPort(port, name, 1, flags | LUM_PORT_FLAG_R3) {
    OsUserInitializeCriticalSection(&context_.lock);
    context_.autoPort = port == 0 ? 1 : 0;
    if ((flags & LUM_PORT_FLAG_REGISTRY_NETID) != 0) {
        openable_ = netIdFromRegistry();
    } else if (!UmRouterIsAvailable()) {
        openable_ = true;
    } else {
        LumNetId netId{};
        openable_ = UmRouterGetLocalNetId(&netId);
        if (openable_)
            SetAddr(LumAddr{netId, GetPort()});
    }
    if (openable_ && openNow)
        OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
}

CLumR3Port::~CLumR3Port() {
    closePort();
    releaseControls();
    OsUserDeleteCriticalSection(&context_.lock);
}

// The registry's value named "LumNetId" as hexadecimal pairs, first pair
// into b0, at most six; true when the registry holds exactly one such value.
bool CLumR3Port::netIdFromRegistry() {
    char paths[7][1024];
    KwGetRegistryPaths(paths);
    pugi::xml_document document;
    if (!document.load_file(paths[0]))
        return false;
    const pugi::xpath_node_set nodes =
        document.child("KwRegistry").select_nodes("//Value[@Name='LumNetId']");
    if (nodes.size() != 1)
        return false;
    const char* text = nodes.first().node().text().get();
    LumNetId netId{};
    for (size_t i = 0; i < sizeof netId.b && text[2 * i] != '\0'; ++i) {
        const char* pair = text + 2 * i;
        uint8_t value = 0;
        const auto [end, error] = std::from_chars(pair, pair + 2, value, 16);
        if (error != std::errc() || end != pair + 2)
            break;
        netId.b[i] = value;
    }
    SetAddr(LumAddr{netId, GetPort()});
    return true;
}

uint32_t CLumR3Port::openFail(uint32_t error) {
    releaseControls();
    reapThread();
    SetPortOpen(0);
    SetLastPortError(error);
    return 0;
}

uint32_t CLumR3Port::OpenPort(uint16_t port, uint32_t receiveBufferSize, uint16_t portParameter) {
    if (IsPortOpen() != 0) {
        SetLastPortError(LUM_PORT_ERR_ALREADY_OPEN);
        return 0;
    }
    // Handles of a receive thread that ended on its own (stop, shutdown).
    reapThread();
    connectionLost_ = false;

    uint16_t chosen = port;
    if (port == 0) {
        context_.autoPort = 1;
    } else if (port == LUM_PORT_KEEP) {
        chosen = context_.autoPort != 0 ? 0 : GetPort();
    } else {
        context_.autoPort = 0;
    }
    if (port != LUM_PORT_KEEP)
        SetAddr(LumAddr{GetNetId(), chosen});

    LumPortRequest request;
    LumPortRequestFill(&request, chosen != 0 ? 1 : 0, chosen, portParameter, GetPortKind(), GetPortFlags(),
                       GetPortName(), 0);
    receiveBufferSize_ = receiveBufferSize;
    context_.readEvent = OsUserCreateEvent(nullptr, 1, 0, nullptr);
    context_.stopEvent = OsUserCreateEvent(nullptr, 1, 0, nullptr);
    if (context_.readEvent == nullptr || context_.stopEvent == nullptr)
        return openFail(LUM_PORT_ERR_DRIVER);

    const bool kernelOnly = (GetPortFlags() & LUM_PORT_FLAG_REGISTRY_NETID) != 0;
    auto newControl = [kernelOnly] {
        return kernelOnly ? new (std::nothrow) CDrvControl(CDrvControl::KernelOnly{})
                          : new (std::nothrow) CDrvControl();
    };
    readControl_ = newControl();
    if (readControl_ == nullptr || readControl_->Open(1) != 0)
        return openFail(LUM_PORT_ERR_DRIVER);
    writeControl_ = newControl();
    if (writeControl_ == nullptr || writeControl_->Open(0) != 0)
        return openFail(LUM_PORT_ERR_DRIVER);

    // A net id the driver cannot tell is not confirmed either.
    LumNetId reported{};
    uint32_t bytes = 0;
    if (writeControl_->IoControl(DRV_CTL_LOCAL_NETID, nullptr, 0, &reported, sizeof reported, &bytes, nullptr) != 0)
        return openFail(LUM_PORT_ERR_NETID);
    if (!LumNetIdEqual(reported, GetNetId())) {
        // With the user-mode router, its word counts; else the driver's.
        if (UmRouterIsAvailable()) {
            LumNetId asked{};
            if (UmRouterGetLocalNetId(&asked))
                SetAddr(LumAddr{asked, GetPort()});
        } else {
            SetAddr(LumAddr{reported, GetPort()});
        }
        if (!LumNetIdEqual(reported, GetNetId()))
            return openFail(LUM_PORT_ERR_NETID);
    }

    LumPortAnswer answer{};
    const uint32_t error =
        readControl_->IoControl(DRV_CTL_PORT_REQUEST, &request, sizeof request, &answer, sizeof answer, &bytes, nullptr);
    // A failed request that wrote no result is not taken for an open.
    const uint32_t result = answer.result != 0 || error == 0 ? answer.result : error;
    if (result == LUM_PORT_RESULT_ROUTER_STOPPED)
        routerRunning_ = 0;
    else if (result == 0)
        routerRunning_ = 1;
    else
        return openFail(result);

    SetAddr(LumAddr{GetNetId(), answer.port});
    SetPortOpen(1);
    request.portFlags |= LUM_PORT_FLAG_ATTACH;
    request.portGiven = 1;
    request.port = answer.port;
    LumPortAnswer attached{};
    writeControl_->IoControl(DRV_CTL_PORT_REQUEST, &request, sizeof request, &attached, sizeof attached, &bytes,
                             nullptr);

    // Without its receive thread the port is closed again, on the router too.
    share_ = new (std::nothrow) ReceiveShare(this, receiveBufferSize_);
    if (share_ == nullptr) {
        closePort();
        SetLastPortError(uint32_t(BSD_ENOMEM));
        return 0;
    }
    ++share_->refs; // the thread's
    OS_USER_THREAD_HANDLE thread = nullptr;
    const uint32_t threadError = threadCreator.load()(LumRecvThreadProc, share_, &thread);
    if (threadError != 0 || thread == nullptr) {
        --share_->refs;
        closePort();
        SetLastPortError(threadError != 0 ? threadError : uint32_t(BSD_EAGAIN));
        return 0;
    }
    context_.thread = thread;
    OsUserResumeThread(thread);
    return IsPortOpen();
}

uint32_t CLumR3Port::ClosePort() { return closePort(); }

uint32_t CLumR3Port::closePort() {
    bool wasOpen = false;
    {
        OsCriticalSectionLock hold(context_.lock);
        wasOpen = IsPortOpen() != 0;
        if (wasOpen)
            SetPortOpen(0);
    }
    if (!wasOpen) {
        reapThread();
        return 0;
    }
    LumPortRequest request;
    LumPortRequestFill(&request, 0, GetPort(), 0, 0, 0, nullptr, 1);
    if (share_ != nullptr)
        share_->stop = 1;
    LumPortAnswer answer{};
    uint32_t bytes = 0;
    readControl_->IoControl(DRV_CTL_PORT_REQUEST, &request, sizeof request, &answer, sizeof answer, &bytes, nullptr);
    reapThread();
    OsCriticalSectionLock hold(context_.lock);
    releaseControls();
    return 1;
}

void CLumR3Port::releaseControls() {
    if (writeControl_ != nullptr) {
        writeControl_->Close();
        delete writeControl_;
        writeControl_ = nullptr;
    }
    if (readControl_ != nullptr) {
        readControl_->Close();
        delete readControl_;
        readControl_ = nullptr;
    }
}

void CLumR3Port::reapThread() {
    if (share_ != nullptr)
        share_->stop = 1;
    if (context_.thread != nullptr) {
        if (context_.stopEvent != nullptr)
            OsUserSetEvent(context_.stopEvent);
        const uint32_t wait = receiveWait.load();
        if (runningShare == share_) {
            // Closed from the port's code on its own receive thread: the
            // thread ends once that code returns, and frees what it reads with.
            letThreadGo();
        } else if (OsUserJoinThread(context_.thread, wait) != OS_WAIT_OBJECT_0) {
            logLine(LOG_ERR, "LumR3PortThread; receive thread of port %d did not end within %u ms\n", int(GetPort()),
                    unsigned(wait));
            letThreadGo();
        }
        OsUserCloseThread(context_.thread);
        context_.thread = nullptr;
    }
    for (OS_USER_EVENT_HANDLE* event : {&context_.readEvent, &context_.stopEvent}) {
        if (*event != nullptr)
            OsUserCloseEvent(*event);
        *event = nullptr;
    }
    if (share_ != nullptr) {
        share_->Release();
        share_ = nullptr;
    }
}

void CLumR3Port::letThreadGo() {
    std::unique_lock<std::mutex> hold(share_->lock);
    // Still in the port's code (a handler that takes its time): the port
    // lives until it leaves, unless that code is what lets it go.
    if (runningShare != share_)
        share_->left.wait(hold, [this] { return !share_->inPort; });
    share_->port = nullptr;
    share_->ownsReadControl = std::exchange(readControl_, nullptr) != nullptr;
    context_.readEvent = nullptr;
    context_.stopEvent = nullptr;
}

uint32_t CLumR3Port::SendFrame(LumHeader* frame) {
    if (IsPortOpen() == 0) {
        SetLastPortError(LUM_PORT_ERR_NOT_OPEN);
        return 0;
    }
    if (routerRunning_ == 0) {
        SetLastPortError(LUM_PORT_ERR_ROUTER_STOPPED);
        return 0;
    }
    const uint64_t size = LumFrameSize(frame);
    uint32_t written = 0;
    uint32_t error = LUM_PORT_ERR_DRIVER;
    {
        // The controls go away under this lock when the port closes.
        OsCriticalSectionLock hold(context_.lock);
        if (writeControl_ == nullptr) {
            SetLastPortError(LUM_PORT_ERR_NOT_OPEN);
            return 0;
        }
        if (size <= UINT32_MAX)
            error = writeControl_->Write(frame, uint32_t(size), &written, nullptr);
    }
    if (error != 0 || (written != 0 && written != size)) {
        SetLastPortError(LUM_PORT_ERR_DRIVER);
        return 0;
    }
    if (written == 0) {
        SetLastPortError(LUM_PORT_ERR_NOTHING_WRITTEN);
        return 0;
    }
    return 1;
}

void CLumR3Port::OnReceiveFrame(LumHeader* frame) { HandleFrame(frame); }

void CLumR3Port::HandleFrame(LumHeader* frame) {
    if ((frame->stateFlags & LUM_FLAG_SYSTEM) != 0) {
        switch (frame->commandId) {
        case LUM_CMD_SYS_PORT_SHUTDOWN:
            OnPortShutdown(frame);
            routerRunning_ = 0;
            break;
        case LUM_CMD_SYS_ROUTER_STARTED:
            routerRunning_ = 1;
            OnRouterState(1);
            break;
        case LUM_CMD_SYS_ROUTER_STOPPED:
            routerRunning_ = 0;
            OnRouterState(0);
            break;
        default:
            break;
        }
        return;
    }
    if (frame->commandId == LUM_CMD_ROUTER_STARTED) {
        routerRunning_ = 1;
        OnRouterState(1);
    } else if (frame->commandId == LUM_CMD_ROUTER_STOPPED) {
        routerRunning_ = 0;
        OnRouterState(0);
    } else {
        CLumPort::HandleFrame(frame);
    }
}

LumHeader* CLumR3Port::AllocFrame(uint32_t size) {
    return reinterpret_cast<LumHeader*>(new (std::nothrow) uint8_t[size]);
}

void CLumR3Port::FreeFrame(LumHeader* frame) { delete[] reinterpret_cast<uint8_t*>(frame); }

void CLumR3Port::OnRouterState(uint32_t) {}
void CLumR3Port::OnPortShutdown(LumHeader*) {}
uint32_t CLumR3Port::IsRouterRunning() { return routerRunning_; }

bool CLumR3Port::IsRouterConnectionLost() { return connectionLost_; }

uint32_t CLumR3Port::LumRecvThreadProc(void* argument) {
    ReceiveShare* share = static_cast<ReceiveShare*>(argument);
    runningShare = share;
    share->Loop();
    runningShare = nullptr;
    share->Release();
    return 0;
}

void CLumR3Port::deliverSystemFrame(uint16_t command, uint32_t dataLength) {
    uint8_t bytes[LUM_HEADER_SIZE + 8] = {};
    LumHeader* frame = reinterpret_cast<LumHeader*>(bytes);
    FillHeaderFull(frame, command, dataLength, GetAddr(), LumAddr{}, 0, 0, LUM_FLAG_SYSTEM);
    OnReceiveFrame(frame);
}

void CLumR3Port::ReceiveShare::Loop() {
    // Room for a whole header at least, so that a short frame's header can be marked.
    const uint32_t size = std::max(bufferSize, LUM_HEADER_SIZE);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (buffer == nullptr)
        return;
    DrvReadDescriptor read;
    read.position = position;
    read.event = readEvent;
    bool idle = false;
    bool stoppedReported = false;

    while (stop == 0) {
        uint8_t* frame = buffer.get();
        std::unique_ptr<uint8_t[]> grown; // one frame larger than the buffer
        uint32_t count = 0;
        uint32_t error = ReadOnce(frame, size, &count, &read);
        bool tooSmall = error == 0 && count == lumReadBufferTooSmall;
        if (tooSmall) {
            uint32_t needed = 0;
            std::memcpy(&needed, frame, sizeof needed);
            if (needed > size) {
                grown.reset(new (std::nothrow) uint8_t[needed]);
                if (grown != nullptr)
                    frame = grown.get();
            }
            error = grown != nullptr || needed <= size ? ReadOnce(frame, std::max(needed, size), &count, &read)
                                                       : uint32_t(BSD_ENOMEM);
        }
        if (error == DRV_ERROR_IO_PENDING || stop != 0)
            break;
        if (error != 0) {
            logLine(LOG_ERR, "LumR3PortThread; Overlapped read for port %d failed with error %d\n", int(read.position),
                    int(error));
            Pause(READ_ERROR_PAUSE_MS);
            continue;
        }
        if (!tooSmall && count <= lumReadPortShutdown) {
            // A user-mode connection that the router closed reads as the
            // router stopped, once; unlike a stop, it ends the port for good.
            const bool connectionClosed = count == lumReadRouterStopped && readControl->ConnectionLost();
            const bool wasIdle = idle;
            idle = count == lumReadNothing || (count == lumReadRouterStopped && stoppedReported && !connectionClosed);
            if (idle && wasIdle)
                Pause(IDLE_PAUSE_MS);
            if (idle)
                continue;
            bool end = false;
            const bool reached = InPort([&](CLumR3Port& port) {
                if (count == lumReadStop) {
                    port.SetLastPortError(LUM_PORT_ERR_STOPPED);
                    end = true;
                } else if (count == lumReadRouterStopped) {
                    if (connectionClosed)
                        port.connectionLost_ = true;
                    if (!stoppedReported)
                        port.deliverSystemFrame(LUM_CMD_SYS_ROUTER_STOPPED, 0);
                    stoppedReported = true;
                } else if (count == lumReadRouterStarted) {
                    stoppedReported = false;
                    port.deliverSystemFrame(LUM_CMD_SYS_ROUTER_STARTED, 8);
                } else if (count == lumReadPortShutdown) {
                    port.connectionLost_ = true;
                    port.deliverSystemFrame(LUM_CMD_SYS_PORT_SHUTDOWN, 0);
                    port.routerRunning_ = 0;
                    OsCriticalSectionLock hold(port.context_.lock);
                    if (port.IsPortOpen() != 0) {
                        port.SetPortOpen(0);
                        port.releaseControls();
                    }
                    end = true;
                }
            });
            if (!reached || end)
                break;
            continue;
        }
        idle = false;
        LumHeader* header = reinterpret_cast<LumHeader*>(frame);
        if (LumFrameCheck(frame, count) != 0) {
            header->dataLength = 0;
            header->errorCode = LUM_ERR_BAD_LENGTH;
        }
        if (!InPort([header](CLumR3Port& port) { port.OnReceiveFrame(header); }))
            break;
    }
}

} // namespace KwKesto
