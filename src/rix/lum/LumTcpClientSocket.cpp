// One router connection: connecting, the control requests, the send queue
// and its thread, the receive side (prefix parser, queue, pending frame) and
// the driver read built on it.
#include "rix/lum/UmRouter.h"

#include "platform/OsTime.h"
#include "rix/lum/UmRouterSettings.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace KwKesto {

namespace {

OS_USER_EVENT_HANDLE manualEvent() { return OsUserCreateEvent(nullptr, 1, 0, nullptr); }

bool isSet(OS_USER_EVENT_HANDLE event) { return OsUserWaitForEventEx(event, 0, 0) == OS_WAIT_OBJECT_0; }

// Events are null only when they could not be created.
void setEvent(OS_USER_EVENT_HANDLE event) {
    if (event != nullptr)
        OsUserSetEvent(event);
}

void freeItem(UmRxItem& item) {
    delete[] item.frame;
    item.frame = nullptr;
}

} // namespace

CLumTcpClientSocket::CLumTcpClientSocket()
    : CTcpSocket(nullptr, nullptr), sendStop_(manualEvent()), sendQueued_(manualEvent()), rxWake_(manualEvent()),
      rxQueued_(manualEvent()), connectAnswer_(manualEvent()), disconnected_(manualEvent()) {
    ipv4Mode_ = 1;
    OsUserInitializeCriticalSection(&sendLock_);
    OsUserInitializeCriticalSection(&rxLock_);
}

CLumTcpClientSocket::~CLumTcpClientSocket() {
    Disconnect();
    for (OS_USER_EVENT_HANDLE event : {sendStop_, sendQueued_, rxWake_, rxQueued_, connectAnswer_, disconnected_})
        if (event != nullptr)
            OsUserCloseEvent(event);
    OsUserDeleteCriticalSection(&sendLock_);
    OsUserDeleteCriticalSection(&rxLock_);
}

bool CLumTcpClientSocket::Usable() const {
    return sendStop_ != nullptr && sendQueued_ != nullptr && rxWake_ != nullptr && rxQueued_ != nullptr &&
           connectAnswer_ != nullptr && disconnected_ != nullptr && !parser_.Broken();
}

uint32_t CLumTcpClientSocket::AddDriverRef() { return CUmRouter::Instance().AddRef(this); }

uint32_t CLumTcpClientSocket::ReleaseDriverRef() {
    uint32_t left = CUmRouter::Instance().Release(this);
    if (left == 0)
        delete this;
    return left;
}

LumAddr CLumTcpClientSocket::GetPortAddr() {
    OsCriticalSectionLock hold(rxLock_);
    return portAddr_;
}

uint32_t CLumTcpClientSocket::Connect() {
    closed_ = true;
    UmRouterState& state = UmState();
    if (state.address.socketPath.empty() && !state.directoryLookedUp) {
        struct stat info;
        if (stat(state.socketDirectory.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            state.address.socketPath = state.socketDirectory + UM_SOCKET_NAME;
        state.directoryLookedUp = true;
    }
    if (!state.address.socketPath.empty()) {
        uint32_t error = CreateUnix(nullptr);
        return error != 0 ? error : ConnectUnix(state.address.socketPath.c_str());
    }
    uint32_t error = CreateTcp(0, nullptr, TCP_SOCKET_STREAM, false);
    if (error != 0)
        return error;
    sockaddr_in router = {};
    router.sin_family = AF_INET;
    router.sin_addr.s_addr = state.address.ipv4 != 0 ? state.address.ipv4 : htonl(INADDR_LOOPBACK);
    router.sin_port = state.address.tcpPort != 0 ? state.address.tcpPort : htons(UM_DEFAULT_TCP_PORT);
    return Connect(reinterpret_cast<const sockaddr*>(&router), sizeof router);
}

uint32_t CLumTcpClientSocket::RequestPort(uint16_t port) {
    if (!Usable())
        return UM_ERR_NO_MEMORY;
    // Reset before connecting, so that a close right after the connect is
    // not lost.
    OsUserResetEvent(connectAnswer_);
    if (Connect() != 0) {
        Close();
        return UM_ERR_NOT_CONNECTED;
    }
    if (SendPortConnect(port) &&
        OsUserWaitForEventEx(connectAnswer_, UM_PORT_ANSWER_TIMEOUT_MS, 0) == OS_WAIT_OBJECT_0 && !closed_)
        return 0;
    Close();
    return UM_ERR_NOT_CONNECTED;
}

bool CLumTcpClientSocket::AwaitAnswer(uint16_t kind, uint32_t* value) {
    uint32_t start = OsUserGetTickCount();
    bool found = false;
    for (;;) {
        uint32_t elapsed = OsUserGetTickCount() - start;
        UmRxItem item;
        if (elapsed >= UM_CONTROL_ANSWER_TIMEOUT_MS || !PopReceived(&item, UM_CONTROL_ANSWER_TIMEOUT_MS - elapsed))
            break;
        freeItem(item);
        if (item.kind == kind) {
            *value = item.value;
            found = true;
            break;
        }
    }
    closed_ = true;
    Close();
    return found;
}

bool CLumTcpClientSocket::AskLocalNetId(LumNetId* netId) {
    LumNetIdClear(*netId);
    {
        OsCriticalSectionLock hold(rxLock_);
        if (portAddr_.port != 0) {
            *netId = portAddr_.netId;
            return true;
        }
    }
    uint32_t value = 0;
    const uint32_t zero = 0;
    if (!ControlRequest(UM_KIND_LOCAL_NETID, &zero, sizeof zero, &value))
        return false;
    *netId = GetPortAddr().netId;
    return true;
}

bool CLumTcpClientSocket::Probe() {
    uint32_t value = 0;
    return ControlRequest(UM_KIND_PROBE, nullptr, 0, &value) && value == 1;
}

bool CLumTcpClientSocket::ControlRequest(uint16_t kind, const void* body, uint32_t length, uint32_t* value) {
    if (!Usable() || Connect() != 0) {
        Close();
        return false;
    }
    // Answers are taken from here on; marking after the send could drop an
    // answer that comes back at once.
    closed_ = false;
    if (!SendControl(kind, body, length)) {
        Close();
        return false;
    }
    return AwaitAnswer(kind, value);
}

bool CLumTcpClientSocket::SendAll(const uint8_t* bytes, size_t size) {
    // One send normally takes everything; a short count sends the rest, so
    // the stream never loses its framing.
    while (size != 0) {
        uint32_t sent = Send(bytes, static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX - 1)));
        if (sent == TCP_SOCKET_REFUSED || sent == 0)
            return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

bool CLumTcpClientSocket::SendControl(uint16_t kind, const void* body, uint32_t length) {
    uint8_t message[UM_PREFIX_SIZE + 8];
    const LumTcpHeader prefix = {kind, length};
    std::memcpy(message, &prefix, UM_PREFIX_SIZE);
    if (length != 0)
        std::memcpy(message + UM_PREFIX_SIZE, body, length);
    return SendAll(message, UM_PREFIX_SIZE + length);
}

bool CLumTcpClientSocket::SendPortConnect(uint16_t port) { return SendControl(UM_KIND_PORT_CONNECT, &port, sizeof port); }

uint32_t CLumTcpClientSocket::StartSendThread() {
    return OsUserCreateThreadEx(0, SendThreadMain, this, 0, &sendThread_, &sendThreadId_, 0);
}

uint32_t CLumTcpClientSocket::ConnectAndRequestPort(uint16_t port) {
    const uint32_t error = RequestPort(port);
    return error != 0 ? error : StartSendThread();
}

uint32_t CLumTcpClientSocket::SendThreadMain(void* self) {
    static_cast<CLumTcpClientSocket*>(self)->SendLoop();
    return 0;
}

void CLumTcpClientSocket::SendLoop() {
    OS_USER_HANDLE events[2] = {sendStop_, sendQueued_};
    bool failed = false;
    while (OsUserWaitForMultipleObjects(2, events, 0, OS_INFINITE) == OS_WAIT_OBJECT_0 + 1) {
        TxBuffer next{nullptr, 0};
        TakeSend(&next, true);
        bool sent = next.bytes == nullptr || SendAll(next.bytes.get(), next.size);
        sending_ = false;
        if (!sent) {
            failed = true;
            break;
        }
    }
    if (!failed) {
        closed_ = true;
        ClearSendQueue();
        return;
    }
    // A connection that cannot send is dead, but the frames the router sent
    // before it went are still received: the socket takes nothing further,
    // and the port's reader learns the end from the receive side once it
    // has taken what came before.
    sendFailed_ = true;
    ClearSendQueue();
    LockSocket();
    if (descriptor_.load() >= 0)
        shutdown(descriptor_.load(), SHUT_RD);
    UnlockSocket();
}

uint32_t CLumTcpClientSocket::SendLumFrame(const LumHeader* frame, uint32_t limit) {
    if (limit < LUM_HEADER_SIZE || LumFrameSize(frame) > limit)
        return UM_ERR_FRAME_TOO_LARGE;
    return SendBytes(frame, static_cast<uint32_t>(LumFrameSize(frame)));
}

uint32_t CLumTcpClientSocket::SendBytes(const void* bytes, uint32_t size) {
    TxBuffer message{std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t{size} + UM_PREFIX_SIZE]),
                     size_t{size} + UM_PREFIX_SIZE};
    if (message.bytes == nullptr)
        return UM_ERR_NO_MEMORY;
    const LumTcpHeader prefix = {UM_KIND_FRAME, size};
    std::memcpy(message.bytes.get(), &prefix, UM_PREFIX_SIZE);
    if (size != 0)
        std::memcpy(message.bytes.get() + UM_PREFIX_SIZE, bytes, size);
    return QueueSend(std::move(message));
}

uint32_t CLumTcpClientSocket::QueueSend(TxBuffer message) {
    OsCriticalSectionLock hold(sendLock_);
    if (closed_ || sendFailed_)
        return UM_ERR_NOT_CONNECTED;
    sendQueue_.push_back(std::move(message));
    OsUserSetEvent(sendQueued_);
    return 0;
}

bool CLumTcpClientSocket::PopSend(std::unique_ptr<uint8_t[]>* message, size_t* size) {
    TxBuffer taken{nullptr, 0};
    if (!TakeSend(&taken, false))
        return false;
    *message = std::move(taken.bytes);
    *size = taken.size;
    return true;
}

bool CLumTcpClientSocket::TakeSend(TxBuffer* message, bool sending) {
    OsCriticalSectionLock hold(sendLock_);
    const bool found = !sendQueue_.empty();
    if (found) {
        *message = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        // Taken by the send thread, not yet sent: a disconnect waits for it
        // as for the queue. Another taker leaves the send thread's mark; the
        // send thread clears it once its message is out.
        if (sending)
            sending_ = true;
    }
    if (sendQueue_.empty())
        OsUserResetEvent(sendQueued_);
    return found;
}

void CLumTcpClientSocket::ClearSendQueue() {
    OsCriticalSectionLock hold(sendLock_);
    sendQueue_.clear();
}

void CLumTcpClientSocket::ClearReceived() {
    OsCriticalSectionLock hold(rxLock_);
    for (UmRxItem& item : received_)
        freeItem(item);
    received_.clear();
    if (pendingValid_)
        freeItem(pending_);
    pendingValid_ = false;
}

void CLumTcpClientSocket::Disconnect() {
    closed_ = true;
    // Marked before the reader wakes: what is queued is dropped, not read.
    setEvent(disconnected_);
    setEvent(rxWake_);
    bool drained = true;
    for (int i = 0; i < 200 && sendThread_ != nullptr; ++i) {
        {
            OsCriticalSectionLock hold(sendLock_);
            drained = sendQueue_.empty() && !sending_;
        }
        if (drained)
            break;
        OsUserSleep(10);
    }
    setEvent(sendStop_);
    // A router that stopped reading keeps the send thread in a send, which
    // holds the socket lock that Close needs: shutting the socket down
    // (no lock) makes that send fail.
    if (!drained)
        Shutdown(SHUT_RDWR);
    Close();
    if (sendThread_ != nullptr) {
        OsUserJoinThread(sendThread_, OS_INFINITE);
        OsUserCloseThread(sendThread_);
        sendThread_ = nullptr;
        sendThreadId_ = 0;
    }
    ClearReceived();
}

uint32_t CLumTcpClientSocket::Close() {
    closed_ = true;
    setEvent(connectAnswer_);
    // A reader waiting for the next frame learns that the connection ended.
    setEvent(rxWake_);
    return CTcpSocket::Close();
}

void CLumTcpClientSocket::GiveUp() {
    parser_.Reset();
    Close();
}

void CLumTcpClientSocket::QueueItem(const UmRxItem& item) {
    OsCriticalSectionLock hold(rxLock_);
    if (closed_) {
        delete[] item.frame;
        return;
    }
    received_.push_back(item);
    OsUserSetEvent(rxQueued_);
}

void CLumTcpClientSocket::OnReceive(uint32_t error, const uint8_t* bytes, uint32_t count) {
    if (error != 0 || bytes == nullptr || !Usable()) {
        closed_ = true;
        setEvent(connectAnswer_);
        return;
    }
    if (count == 0) {
        Close();
        return;
    }
    for (;;) {
        UmParse step = parser_.Next(&bytes, &count);
        if (step == UmParse::needMore)
            return;
        if (step == UmParse::bad) {
            GiveUp();
            return;
        }
        if (parser_.Kind() != UM_KIND_FRAME) {
            OnControlFrame(parser_.Body());
            continue;
        }
        uint32_t size = parser_.BodyLength();
        auto* frame = new (std::nothrow) uint8_t[size];
        if (frame == nullptr) {
            GiveUp();
            return;
        }
        std::memcpy(frame, parser_.Body(), size);
        QueueItem(UmRxItem{frame, size, 0, UM_KIND_FRAME});
    }
}

void CLumTcpClientSocket::OnControlFrame(const uint8_t* body) {
    uint32_t value = 0;
    switch (parser_.Kind()) {
    case UM_KIND_PORT_CONNECT: {
        {
            OsCriticalSectionLock hold(rxLock_);
            std::memcpy(&portAddr_, body, sizeof portAddr_);
        }
        closed_ = false;
        OsUserSetEvent(connectAnswer_);
        break;
    }
    case UM_KIND_LOCAL_NETID: {
        bool noPort;
        {
            OsCriticalSectionLock hold(rxLock_);
            noPort = portAddr_.port == 0;
            if (noPort)
                std::memcpy(&portAddr_.netId, body, sizeof portAddr_.netId);
        }
        if (noPort)
            PushLocalNetId();
        break;
    }
    case UM_KIND_ROUTER_STATE:
        std::memcpy(&value, body, sizeof value);
        PushRouterState(value);
        break;
    default: // the probe answer
        std::memcpy(&value, body, sizeof value);
        PushProbe(value);
        break;
    }
}

void CLumTcpClientSocket::PushRouterState(uint32_t running) {
    QueueItem(UmRxItem{nullptr, 0, running, UM_KIND_ROUTER_STATE});
}

void CLumTcpClientSocket::PushLocalNetId() { QueueItem(UmRxItem{nullptr, 0, 0, UM_KIND_LOCAL_NETID}); }

void CLumTcpClientSocket::PushProbe(uint32_t ready) { QueueItem(UmRxItem{nullptr, 0, ready, UM_KIND_PROBE}); }

bool CLumTcpClientSocket::PopReceived(UmRxItem* item, uint32_t timeoutMs) {
    {
        OsCriticalSectionLock hold(rxLock_);
        if (pendingValid_) {
            *item = pending_;
            pendingValid_ = false;
            return true;
        }
    }
    if (!Usable())
        return false;
    OS_USER_HANDLE events[2] = {rxWake_, rxQueued_};
    uint32_t start = OsUserGetTickCount();
    bool woken = false;
    for (;;) {
        {
            // What arrived before the connection ended is taken before its
            // end is: the receive side wakes the reader after its last item,
            // so the queue is looked at once more after the wake. Only the
            // port's own disconnect drops what is queued.
            OsCriticalSectionLock hold(rxLock_);
            if (!received_.empty() && !isSet(disconnected_)) {
                *item = received_.front();
                received_.pop_front();
                if (received_.empty())
                    OsUserResetEvent(rxQueued_);
                return true;
            }
            OsUserResetEvent(rxQueued_);
        }
        if (woken)
            return false;
        uint32_t left = OS_INFINITE;
        if (timeoutMs != OS_INFINITE) {
            uint32_t elapsed = OsUserGetTickCount() - start;
            left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        }
        const uint32_t waited = OsUserWaitForMultipleObjects(2, events, 0, left);
        if (waited != OS_WAIT_OBJECT_0 && waited != OS_WAIT_OBJECT_0 + 1)
            return false;
        woken = waited == OS_WAIT_OBJECT_0;
    }
}

uint32_t CLumTcpClientSocket::ReadFrame(void* buffer, uint32_t size, uint32_t* bytesOut) {
    *bytesOut = 0;
    UmRxItem item;
    if (PopReceived(&item, OS_INFINITE)) {
        switch (item.kind) {
        case UM_KIND_FRAME:
            if (buffer != nullptr && item.size <= size) {
                std::memcpy(buffer, item.frame, item.size);
                *bytesOut = item.size;
                freeItem(item);
                break;
            }
            if (buffer != nullptr && size >= sizeof(uint32_t))
                std::memcpy(buffer, &item.size, sizeof(uint32_t));
            *bytesOut = 4;
            {
                OsCriticalSectionLock hold(rxLock_);
                pending_ = item;
                pendingValid_ = true;
            }
            break;
        case UM_KIND_ROUTER_STATE:
            *bytesOut = item.value == 1 ? 3 : item.value == 0 ? 2 : 0;
            break;
        default:
            freeItem(item);
            break;
        }
        return 0;
    }
    // The connection ended. Unless the port closed it, the port learns once
    // that the router stopped; further reads wait for the port's close
    // instead of answering at once again and again.
    if (Usable() && !isSet(disconnected_)) {
        if (!closeReported_.exchange(true)) {
            *bytesOut = 2;
            return 0;
        }
        OsUserWaitForEventEx(disconnected_, OS_INFINITE, 0);
    }
    return 0;
}

} // namespace KwKesto
