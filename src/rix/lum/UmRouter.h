// The client side of the user-mode Lum router: the router address settings
// (the -umRuntime option), one socket connection per router port with its
// framing, send queue and thread and receive queue, the router's control
// requests, and the process-wide CUmRouter that tells whether the user-mode
// router is in use and hands connections to the user-mode driver interface.
#pragma once

#include "platform/OsSync.h"
#include "platform/OsThread.h"
#include "rix/RixErrors.h"
#include "rix/lum/LumFrame.h"
#include "rix/lum/LumPortRequest.h"
#include "rix/lum/TcpSocket.h"
#include "rix/lum/UmMessage.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace KwKesto {

// Answers of the router client.
inline constexpr uint32_t UM_ERR_NOT_CONNECTED = 13; // no router, no port answer, or connection closed
inline constexpr uint32_t UM_ERR_FRAME_TOO_LARGE = RIXERR_INVALIDSIZE; // frame larger than the caller's limit
inline constexpr uint32_t UM_ERR_NO_MEMORY = RIXERR_NOMEMORY;
inline constexpr uint32_t UM_ERR_BAD_ADDRESS = RIXERR_INVALIDPARM;      // malformed option value
inline constexpr uint32_t UM_ERR_BAD_ADDRESS_FORM = RIXERR_SRVNOTSUPP;  // no two separators, empty host or text
inline constexpr uint32_t UM_ERR_PORT_NOT_OPEN = rixHresult(RIXERR_NOTFOUND); // attach without an opened port
static_assert(UM_ERR_FRAME_TOO_LARGE == 1797 && UM_ERR_NO_MEMORY == 1802 && UM_ERR_BAD_ADDRESS == 1803 &&
              UM_ERR_BAD_ADDRESS_FORM == 1793 && UM_ERR_PORT_NOT_OPEN == 0x9811070C);

inline constexpr uint16_t UM_DEFAULT_TCP_PORT = 48898;
inline constexpr uint32_t UM_PORT_ANSWER_TIMEOUT_MS = 20000;
inline constexpr uint32_t UM_CONTROL_ANSWER_TIMEOUT_MS = 5000;
inline constexpr const char* UM_SOCKET_DIRECTORY = "/var/run/lum/";
inline constexpr const char* UM_SOCKET_NAME = "kwsyssrv.lum.sock";

// Where the router is: a unix-domain socket path (wins when set), else an
// IPv4 address and TCP port (network byte order; 0 for 127.0.0.1 and 48898).
struct UmRouterAddress {
    std::string socketPath;
    uint32_t ipv4 = 0;
    uint16_t tcpPort = 0;
    bool disabled = false; // the user-mode router is never available
};

// Parses the -umRuntime value: "ux:PATH:NUMBER" or "IPV4:PORT:NUMBER".
// 0 with the settings set and *number filled; 1803 or 1793 with the
// settings unchanged.
uint32_t UmRouterSetAddress(const char* text, uint16_t* number);
// Family 2 with a dotted IPv4 host and a nonzero port (host order) sets TCP;
// a null host disables the user-mode router; else 1803.
uint32_t UmRouterSetTcpAddress(int family, const char* host, uint16_t port);
// Null answers 1803.
uint32_t UmRouterSetSocketPath(const char* path);
UmRouterAddress UmRouterGetAddress();

bool UmRouterIsAvailable();
bool UmRouterGetLocalNetId(LumNetId* netId);

// The directory the first connection looks in for the router's socket when
// no socket path is set (with its trailing slash); answers the previous one.
std::string UmRouterSocketDirectorySeam(std::string directory);
// Clears the settings, the availability and net id caches, the directory
// lookup and the port map. Tests only.
void UmRouterResetForTests();

// One item of a connection's receive queue: a frame (kind 0, buffer owned,
// released with delete[]) or the value of a router state or probe answer.
struct UmRxItem {
    uint8_t* frame;
    uint32_t size;
    uint32_t value;
    uint16_t kind;
};

// One connection to the router, serving one port. Driver interfaces share
// it by a count of their own; the last release deletes it.
class CLumTcpClientSocket : public CTcpSocket {
public:
    CLumTcpClientSocket();
    ~CLumTcpClientSocket() override;

    uint32_t AddDriverRef();
    // Deletes the connection at 0; answers the new count.
    uint32_t ReleaseDriverRef();

    // Connects to the router's unix socket or TCP address; 0 when connected.
    using CTcpSocket::Connect;
    uint32_t Connect();
    // Each on a connection of its own: asks the router for a port (0: its
    // choice) and waits for the port's address; 0 or 13.
    uint32_t RequestPort(uint16_t port);
    bool AskLocalNetId(LumNetId* netId);
    bool Probe();
    // 0 or the system's error.
    uint32_t StartSendThread();
    // RequestPort, then the send thread: 0, 13, or the thread's error.
    uint32_t ConnectAndRequestPort(uint16_t port);
    // The port connect message (0: the router chooses), sent at once; false
    // when the socket does not take it.
    bool SendPortConnect(uint16_t port);

    // Queues the frame for the send thread: 0, 1797 when 32 + its data
    // length exceeds limit, 13 when the connection is closed.
    uint32_t SendLumFrame(const LumHeader* frame, uint32_t limit);
    // Queues size bytes as a frame message (kind 0): 0, 13 when the
    // connection is closed, 1802 without memory.
    uint32_t SendBytes(const void* bytes, uint32_t size);
    // The first queued message (prefix and body) and its size; false when
    // none is queued. The send thread sends what it takes.
    bool PopSend(std::unique_ptr<uint8_t[]>* message, size_t* size);
    void ClearSendQueue();
    // Ends the connection: wakes readers, lets the send queue drain (at most
    // 2 s), stops the send thread, closes the socket, drops what was received.
    void Disconnect();
    // The pending frame first, else the next queued item within timeoutMs;
    // false on time-out or when the connection gives up or is disconnected.
    bool PopReceived(UmRxItem* item, uint32_t timeoutMs);
    // The same without waiting.
    bool PopReceivedNow(UmRxItem* item) { return PopReceived(item, 0); }
    // Items as the router's control answers queue them (dropped once closed).
    void PushRouterState(uint32_t running);
    void PushLocalNetId();
    void PushProbe(uint32_t ready);
    // Drops every received item and the pending frame.
    void ClearReceived();
    // A prefix the router may send (UmPrefixValid).
    static bool PrefixValid(const LumTcpHeader& prefix) { return UmPrefixValid(prefix.kind, prefix.bodyLength); }
    // The driver read of the user-mode interface. Answers 0; *bytesOut is a
    // frame's size, or 4 (buffer too small: the size needed in the first
    // u32, the frame stays pending), 3 or 2 (router started or stopped), 0.
    // Once the router closed the connection the read answers 2 one time,
    // then blocks until Disconnect and answers 0.
    uint32_t ReadFrame(void* buffer, uint32_t size, uint32_t* bytesOut);
    bool IsClosed() const { return closed_.load(); }
    LumAddr GetPortAddr();

    // Marks the connection closed, wakes a waiting port request and a
    // waiting reader, and closes the socket.
    uint32_t Close() override;
    void OnReceive(uint32_t error, const uint8_t* bytes, uint32_t count) override;

private:
    friend class CUmRouter;

    struct TxBuffer {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size;
    };
    // Queues a whole message: 0 or 13.
    uint32_t QueueSend(TxBuffer message);
    // The first queued message; sending marks it as being sent.
    bool TakeSend(TxBuffer* message, bool sending);

    // The events, locks and body collector exist.
    bool Usable() const;
    void OnControlFrame(const uint8_t* body);
    void QueueItem(const UmRxItem& item);
    void GiveUp();
    bool SendAll(const uint8_t* bytes, size_t size);
    bool SendControl(uint16_t kind, const void* body, uint32_t length);
    // A control request on a connection of its own: connect, send, await
    // the answer of the same kind; the connection is closed again.
    bool ControlRequest(uint16_t kind, const void* body, uint32_t length, uint32_t* value);
    // Takes items until one of the kind arrives, within 5000 ms in all.
    bool AwaitAnswer(uint16_t kind, uint32_t* value);
    static uint32_t SendThreadMain(void* self);
    void SendLoop();

    uint32_t driverRefs_ = 0; // under the router's lock
    CUmMessageParser parser_; // the socket's receive thread only
    OS_USER_THREAD_HANDLE sendThread_ = nullptr;
    OsThreadId sendThreadId_ = 0;
    std::atomic<bool> closed_{true};
    std::atomic<bool> closeReported_{false};
    // A send on the socket failed: nothing more is queued, while what the
    // router sent before is still received.
    std::atomic<bool> sendFailed_{false};
    std::atomic<bool> sending_{false}; // the send thread holds a message it took from the queue
    LumAddr portAddr_ = {};
    bool pendingValid_ = false;
    UmRxItem pending_ = {};
    std::deque<UmRxItem> received_;
    std::deque<TxBuffer> sendQueue_;
    OS_USER_EVENT_HANDLE sendStop_;
    OS_USER_EVENT_HANDLE sendQueued_;
    OS_USER_EVENT_HANDLE rxWake_;
    OS_USER_EVENT_HANDLE rxQueued_;
    OS_USER_EVENT_HANDLE connectAnswer_;
    OS_USER_EVENT_HANDLE disconnected_;
    OsCriticalSection sendLock_;
    OsCriticalSection rxLock_; // received_, the pending item and portAddr_
};

class CUmRouter {
public:
    static CUmRouter& Instance();

    bool IsAvailable();
    bool GetLocalNetId(LumNetId* netId);
    // Opens a port (or attaches to it with LUM_PORT_FLAG_ATTACH). On success
    // *connection holds the connection with one driver reference counted for
    // the caller and *answer the port and result 0.
    uint32_t ConnectPort(const LumPortRequest& request, LumPortAnswer* answer, CLumTcpClientSocket** connection);
    void DisconnectPort(CLumTcpClientSocket* connection);

    void ResetForTests();

private:
    friend class CLumTcpClientSocket;
    CUmRouter();
    ~CUmRouter();
    uint32_t AddRef(CLumTcpClientSocket* connection);
    // Counts down; at 0 the connection leaves the map. The new count.
    uint32_t Release(CLumTcpClientSocket* connection);
    // Drops every map entry of the connection; the lock is held.
    void Forget(CLumTcpClientSocket* connection);

    std::map<uint16_t, CLumTcpClientSocket*> ports_; // opened, not yet attached
    OsCriticalSection lock_;
    bool available_ = false;
    bool availabilityKnown_ = false;
};

} // namespace KwKesto
