// The service message queue on a unix stream socket; see the header for
// the socket's place, rights and wire form.
#include "platform/ServerMsgQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Log.h"

namespace KwKesto {

namespace {

using Clock = std::chrono::steady_clock;

// A client that sends part of a message and then nothing is dropped after this.
constexpr int partialMessageTimeoutMs = 5000;
// A client that does not take an answer within this time is dropped.
constexpr int replyTimeoutMs = 5000;
// With every place taken and another client connecting, the client idle
// longest is dropped once it has been idle this long.
constexpr int idleTimeoutMs = 3000;
constexpr size_t clientsMax = 8;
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

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Milliseconds from now to the deadline, at least 0 and at most an int.
int msUntil(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// poll that goes on after a signal with the time that is left (-1: none).
int pollRetry(pollfd* fds, nfds_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int n = ::poll(fds, count, timeoutMs < 0 ? -1 : msUntil(deadline));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The value as 4 bytes little-endian, whole, within timeoutMs even when
// the peer does not read; false when the connection failed or the time ran out.
bool send32(int fd, uint32_t value, int timeoutMs) {
    uint8_t bytes[4];
    put32(bytes, value);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < sizeof bytes) {
        const ssize_t n = ::send(fd, bytes + sent, sizeof bytes - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (pollRetry(&p, 1, msUntil(deadline)) <= 0)
            return false;
    }
    return true;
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
    struct Client {
        int fd = -1;
        uint8_t message[4] = {};
        size_t received = 0;
        // The first byte of the message being received.
        Clock::time_point messageSince;
        // The connection, the last byte received or the last answer taken.
        Clock::time_point active;
    };

    ~ServerMsgQueueSocket() override;
    int32_t fail(const char* what, int error);
    // The reason init or wait failed: logged, and kept for failure().
    int32_t refuse(int32_t code, const std::string& reason);
    // Accepts one connection; false when it was refused (logged).
    bool acceptOne(int& fd);
    // Closes the connection of clients_[index], logging why when why is set.
    void clientDrop(size_t index, const char* why);
    // Reads what clients_[index] sent; true when a whole message is there.
    bool clientRead(size_t index, uint32_t* id);
    // The client idle longest; with every place taken, when it may be
    // dropped for a connecting one (else a time long past).
    size_t idlest() const;
    Clock::time_point placeFreeAt() const;

    std::string path_;
    uint32_t peerUid_;
    int listen_ = -1;
    // In turn order: a client whose message was taken goes to the back.
    std::vector<Client> clients_;
    // The connection of the message last received, until it is answered.
    int replyTo_ = -1;
    // The socket file this object made, removed on release only while it is still there.
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
};

ServerMsgQueueSocket::~ServerMsgQueueSocket() {
    for (Client& client : clients_)
        closeFd(client.fd);
    if (listen_ >= 0) {
        struct stat st{};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_)
            ::unlink(path_.c_str());
        closeFd(listen_);
    }
}

int32_t ServerMsgQueueSocket::fail(const char* what, int error) {
    return refuse(serverMsgFail, std::string(what) + " (" + std::strerror(error) + ")");
}

int32_t ServerMsgQueueSocket::refuse(int32_t code, const std::string& reason) {
    failure_ = "Service message queue '" + path_ + "': " + reason;
    Log::print(logError, "%s", failure_.c_str());
    return code;
}

int32_t ServerMsgQueueSocket::init(const char* programPath) {
    if (!programPath)
        return serverMsgInvalidArgument;
    if (listen_ >= 0)
        return serverMsgFail;
    sockaddr_un address;
    if (!unixAddress(path_, &address))
        return refuse(serverMsgInvalidArgument, "not a usable socket path");

    // The folder: this user's alone.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("can not create the socket's folder", errno);
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0)
        return fail("can not inspect the socket's folder", errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return refuse(serverMsgFail,
                      "the folder '" + folder + "' must be a folder of this user closed to others (mode 0700)");

    // A socket left by an earlier run is replaced; a running service's or any other file is not.
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return refuse(serverMsgFail, "the path exists and is not a socket");
        if (socketLive(address))
            return refuse(serverMsgFail, "another service is serving it");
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
    fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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

void ServerMsgQueueSocket::clientDrop(size_t index, const char* why) {
    if (why)
        Log::print(logWarning, "Service message queue '%s': %s, connection closed", path_.c_str(), why);
    if (clients_[index].fd == replyTo_)
        replyTo_ = -1;
    closeFd(clients_[index].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ServerMsgQueueSocket::clientRead(size_t index, uint32_t* id) {
    Client& client = clients_[index];
    const ssize_t got = ::recv(client.fd, client.message + client.received, sizeof client.message - client.received, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (got <= 0) {
        clientDrop(index, nullptr);
        return false;
    }
    client.active = Clock::now();
    if (client.received == 0)
        client.messageSince = client.active;
    client.received += static_cast<size_t>(got);
    if (client.received < sizeof client.message)
        return false;
    client.received = 0;
    *id = get32(client.message);
    replyTo_ = client.fd;
    // Its next message comes after those of the others.
    std::rotate(clients_.begin() + static_cast<std::ptrdiff_t>(index),
                clients_.begin() + static_cast<std::ptrdiff_t>(index) + 1, clients_.end());
    return true;
}

size_t ServerMsgQueueSocket::idlest() const {
    size_t found = 0;
    for (size_t i = 1; i < clients_.size(); ++i)
        if (clients_[i].active < clients_[found].active)
            found = i;
    return found;
}

Clock::time_point ServerMsgQueueSocket::placeFreeAt() const {
    if (clients_.size() < clientsMax)
        return Clock::time_point::min();
    return clients_[idlest()].active + std::chrono::milliseconds(idleTimeoutMs);
}

int32_t ServerMsgQueueSocket::wait(uint32_t* id) {
    if (!id)
        return serverMsgInvalidArgument;
    if (listen_ < 0)
        return serverMsgFail;
    // A message left unanswered is not answered any more.
    replyTo_ = -1;
    for (;;) {
        // Messages cut off for too long end their connections.
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (size_t i = clients_.size(); i-- > 0;) {
            if (clients_[i].received == 0)
                continue;
            const Clock::time_point due = clients_[i].messageSince + std::chrono::milliseconds(partialMessageTimeoutMs);
            if (due <= now)
                clientDrop(i, "incomplete message");
            else
                next = std::min(next, due);
        }
        // With every place taken, a connecting client waits until one has
        // been idle long enough to be dropped for it.
        const Clock::time_point idleDue = placeFreeAt();
        const bool listening = idleDue <= now;
        if (!listening)
            next = std::min(next, idleDue);

        std::vector<pollfd> fds;
        fds.push_back({listening ? listen_ : -1, POLLIN, 0});
        for (const Client& client : clients_)
            fds.push_back({client.fd, POLLIN, 0});
        const int n = pollRetry(fds.data(), fds.size(), next == Clock::time_point::max() ? -1 : msUntil(next));
        if (n < 0)
            return fail("waiting failed", errno);
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return fail("the socket failed", EIO);

        // The clients in turn order; one that has gone frees its place.
        for (size_t i = 0, at = 1; i < clients_.size() && at < fds.size(); ++at) {
            if (fds[at].revents == 0) {
                ++i;
                continue;
            }
            const size_t before = clients_.size();
            if (clientRead(i, id))
                return serverMsgOk;
            i += clients_.size() == before ? 1 : 0;
        }
        if (fds[0].revents & POLLIN) {
            // Unless a client spoke meanwhile.
            if (placeFreeAt() > Clock::now())
                continue;
            int fd = -1;
            if (acceptOne(fd)) {
                // Only a connection that is kept takes the idlest client's place.
                if (clients_.size() >= clientsMax)
                    clientDrop(idlest(), "idle while another client waits");
                Client client;
                client.fd = fd;
                client.active = Clock::now();
                clients_.push_back(client);
            }
        }
    }
}

int32_t ServerMsgQueueSocket::reply(uint32_t result) {
    const auto client = std::find_if(clients_.begin(), clients_.end(),
                                     [this](const Client& c) { return replyTo_ >= 0 && c.fd == replyTo_; });
    if (client == clients_.end())
        return serverMsgFail;
    replyTo_ = -1;
    if (!send32(client->fd, result, replyTimeoutMs)) {
        clientDrop(static_cast<size_t>(client - clients_.begin()), "the answer was not taken");
        return serverMsgFail;
    }
    client->active = Clock::now();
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!send32(fd_, id, timeoutMs))
        return -1;
    uint8_t bytes[4];
    size_t done = 0;
    while (done < sizeof bytes) {
        pollfd p{fd_, POLLIN, 0};
        const int n = pollRetry(&p, 1, msUntil(deadline));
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
