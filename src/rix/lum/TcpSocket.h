// CTcpSocket: a stream or datagram socket over IPv4, IPv6 (dual stack) or a
// unix-domain path, with a cancellable non-blocking connect, a receive thread
// that hands every chunk to OnReceive, sending, listening and accepting.
// Operations answer 0 or an error code of the 10000 range (TcpSocketMapError).
#pragma once

#include "platform/OsSync.h"
#include "platform/OsThread.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace KwKesto {

// Codes of the socket's own failures.
inline constexpr uint32_t TCP_SOCKET_ERR_BASE = 10000;
inline constexpr uint32_t TCP_SOCKET_ERR_CONNECT_CANCELLED = 10053;
inline constexpr uint32_t TCP_SOCKET_ERR_NOT_CONNECTED = 10057;
inline constexpr uint32_t TCP_SOCKET_ERR_CONNECT_FAILED = 10060;
inline constexpr uint32_t TCP_SOCKET_ERR_NOT_LISTENING = 13;
inline constexpr uint32_t TCP_SOCKET_ERR_NO_MEMORY = 8;
inline constexpr uint32_t TCP_SOCKET_REFUSED = 0xFFFFFFFF;

inline constexpr uint32_t TCP_SOCKET_STREAM = 1;
inline constexpr uint32_t TCP_SOCKET_DATAGRAM = 2;

// Pseudo-option of SetOption at level TCP_SOCKET_LEVEL_SOCKET: lingering off.
inline constexpr uint32_t TCP_SOCKET_OPT_DONT_LINGER = 0xFFFFFF7F;
inline constexpr uint32_t TCP_SOCKET_LEVEL_SOCKET = 0xFFFF;

// Longest unix-domain socket path taken.
inline constexpr uint32_t TCP_SOCKET_UNIX_PATH_MAX = 104;

// A host errno as a socket code: BSD numbers 36 -> 10035, 37..61 and 64..65
// -> 10000 + number, anything else -> 10000.
uint32_t TcpSocketMapError(int hostErrno);

// A critical section owned by an object.
class COsUserLock {
public:
    COsUserLock();
    virtual ~COsUserLock();
    COsUserLock(const COsUserLock&) = delete;
    COsUserLock& operator=(const COsUserLock&) = delete;

    void Lock();
    void Unlock();

private:
    OsCriticalSection section_;
};

class CTcpSocket;

// The optional owner of a socket: told about connections waiting to be
// accepted and given the socket's log lines.
class CTcpSocketOwner {
public:
    virtual ~CTcpSocketOwner() = default;
    virtual void OnSocketAccept(CTcpSocket* socket) = 0;
    virtual void SocketLog(uint32_t level, uint32_t code, const char* text, uint32_t value1, uint32_t value2) = 0;
};

class CTcpSocket {
public:
    CTcpSocket(CTcpSocketOwner* owner, const char* name);
    virtual ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // A local address from host text (null or empty: any) and port (host
    // order), then Create. IPv4 mode takes dotted IPv4 only; IPv6 mode takes
    // IPv6 text or IPv4 text (mapped).
    virtual uint32_t CreateTcp(uint16_t port, const char* host, uint32_t socketType, bool reuse);
    // Creates and binds the socket; 0 when it was already created,
    // 0xFFFFFFFF while another Create runs or when called on the socket's thread.
    virtual uint32_t Create(const sockaddr* address, uint32_t length, uint32_t socketType, bool reuse);
    // A unix-domain stream socket, bound to path unless null or empty.
    virtual uint32_t CreateUnix(const char* path);
    virtual uint32_t ConnectUnix(const char* path);
    virtual uint8_t IsUnixSocket();
    // Resolves host (stream, TCP) and connects to it at port (host order).
    virtual uint32_t ConnectHost(const char* host, uint16_t port);
    // Non-blocking connect polled in 50 ms steps, cancellable; on success the
    // receive thread runs. 10053 cancelled, 10060 failed without a cause.
    virtual uint32_t Connect(const sockaddr* address, uint32_t length);
    virtual uint32_t CancelConnect();
    virtual uint32_t SetOption(uint32_t option, const void* value, uint32_t length, uint32_t level);
    // Shuts the socket down and closes it; from another thread than the
    // socket's own, waits (without the socket lock) until that thread ended.
    virtual uint32_t Close();
    virtual uint32_t Shutdown(int how);
    // Waits for a connection on the listening socket and attaches it to
    // target. 13 without target or when not (or no longer) listening.
    virtual uint32_t Accept(CTcpSocket* target, sockaddr* address, uint32_t* length);
    // Starts the listen thread.
    virtual uint32_t Listen();
    // One send; the count sent or 0xFFFFFFFF (errno set).
    virtual uint32_t Send(const void* bytes, uint32_t count);
    virtual uint32_t StartReceive();
    virtual int32_t Detach();
    // The peer address as text; 0 when the peer cannot be asked.
    virtual uint32_t GetPeerAddressText(std::string& text, uint32_t unused, sockaddr_storage* address);
    virtual uint32_t IsPeerConnected();
    virtual uint32_t GetLocalAddress(sockaddr* address, uint32_t* length);
    // The name, else the stored peer address of a network socket; answers
    // whether the text is not empty.
    virtual uint32_t GetRemoteText(std::string& text);
    // Closes the current socket and adopts a connected descriptor.
    virtual void Attach(int32_t descriptor);
    virtual void OnAccept(uint32_t error);
    // On the socket's thread, for every chunk of a stream socket; count is 0
    // with a nonzero error. The end of stream is not reported here.
    virtual void OnReceive(uint32_t error, const uint8_t* bytes, uint32_t count);
    virtual void OnReceiveFrom(uint32_t error, const uint8_t* bytes, uint32_t count, const sockaddr* address,
                               uint32_t length);
    // Called by Close, under the socket lock, with the shutdown result.
    virtual void OnClose(uint32_t error);
    virtual void RequestStop();
    virtual uint8_t IsListening();
    virtual uint8_t IsConnected();
    virtual uint32_t Reserved();
    virtual uint32_t GetFlags();
    virtual void SetFlags(uint32_t flags);
    virtual void AddFlags(uint32_t flags);
    virtual void RemoveFlags(uint32_t flags);
    virtual uint8_t HasFlag0();
    virtual uint32_t ReceiveLoop();

    void AddRef();
    // Deletes the socket at 0.
    void Release();
    void LockSocket();
    void UnlockSocket();
    // A plain blocking connect; 0 or the mapped error.
    uint32_t ConnectBlocking(const sockaddr* address, uint32_t length);
    // Starts the socket's thread suspended, then releases it.
    uint32_t StartThread(int32_t priority);
    bool StopRequested() const { return stopRequest_.load(); }

    static bool IsIpv4Mapped(const in6_addr& address);
    // An IPv4 address (network order) and port (host order) as an IPv4 or
    // IPv4-mapped IPv6 address.
    static uint32_t Ipv4ToAddress(uint32_t ipv4, uint16_t port, bool ipv6, sockaddr_storage* address);
    // Host text (null or empty: any address) and port (host order) as an
    // address; false when the text is no address of the mode.
    static bool HostToAddress(const char* host, uint16_t port, bool ipv4Mode, sockaddr_storage* address,
                              uint32_t* length);
    // Name lookup into an address of the wanted family (AF_INET or AF_INET6).
    static bool LookupHost(const char* host, uint16_t port, int family, sockaddr_storage* address,
                           uint32_t* length);

protected:
    // -1 when there is no socket.
    std::atomic<int32_t> descriptor_{-1};
    // 1: host-and-port operations build IPv4 addresses.
    uint8_t ipv4Mode_ = 0;

private:
    static uint32_t ThreadMain(void* self);
    uint32_t ListenLoop();
    uint32_t PollConnect(int32_t descriptor);
    void StorePeer(const sockaddr* address);

    uint8_t peerAddress_[16] = {};
    uint16_t peerPort_ = 0; // network order
    std::string name_;
    std::atomic<uint8_t> unix_{0};
    std::atomic<uint8_t> created_{0};
    std::atomic<uint8_t> connected_{0};
    std::atomic<uint8_t> listening_{0};
    uint32_t socketType_ = TCP_SOCKET_STREAM;
    std::atomic<uint8_t> stopRequest_{0};
    uint32_t flags_ = 0;
    CTcpSocketOwner* owner_;
    OsCriticalSection socketLock_;
    OsThreadId threadId_ = 0;
    OS_USER_THREAD_HANDLE thread_ = nullptr;
    std::atomic<uint32_t> refCount_{1};
    uint32_t closeWaiters_ = 0;
    std::atomic<uint32_t> createGuard_{0};
    uint8_t cancelConnect_ = 0;
    uint8_t connecting_ = 0;
    COsUserLock connectLock_;
};

} // namespace KwKesto
