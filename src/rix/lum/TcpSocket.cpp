// The socket object. The socket lock guards creation, sending, closing and
// the thread handle; the connect lock guards the cancel request of a running
// connect. The socket's thread closes the descriptor itself on its way out,
// so a descriptor number is never reused under a thread still reading it.
#include "rix/lum/TcpSocket.h"

#include "platform/OsErrno.h"
#include "platform/OsHandle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace KwKesto {

namespace {

constexpr uint32_t RECEIVE_BUFFER_SIZE = 65535;
// Bounds how long a cancelled connect or a stopped listener goes unnoticed, as both are checked
// between polls.
constexpr int POLL_STEP_MS = 50;
constexpr int LISTEN_BACKLOG = 128;
constexpr int32_t RECEIVE_THREAD_PRIORITY = 2;
constexpr int32_t LISTEN_THREAD_PRIORITY = 0;

// The answer of a failed call: the mapped errno.
uint32_t lastError() {
    // Must run directly after the failed call, because a later call such as close can overwrite
    // errno.
    return TcpSocketMapError(errno);
}

// A null path gives an address with an empty path, which Create leaves unbound. A path that is too
// long is refused, not cut.
bool unixAddress(const char* path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (!path)
        return true;
    size_t length = std::strlen(path);
    if (length > TCP_SOCKET_UNIX_PATH_MAX)
        return false;
    std::memcpy(address->sun_path, path, length);
    return true;
}

void setBlocking(int descriptor, bool blocking) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags >= 0)
        fcntl(descriptor, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

uint32_t setIntOption(int descriptor, int level, int option, int value) {
    return setsockopt(descriptor, level, option, &value, sizeof(value)) == 0 ? 0 : lastError();
}

// With lingering off, close returns at once while the system still tries to deliver data already
// queued.
uint32_t lingerOff(int descriptor) {
    linger off{};
    return setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &off, sizeof(off)) == 0 ? 0 : lastError();
}

// Waits up to one poll step for events; the poll result.
int pollStep(int descriptor, short events, short* revents) {
    pollfd entry{descriptor, events, 0};
    int rc = poll(&entry, 1, POLL_STEP_MS);
    *revents = entry.revents;
    return rc;
}

} // namespace

// Converts the host's errno to BSD numbering first, so results do not depend on the host's own
// numbers. Only the listed ranges keep their number: 61 gives TCP_SOCKET_ERR_BASE + 61, while 62
// gives the bare base. A connect in progress has its own fixed answer.
uint32_t TcpSocketMapError(int hostErrno) {
    uint32_t bsd = osBsdErrno(hostErrno);
    if (bsd == BSD_EINPROGRESS)
        return 10035;
    if ((bsd >= 37 && bsd <= 61) || bsd == 64 || bsd == 65)
        return TCP_SOCKET_ERR_BASE + bsd;
    return TCP_SOCKET_ERR_BASE;
}

COsUserLock::COsUserLock() {
    OsUserInitializeCriticalSection(&section_);
}

COsUserLock::~COsUserLock() {
    OsUserDeleteCriticalSection(&section_);
}

void COsUserLock::Lock() {
    OsUserEnterCriticalSection(&section_);
}

void COsUserLock::Unlock() {
    OsUserLeaveCriticalSection(&section_);
}

// A null name is stored as empty, which makes GetRemoteText fall back to the peer address. The
// owner may be null; OnAccept then does nothing.
CTcpSocket::CTcpSocket(CTcpSocketOwner* owner, const char* name) : name_(name ? name : ""), owner_(owner) {
    OsUserInitializeCriticalSection(&socketLock_);
}

CTcpSocket::~CTcpSocket() {
    // Qualified because the derived part is already destroyed here. A derived class whose thread
    // still calls its overrides has to close in its own destructor.
    CTcpSocket::Close();
    // Close does not join when it runs on the socket's own thread, so the handle can still be held
    // here.
    if (thread_)
        OsUserCloseThread(thread_);
    OsUserDeleteCriticalSection(&socketLock_);
}

void CTcpSocket::AddRef() {
    refCount_.fetch_add(1);
}

void CTcpSocket::Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The caller must not touch the object afterwards.
    if (refCount_.fetch_sub(1) == 1)
        delete this;
}

void CTcpSocket::LockSocket() {
    OsUserEnterCriticalSection(&socketLock_);
}

void CTcpSocket::UnlockSocket() {
    OsUserLeaveCriticalSection(&socketLock_);
}

bool CTcpSocket::IsIpv4Mapped(const in6_addr& address) {
    return IN6_IS_ADDR_V4MAPPED(&address);
}

// Takes ipv4 in network order but port in host order, and returns the length to hand to bind or
// connect. For an IPv6 socket it builds the IPv4-mapped form: ten zero bytes, two 0xFF bytes, then
// the four IPv4 bytes at 12 to 15.
uint32_t CTcpSocket::Ipv4ToAddress(uint32_t ipv4, uint16_t port, bool ipv6, sockaddr_storage* address) {
    std::memset(address, 0, sizeof(*address));
    if (!ipv6) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = ipv4;
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr.s6_addr[10] = 0xFF;
    in6->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&in6->sin6_addr.s6_addr[12], &ipv4, 4);
    return sizeof(sockaddr_in6);
}

// Reads numeric addresses only and does no name lookup. A null or empty host means any local
// address. In IPv4 mode IPv6 text is refused; otherwise IPv4 text is tried first and stored in
// mapped form, so one IPv6 socket serves both.
bool CTcpSocket::HostToAddress(const char* host, uint16_t port, bool ipv4Mode, sockaddr_storage* address,
                               uint32_t* length) {
    bool any = !host || !*host;
    in_addr ipv4{};
    if (ipv4Mode) {
        if (!any && inet_pton(AF_INET, host, &ipv4) != 1)
            return false;
        *length = Ipv4ToAddress(any ? htonl(INADDR_ANY) : ipv4.s_addr, port, false, address);
        return true;
    }
    if (!any && inet_pton(AF_INET, host, &ipv4) == 1) {
        *length = Ipv4ToAddress(ipv4.s_addr, port, true, address);
        return true;
    }
    // The zeroed address is already the IPv6 any address, so an absent host needs no further step.
    std::memset(address, 0, sizeof(*address));
    auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (!any && inet_pton(AF_INET6, host, &in6->sin6_addr) != 1)
        return false;
    *length = sizeof(sockaddr_in6);
    return true;
}

// Asks for both families and filters here. An IPv4 socket takes the first IPv4 result; an IPv6
// socket can also use IPv4 results in mapped form. When nothing fits, address and length stay as
// they were.
bool CTcpSocket::LookupHost(const char* host, uint16_t port, int family, sockaddr_storage* address,
                            uint32_t* length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0)
        return false;
    bool found = false;
    for (addrinfo* entry = results; entry; entry = entry->ai_next) {
        if (family == AF_INET && entry->ai_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
            *length = Ipv4ToAddress(in->sin_addr.s_addr, port, false, address);
            found = true;
            break;
        }
        if (family == AF_INET6 && entry->ai_family == AF_INET) {
            // The last IPv6 or IPv4 result counts.
            auto* in = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
            *length = Ipv4ToAddress(in->sin_addr.s_addr, port, true, address);
            found = true;
        } else if (family == AF_INET6 && entry->ai_family == AF_INET6) {
            std::memset(address, 0, sizeof(*address));
            std::memcpy(address, entry->ai_addr, sizeof(sockaddr_in6));
            // The lookup was given no service, so its results carry no port and the caller's is
            // written in.
            reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
            *length = sizeof(sockaddr_in6);
            found = true;
        }
    }
    freeaddrinfo(results);
    return found;
}

// ipv4Mode_ decides the address family and with it the kind of socket that Create opens. Port 0
// lets the system choose a free port in bind.
uint32_t CTcpSocket::CreateTcp(uint16_t port, const char* host, uint32_t socketType, bool reuse) {
    sockaddr_storage address;
    uint32_t length = 0;
    if (!HostToAddress(host, port, ipv4Mode_ != 0, &address, &length))
        return TcpSocketMapError(EINVAL);
    return Create(reinterpret_cast<const sockaddr*>(&address), length, socketType, reuse);
}

// Answers 0 without doing anything when the socket already exists. A failure in socket or bind
// leaves the object unchanged, with no descriptor kept.
uint32_t CTcpSocket::Create(const sockaddr* address, uint32_t length, uint32_t socketType, bool reuse) {
    // The first caller sees 0 and goes on. A second one arriving meanwhile sees 1, takes its count
    // back and is refused instead of waiting.
    if (createGuard_.fetch_add(1) != 0) {
        createGuard_.fetch_sub(1);
        return TCP_SOCKET_REFUSED;
    }
    struct GuardRelease {
        std::atomic<uint32_t>& guard;
        // Drops the count on every return path below, so an early error does not block later
        // calls.
        ~GuardRelease() { guard.fetch_sub(1); }
    } guardRelease{createGuard_};

    OsCriticalSectionLock lock(socketLock_);
    if (created_.load())
        return 0;
    // A thread that ended by itself leaves its handle behind, and Close joins and releases it. On
    // that very thread this is refused, since it cannot join itself.
    if (thread_) {
        if (OsUserIsCurrentThread(threadId_))
            return TCP_SOCKET_REFUSED;
        // Close waits for the thread, which needs this lock on its way out, so holding it here
        // would block both. Because the lock was open meanwhile, created_ is read again
        // afterwards.
        UnlockSocket();
        Close();
        LockSocket();
        if (created_.load())
            return 0;
    }

    int family = address->sa_family;
    int type = socketType == TCP_SOCKET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM;
    int protocol = family == AF_UNIX ? 0 : (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    int descriptor = socket(family, type | SOCK_CLOEXEC, protocol);
    if (descriptor < 0)
        return lastError();

    uint32_t result = 0;
    if (family != AF_UNIX) {
        if (reuse)
            setIntOption(descriptor, SOL_SOCKET, SO_REUSEADDR, 1);
        // Lets the IPv6 socket carry IPv4 traffic too, which the mapped addresses built by
        // Ipv4ToAddress depend on.
        if (family == AF_INET6)
            setIntOption(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        if (bind(descriptor, address, length) != 0) {
            // Taken before close, which may change errno.
            result = lastError();
            close(descriptor);
            return result;
        }
        if (type == SOCK_STREAM) {
            // Each option is set only if the one before succeeded, so result keeps the first
            // error.
            result = lingerOff(descriptor);
            if (result == 0)
                result = setIntOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1);
            if (result == 0)
                result = setIntOption(descriptor, IPPROTO_TCP, TCP_NODELAY, 1);
        }
    } else if (reinterpret_cast<const sockaddr_un*>(address)->sun_path[0] != '\0') {
        // Reached only with a path. A client socket made by CreateUnix(nullptr) has none and stays
        // unbound.
        if (bind(descriptor, address, length) != 0) {
            result = lastError();
            close(descriptor);
            return result;
        }
    }
    // No SIGPIPE on a broken connection: every send passes MSG_NOSIGNAL.
    unix_.store(family == AF_UNIX ? 1 : 0);
    socketType_ = type == SOCK_DGRAM ? TCP_SOCKET_DATAGRAM : TCP_SOCKET_STREAM;
    // Stored before created_, so whoever sees created_ set also finds the descriptor and the type
    // in place.
    descriptor_.store(descriptor);
    created_.store(1);
    return result;
}

uint32_t CTcpSocket::CreateUnix(const char* path) {
    sockaddr_un address;
    if (!unixAddress(path, &address))
        return TcpSocketMapError(ENAMETOOLONG);
    return Create(reinterpret_cast<const sockaddr*>(&address), sizeof(address), TCP_SOCKET_STREAM, false);
}

uint32_t CTcpSocket::ConnectUnix(const char* path) {
    sockaddr_un address;
    // Null is tested here because unixAddress accepts it as the empty path, which is no target to
    // connect to.
    if (!path || !unixAddress(path, &address))
        return TcpSocketMapError(ENAMETOOLONG);
    return Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

uint8_t CTcpSocket::IsUnixSocket() {
    return unix_.load();
}

// A null or unknown host does not fail here: the connect goes to the zero address with the given
// port, in the form that fits the socket's family. The lookup blocks and cannot be cancelled, as
// connecting_ is set only later in Connect.
uint32_t CTcpSocket::ConnectHost(const char* host, uint16_t port) {
    sockaddr_storage address;
    uint32_t length = 0;
    bool ipv4 = ipv4Mode_ != 0;
    if (!host || !LookupHost(host, port, ipv4 ? AF_INET : AF_INET6, &address, &length))
        length = Ipv4ToAddress(0, port, !ipv4, &address);
    return Connect(reinterpret_cast<const sockaddr*>(&address), length);
}

// Called with the socket lock held. Both families end up in 16 bytes, IPv4 in mapped form, and the
// port stays in network order. A Unix address leaves the stored peer as it was.
void CTcpSocket::StorePeer(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memset(peerAddress_, 0, 10);
        peerAddress_[10] = 0xFF;
        peerAddress_[11] = 0xFF;
        std::memcpy(&peerAddress_[12], &in->sin_addr, 4);
        peerPort_ = in->sin_port;
    } else if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(peerAddress_, &in6->sin6_addr, 16);
        peerPort_ = in6->sin6_port;
    }
}

// The way out when non-blocking mode cannot be set. CancelConnect has no effect on it.
uint32_t CTcpSocket::ConnectBlocking(const sockaddr* address, uint32_t length) {
    return connect(descriptor_.load(), address, length) == 0 ? 0 : lastError();
}

// Polls a connect in progress until it completes, fails or is cancelled.
uint32_t CTcpSocket::PollConnect(int32_t descriptor) {
    for (;;) {
        short events = 0;
        int rc = pollStep(descriptor, POLLOUT, &events);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (rc == 0) {
            // The cancel request is looked at only after a step without events, so it takes effect
            // within about one poll step.
            connectLock_.Lock();
            bool cancel = cancelConnect_ != 0;
            connectLock_.Unlock();
            if (cancel)
                return TCP_SOCKET_ERR_CONNECT_CANCELLED;
            continue;
        }
        // Tested before POLLOUT, because a failed connect reports the socket as writable too.
        if (events & (POLLERR | POLLHUP)) {
            int pending = 0;
            socklen_t size = sizeof(pending);
            // SO_ERROR holds the real outcome of the connect. If it cannot be read or shows none,
            // the general failure code is returned.
            if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending == 0)
                return TCP_SOCKET_ERR_CONNECT_FAILED;
            return TcpSocketMapError(pending);
        }
        if (events & POLLOUT)
            return 0;
        // Neither an error nor writable, as poll reports for a descriptor that is not open.
        // Connect treats every non-zero value as failure.
        return 1;
    }
}

// Polls without the socket lock, so that Close can get in and cancel. The lock is taken again only
// to mark the connection and start the receive thread; data may therefore reach OnReceive before
// this call returns.
uint32_t CTcpSocket::Connect(const sockaddr* address, uint32_t length) {
    LockSocket();
    StorePeer(address);
    UnlockSocket();
    int32_t descriptor = descriptor_.load();
    // Without a descriptor flags stays -1, and the blocking connect then reports the error.
    int flags = descriptor >= 0 ? fcntl(descriptor, F_GETFL, 0) : -1;
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        return ConnectBlocking(address, length);

    int rc = connect(descriptor, address, length);
    // Saved at once because setBlocking makes calls that can overwrite errno.
    int connectErrno = errno;
    // Restores blocking mode for the later send and recv calls. The connect already under way goes
    // on regardless.
    setBlocking(descriptor, true);
    if (rc != 0 && connectErrno != EINPROGRESS)
        return TcpSocketMapError(connectErrno);

    connectLock_.Lock();
    connecting_ = 1;
    connectLock_.Unlock();
    uint32_t result = PollConnect(descriptor);
    connectLock_.Lock();
    // Cleared so that a request meant for this connect does not end the next one.
    cancelConnect_ = 0;
    connecting_ = 0;
    connectLock_.Unlock();
    if (result != 0)
        return result;

    OsCriticalSectionLock lock(socketLock_);
    // A Close while the connect ran leaves nothing to receive on.
    if (!created_.load() || descriptor_.load() != descriptor)
        return TCP_SOCKET_ERR_CONNECT_CANCELLED;
    // Set before the thread starts, since ThreadMain enters the receive loop only if it finds this
    // flag.
    connected_.store(1);
    stopRequest_.store(0);
    return StartThread(RECEIVE_THREAD_PRIORITY);
}

uint32_t CTcpSocket::CancelConnect() {
    connectLock_.Lock();
    // A request made while no connect is being polled is dropped, so it cannot hit a later one.
    if (connecting_)
        cancelConnect_ = 1;
    connectLock_.Unlock();
    return 0;
}

// Switching lingering off is handled here; there the value must be non-zero, and a value shorter
// than four bytes is copied into a zeroed integer. Other options and levels go to setsockopt with
// their numbers unchanged.
uint32_t CTcpSocket::SetOption(uint32_t option, const void* value, uint32_t length, uint32_t level) {
    int32_t descriptor = descriptor_.load();
    if (option == TCP_SOCKET_OPT_DONT_LINGER && level == TCP_SOCKET_LEVEL_SOCKET) {
        int32_t on = 0;
        if (value && length > 0)
            std::memcpy(&on, value, length < sizeof(on) ? length : sizeof(on));
        if (on == 0)
            return TcpSocketMapError(EINVAL);
        return lingerOff(descriptor);
    }
    return setsockopt(descriptor, static_cast<int>(level), static_cast<int>(option), value, length) == 0
               ? 0
               : lastError();
}

// May be called repeatedly and from any thread. Without a thread, or on the socket's own, it
// closes the descriptor itself. Otherwise it only makes the thread stop and waits, and the
// thread's own Close releases the descriptor. A caller on another thread must not hold the socket
// lock, or that wait would never end.
uint32_t CTcpSocket::Close() {
    uint32_t result = 0;
    OS_USER_THREAD_HANDLE waitFor = nullptr;
    LockSocket();
    // A connect still polling gives up.
    connectLock_.Lock();
    if (connecting_)
        cancelConnect_ = 1;
    connectLock_.Unlock();
    bool onThread = thread_ && OsUserIsCurrentThread(threadId_);
    if (created_.load()) {
        // Cleared first, so that of several Close calls only one shuts down and calls OnClose. A
        // listener needs no shutdown: Accept notices the cleared flag after its poll step. For
        // other sockets the shutdown wakes a blocked recv.
        created_.store(0);
        if (listening_.load())
            listening_.store(0);
        else if (shutdown(descriptor_.load(), SHUT_RDWR) != 0)
            result = lastError();
        // Runs with the socket lock held, so an override must not wait for another thread that
        // needs this lock.
        OnClose(result);
    }
    connected_.store(0);
    if (!thread_ || onThread) {
        // The exchange hands the number to one caller only, so it is not closed twice.
        int32_t descriptor = descriptor_.exchange(-1);
        if (descriptor >= 0 && close(descriptor) != 0 && result == 0)
            result = lastError();
    } else {
        // Counts the callers about to join. With two of them, the first to return brings the count
        // to 1 and leaves the handle, and the second reaches 0 and releases it. Meanwhile
        // StartThread refuses to replace the thread.
        ++closeWaiters_;
        waitFor = thread_;
    }
    UnlockSocket();

    if (waitFor) {
        OsUserJoinThread(waitFor, OS_INFINITE);
        OsCriticalSectionLock lock(socketLock_);
        if (--closeWaiters_ == 0 && thread_ == waitFor) {
            OsUserCloseThread(thread_);
            thread_ = nullptr;
            threadId_ = 0;
        }
    }
    return result;
}

// Takes no lock, so it gets through while a blocked Send holds it and makes that send fail. The
// descriptor stays open until Close.
uint32_t CTcpSocket::Shutdown(int how) {
    connected_.store(0);
    return shutdown(descriptor_.load(), how) == 0 ? 0 : lastError();
}

// Waits in poll steps so that a cleared listening_ ends it. The address is optional; if given with
// a length, that length is the buffer size on entry and the real size on return. The target gets
// the connection but no receive thread, so StartReceive has to follow.
uint32_t CTcpSocket::Accept(CTcpSocket* target, sockaddr* address, uint32_t* length) {
    if (!target || !listening_.load())
        return TCP_SOCKET_ERR_NOT_LISTENING;
    sockaddr_storage own;
    socklen_t size = sizeof(own);
    if (address && length)
        size = *length;
    else
        address = reinterpret_cast<sockaddr*>(&own);
    while (listening_.load()) {
        short events = 0;
        int rc = pollStep(descriptor_.load(), POLLIN, &events);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (rc == 0)
            continue;
        int accepted = accept4(descriptor_.load(), address, &size, SOCK_CLOEXEC);
        if (accepted < 0)
            return lastError();
        if (length)
            *length = size;
        target->Attach(accepted);
        return 0;
    }
    return TCP_SOCKET_ERR_NOT_LISTENING;
}

// Returns once the thread is started. The listen call itself is made on that thread, so its
// failure does not show in this result. listening_ is set first because ThreadMain chooses its
// loop by it.
uint32_t CTcpSocket::Listen() {
    OsCriticalSectionLock lock(socketLock_);
    listening_.store(1);
    return StartThread(LISTEN_THREAD_PRIORITY);
}

uint32_t CTcpSocket::ListenLoop() {
    uint32_t result = 0;
    if (listen(descriptor_.load(), LISTEN_BACKLOG) == 0) {
        while (listening_.load())
            OnAccept(0);
    } else {
        result = lastError();
    }
    // Runs on the socket's own thread and therefore closes the descriptor directly.
    Close();
    return result;
}

// The lock is held for the whole call, so Close cannot take the descriptor away meanwhile, but it
// also has to wait while a send blocks. The result may be less than count; the caller then sends
// the rest.
uint32_t CTcpSocket::Send(const void* bytes, uint32_t count) {
    OsCriticalSectionLock lock(socketLock_);
    if (!created_.load()) {
        errno = ENOTSOCK;
        return TCP_SOCKET_REFUSED;
    }
    ssize_t sent = send(descriptor_.load(), bytes, count, MSG_NOSIGNAL);
    return sent < 0 ? TCP_SOCKET_REFUSED : static_cast<uint32_t>(sent);
}

// Needed after Accept or Attach, since Connect starts the thread itself. A thread that is still
// running counts as success and no second one is made.
uint32_t CTcpSocket::StartReceive() {
    if (!connected_.load())
        return TCP_SOCKET_ERR_NOT_CONNECTED;
    OsCriticalSectionLock lock(socketLock_);
    if (thread_ && !thread_->IsSignalled())
        return 0;
    return StartThread(RECEIVE_THREAD_PRIORITY);
}

// Called with the socket lock held. An ended thread's handle is released first.
uint32_t CTcpSocket::StartThread(int32_t priority) {
    if (thread_) {
        // A handle that a Close is still joining must not be released under it.
        if (closeWaiters_ != 0 || !thread_->IsSignalled())
            return TCP_SOCKET_REFUSED;
        OsUserCloseThread(thread_);
        thread_ = nullptr;
        threadId_ = 0;
    }
    OS_USER_THREAD_HANDLE handle = nullptr;
    OsThreadId id = 0;
    // Created suspended, so that thread_ and threadId_ are stored before the thread runs.
    // Otherwise an early Close on the new thread would not recognise itself and would try to join
    // itself.
    uint32_t rc = OsUserCreateThreadEx(0, ThreadMain, this, priority, &handle, &id, 1);
    if (rc != 0)
        return rc;
    thread_ = handle;
    threadId_ = id;
    OsUserResumeThread(handle);
    return 0;
}

uint32_t CTcpSocket::ThreadMain(void* self) {
    auto* socket = static_cast<CTcpSocket*>(self);
    if (socket->descriptor_.load() < 0)
        return 0xFFFFFFFF;
    if (socket->listening_.load())
        socket->ListenLoop();
    else if (socket->connected_.load())
        socket->ReceiveLoop();
    return 0;
}

// Passes the open descriptor to the caller, who must close it. There is no shutdown and no
// OnClose, and a later Close finds nothing to close.
int32_t CTcpSocket::Detach() {
    OsCriticalSectionLock lock(socketLock_);
    created_.store(0);
    connected_.store(0);
    listening_.store(0);
    return descriptor_.exchange(-1);
}

// Asks the system for the current peer, unlike GetRemoteText, which uses the stored one. Returns 0
// with empty text when there is no peer; a Unix peer returns 1, also with empty text.
uint32_t CTcpSocket::GetPeerAddressText(std::string& text, uint32_t, sockaddr_storage* address) {
    sockaddr_storage own;
    if (!address)
        address = &own;
    socklen_t size = sizeof(*address);
    text.clear();
    if (getpeername(descriptor_.load(), reinterpret_cast<sockaddr*>(address), &size) != 0)
        return 0;
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address->ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(address)->sin_addr, buffer, sizeof(buffer));
    } else if (address->ss_family == AF_INET6) {
        const in6_addr& in6 = reinterpret_cast<sockaddr_in6*>(address)->sin6_addr;
        // A mapped address is shown as plain IPv4 from its last four bytes, so the text is the
        // same for both kinds of socket.
        if (IsIpv4Mapped(in6))
            std::snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d", in6.s6_addr[12], in6.s6_addr[13], in6.s6_addr[14],
                          in6.s6_addr[15]);
        else
            inet_ntop(AF_INET6, &in6, buffer, sizeof(buffer));
    }
    text = buffer;
    return 1;
}

uint32_t CTcpSocket::IsPeerConnected() {
    int32_t descriptor = descriptor_.load();
    sockaddr_storage address;
    socklen_t size = sizeof(address);
    return descriptor >= 0 && getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? 1 : 0;
}

// The length is the size of the buffer on entry and of the address on return; it is unchanged on
// failure.
uint32_t CTcpSocket::GetLocalAddress(sockaddr* address, uint32_t* length) {
    socklen_t size = *length;
    if (getsockname(descriptor_.load(), address, &size) != 0)
        return lastError();
    *length = size;
    return 0;
}

// The name given at construction wins. The fallback is the peer stored by Connect or Attach, so it
// still works after the connection has ended. A Unix socket without a name gives 0.
uint32_t CTcpSocket::GetRemoteText(std::string& text) {
    text = name_;
    if (text.empty() && !unix_.load()) {
        OsCriticalSectionLock lock(socketLock_);
        in6_addr address;
        std::memcpy(&address, peerAddress_, 16);
        char buffer[INET6_ADDRSTRLEN] = {};
        if (IsIpv4Mapped(address))
            inet_ntop(AF_INET, &address.s6_addr[12], buffer, sizeof(buffer));
        else
            inet_ntop(AF_INET6, &address, buffer, sizeof(buffer));
        text = buffer;
    }
    return text.empty() ? 0 : 1;
}

// Takes over a connected descriptor, which Close will release from now on. The old connection is
// closed before the lock is taken, because that may wait for the old thread.
void CTcpSocket::Attach(int32_t descriptor) {
    Close();
    OsCriticalSectionLock lock(socketLock_);
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        StorePeer(reinterpret_cast<sockaddr*>(&address));
    // Stays at stream if the system does not tell the type.
    int type = SOCK_STREAM;
    socklen_t typeSize = sizeof(type);
    getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeSize);
    socketType_ = type == SOCK_DGRAM ? TCP_SOCKET_DATAGRAM : TCP_SOCKET_STREAM;
    unix_.store(address.ss_family == AF_UNIX ? 1 : 0);
    descriptor_.store(descriptor);
    created_.store(1);
    connected_.store(1);
}

void CTcpSocket::OnAccept(uint32_t error) {
    if (!owner_)
        return;
    if (error == 0) {
        owner_->OnSocketAccept(this);
        return;
    }
    char text[100];
    std::snprintf(text, sizeof(text), "CTcpSocket::OnAccept(); Error: %d\n", static_cast<int>(error));
    owner_->SocketLog(1, 53, text, 0, 0);
}

void CTcpSocket::OnReceive(uint32_t, const uint8_t*, uint32_t) {}

void CTcpSocket::OnReceiveFrom(uint32_t, const uint8_t*, uint32_t, const sockaddr*, uint32_t) {}

void CTcpSocket::OnClose(uint32_t) {}

void CTcpSocket::RequestStop() {
    stopRequest_.store(1);
}

uint8_t CTcpSocket::IsListening() {
    return listening_.load();
}

uint8_t CTcpSocket::IsConnected() {
    return connected_.load();
}

uint32_t CTcpSocket::Reserved() {
    return 0;
}

uint32_t CTcpSocket::GetFlags() {
    return flags_;
}

void CTcpSocket::SetFlags(uint32_t flags) {
    flags_ = flags;
}

void CTcpSocket::AddFlags(uint32_t flags) {
    flags_ |= flags;
}

void CTcpSocket::RemoveFlags(uint32_t flags) {
    flags_ &= ~flags;
}

uint8_t CTcpSocket::HasFlag0() {
    return (flags_ & 1) != 0 ? 1 : 0;
}

// Runs on the socket's thread until connected_ is cleared, the peer ends the connection or an
// error stops it. An orderly end does not reach OnReceive; a derived class learns of it from Close
// and OnClose.
uint32_t CTcpSocket::ReceiveLoop() {
    if (descriptor_.load() < 0)
        return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[RECEIVE_BUFFER_SIZE]);
    if (!buffer) {
        Close();
        return TCP_SOCKET_ERR_NO_MEMORY;
    }
    uint32_t result = 0;
    while (connected_.load()) {
        sockaddr_storage from{};
        socklen_t fromSize = sizeof(from);
        ssize_t received;
        if (socketType_ == TCP_SOCKET_DATAGRAM)
            received = recvfrom(descriptor_.load(), buffer.get(), RECEIVE_BUFFER_SIZE, 0,
                                reinterpret_cast<sockaddr*>(&from), &fromSize);
        else
            received = recv(descriptor_.load(), buffer.get(), RECEIVE_BUFFER_SIZE, 0);
        if (received == 0) {
            connected_.store(0);
            break;
        }
        uint32_t error = 0;
        uint32_t count = static_cast<uint32_t>(received);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            // The cast above turned -1 into a huge count, so handlers are given 0 together with
            // the error.
            count = 0;
        }
        if (socketType_ == TCP_SOCKET_DATAGRAM) {
            OnReceiveFrom(error, buffer.get(), count, reinterpret_cast<sockaddr*>(&from), fromSize);
            // The handler has seen the reset, but a datagram socket goes on receiving, so the
            // error is dropped before the check below.
            if (error == TcpSocketMapError(ECONNRESET))
                error = 0;
        } else {
            // The same buffer is filled again by the next receive, so an override has to copy what
            // it wants to keep.
            OnReceive(error, buffer.get(), count);
        }
        // A message that is too long is reported to the handler but does not end the loop.
        if (error != 0 && error != TcpSocketMapError(EMSGSIZE)) {
            result = error;
            break;
        }
    }
    buffer.reset();
    Close();
    return result;
}

} // namespace KwKesto
