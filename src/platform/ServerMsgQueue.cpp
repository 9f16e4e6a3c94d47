// The service message queue on a unix stream socket; see the header for
// the socket's place, rights and wire form.
#include "platform/ServerMsgQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"

namespace KwKesto {

namespace {

// A client that sends part of a message and then nothing is dropped after this.
constexpr int partialMessageTimeoutMs = 5000;
constexpr int listenBacklog = 4;

bool unixAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

void put32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The value as 4 bytes little-endian, whole; false when the connection failed.
bool send32(int fd, uint32_t value) {
    uint8_t bytes[4];
    put32(bytes, value);
    size_t sent = 0;
    while (sent < sizeof bytes) {
        const ssize_t n = ::send(fd, bytes + sent, sizeof bytes - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// poll that goes on after a signal with the time that is left (-1: none).
int pollRetry(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = ms > 0 ? static_cast<int>(ms) : 0;
        }
        const int n = ::poll(fds, count, left);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The user (and, where the system tells, the process) of a connected peer.
bool peerCredentials(int fd, uint32_t& uid, int& pid) {
#if defined(SO_PEERCRED)
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    uid = peer.uid;
    pid = peer.pid;
    return true;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(fd, &user, &group) != 0)
        return false;
    uid = user;
    pid = -1;
    return true;
#endif
}

// Whether something accepts connections on the socket at path.
bool socketLive(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return live;
}

class ServerMsgQueueSocket final : public ServerMsgQueue {
public:
    ServerMsgQueueSocket(const std::string& path, uint32_t peerUid) : path_(path), peerUid_(peerUid) {}

    void release() override { delete this; }
    int32_t init(const char* programPath) override;
    int32_t wait(uint32_t* id) override;
    int32_t reply(uint32_t result) override;

private:
    ~ServerMsgQueueSocket() override;
    int32_t fail(const char* what, int error);
    // Accepts one connection; false when it was refused (logged).
    bool acceptOne(int& fd);
    void clientDrop() {
        closeFd(client_);
        received_ = 0;
        replyPending_ = false;
    }

    std::string path_;
    uint32_t peerUid_;
    int listen_ = -1;
    int client_ = -1;
    uint8_t message_[4] = {};
    size_t received_ = 0;
    bool replyPending_ = false;
    // The socket file this object made, removed on release only while it is still there.
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
};

ServerMsgQueueSocket::~ServerMsgQueueSocket() {
    closeFd(client_);
    if (listen_ >= 0) {
        struct stat st{};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_)
            ::unlink(path_.c_str());
        closeFd(listen_);
    }
}

int32_t ServerMsgQueueSocket::fail(const char* what, int error) {
    Log::print(logError, "Service message queue '%s': %s (%s)", path_.c_str(), what, std::strerror(error));
    return serverMsgFail;
}

int32_t ServerMsgQueueSocket::init(const char* programPath) {
    if (!programPath)
        return serverMsgInvalidArgument;
    if (listen_ >= 0)
        return serverMsgFail;
    sockaddr_un address;
    if (!unixAddress(path_, &address)) {
        Log::print(logError, "Service message queue '%s': not a usable socket path", path_.c_str());
        return serverMsgInvalidArgument;
    }

    // The folder: this user's alone.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("can not create the socket's folder", errno);
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0)
        return fail("can not inspect the socket's folder", errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        Log::print(logError,
                   "Service message queue '%s': the folder '%s' must be a folder of this user closed to others "
                   "(mode 0700)",
                   path_.c_str(), folder.c_str());
        return serverMsgFail;
    }

    // A socket left by an earlier run is replaced; a running service's or any other file is not.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Log::print(logError, "Service message queue '%s': the path exists and is not a socket", path_.c_str());
            return serverMsgFail;
        }
        if (socketLive(address)) {
            Log::print(logError, "Service message queue '%s': another service is serving it", path_.c_str());
            return serverMsgFail;
        }
        if (::unlink(path_.c_str()) != 0)
            return fail("can not remove the old socket", errno);
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("can not create the socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("can not bind the socket", error);
    }
    if (::chmod(path_.c_str(), 0600) != 0 || ::lstat(path_.c_str(), &st) != 0 ||
        ::listen(fd, listenBacklog) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        ::close(fd);
        return fail("can not open the socket", error);
    }
    socketDev_ = st.st_dev;
    socketIno_ = st.st_ino;
    listen_ = fd;
    if (Log::categoryTest(logDebugController))
        Log::print(logDebugController, "Service message queue '%s' open for '%s'", path_.c_str(), programPath);
    return serverMsgOk;
}

bool ServerMsgQueueSocket::acceptOne(int& fd) {
    fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory: the connection stays queued; try again shortly.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            ::usleep(100000);
        return false;
    }
    uint32_t uid = 0;
    int pid = -1;
    if (!peerCredentials(fd, uid, pid) || uid != peerUid_) {
        Log::print(logWarning, "Service message queue '%s': connection of user %d (process %d) refused",
                   path_.c_str(), static_cast<int>(uid), pid);
        closeFd(fd);
        return false;
    }
    return true;
}

int32_t ServerMsgQueueSocket::wait(uint32_t* id) {
    if (!id)
        return serverMsgInvalidArgument;
    if (listen_ < 0)
        return serverMsgFail;
    // A message left unanswered is not answered any more.
    replyPending_ = false;
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}};
        const nfds_t count = client_ >= 0 ? 2 : 1;
        const int n = pollRetry(fds, count, received_ > 0 ? partialMessageTimeoutMs : -1);
        if (n < 0)
            return fail("waiting failed", errno);
        if (n == 0) { // a message cut off
            Log::print(logWarning, "Service message queue '%s': incomplete message, connection closed",
                       path_.c_str());
            clientDrop();
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return fail("the socket failed", EIO);
        // The client first: one that has gone frees the place for a new one.
        if (count == 2 && fds[1].revents != 0) {
            const ssize_t got = ::recv(client_, message_ + received_, sizeof message_ - received_, 0);
            if (got <= 0) {
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                clientDrop();
                continue;
            }
            received_ += static_cast<size_t>(got);
            if (received_ == sizeof message_) {
                received_ = 0;
                replyPending_ = true;
                *id = get32(message_);
                return serverMsgOk;
            }
        }
        if (fds[0].revents & POLLIN) {
            int fd = -1;
            if (acceptOne(fd)) {
                if (client_ < 0) {
                    client_ = fd;
                } else {
                    Log::print(logWarning, "Service message queue '%s': one client at a time, connection closed",
                               path_.c_str());
                    ::close(fd);
                }
            }
        }
    }
}

int32_t ServerMsgQueueSocket::reply(uint32_t result) {
    if (!replyPending_ || client_ < 0)
        return serverMsgFail;
    replyPending_ = false;
    if (!send32(client_, result)) {
        clientDrop();
        return serverMsgFail;
    }
    return serverMsgOk;
}

} // namespace

std::string serverMsgQueuePath() {
    const char* value = std::getenv(serverMsgQueueEnvironment);
    return value && *value ? value : serverMsgQueueDefaultPath;
}

ServerMsgQueue* serverMsgQueueSocketCreate(const std::string& path, uint32_t peerUid) {
    return new ServerMsgQueueSocket(path, peerUid);
}

int32_t CreateKwServerMsgQueue(ServerMsgQueue** queue) {
    if (!queue)
        return serverMsgInvalidArgument;
    *queue = serverMsgQueueSocketCreate(serverMsgQueuePath(), ::geteuid());
    return serverMsgOk;
}

ServerMsgClient::~ServerMsgClient() { close(); }

void ServerMsgClient::close() { closeFd(fd_); }

int ServerMsgClient::connect(const std::string& path) {
    close();
    sockaddr_un address;
    if (!unixAddress(path, &address))
        return ENAMETOOLONG;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return errno;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close();
        return error;
    }
    return 0;
}

int ServerMsgClient::send(uint32_t id, int32_t* result, int timeoutMs) {
    if (fd_ < 0)
        return -1;
    if (!send32(fd_, id))
        return -1;
    uint8_t bytes[4];
    size_t done = 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    done = 0;
    while (done < sizeof bytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        const int n = pollRetry(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        const ssize_t got = ::recv(fd_, bytes + done, sizeof bytes - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        done += static_cast<size_t>(got);
    }
    if (result)
        *result = static_cast<int32_t>(get32(bytes));
    return 1;
}

} // namespace KwKesto
