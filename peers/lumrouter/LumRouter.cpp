#include "lumrouter/LumRouter.h"

#include "lumrouter/ByteQueue.h"
#include "lumrouter/RouterLog.h"
#include "lumrouter/SocketOwner.h"
#include "rix/RixCommands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace KwKesto {

struct CLumRouter::Connection {
    int fd = -1;
    bool dead = false;
    // The peer has gone (a send to it failed): nothing more is sent to it,
    // but what it wrote before it went is still read and routed.
    bool gone = false;
    uint16_t port = 0;       // 0 until the connection owns a port (never port 0)
    std::vector<uint8_t> in; // the beginning of one message not yet whole
    CByteQueue out;          // messages waiting to be sent
    size_t cost = 0;         // what the buffers count in the router's memory
};

namespace {

constexpr size_t RECEIVE_CHUNK = 64 * 1024;
constexpr size_t MAX_CONTROL_LINE = 256;
// Descriptors kept for the router's own use: standard streams, the stop
// pipe, the listening sockets, the log, the socket table read per TCP peer.
constexpr rlim_t RESERVED_DESCRIPTORS = 16;
// How long the listening sockets rest when no descriptor is left for a new
// connection (it waits in the listen queue meanwhile).
constexpr std::chrono::milliseconds ACCEPT_PAUSE{250};
constexpr int ACCEPTS_PER_ROUND = 64;
constexpr size_t RELEASE_TO_TRIM = 1u << 20;

uint32_t connectionLimit(uint32_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const rlim_t room = limit.rlim_cur > RESERVED_DESCRIPTORS ? limit.rlim_cur - RESERVED_DESCRIPTORS : 1;
    return static_cast<uint32_t>(std::min<rlim_t>(wanted, room));
}

// The size of the message these bytes begin, as far as its prefix tells
// (the prefix alone until it is whole).
size_t messageSize(const uint8_t* bytes, size_t count) {
    return count < ROUTER_PREFIX_SIZE ? ROUTER_PREFIX_SIZE : ROUTER_PREFIX_SIZE + size_t(RixGet32(bytes + 2));
}

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A send that fails so has found the peer closed: its bytes may still be
// waiting to be read.
bool peerGone(int error) { return error == EPIPE || error == ECONNRESET; }

// The body length a message kind sent to the router must have; kind 0 is
// checked on its own.
bool prefixValid(uint16_t kind, uint32_t length) {
    switch (kind) {
    case ROUTER_KIND_FRAME:
        return length >= LUM_HEADER_SIZE && length <= ROUTER_MAX_BODY;
    case ROUTER_KIND_PORT:
        return length == 2;
    case ROUTER_KIND_NETID:
        return length == 4;
    case ROUTER_KIND_PROBE:
        return length == 0;
    default: // the router state and anything unknown never come from a peer
        return false;
    }
}

std::string addressText(const LumNetId& id, uint16_t port) {
    char text[40];
    LumNetIdToString(id, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

// Parses "A.B.C.D:PORT" with an IPv4 address in dotted form.
bool parseTcpAddress(const std::string& text, sockaddr_in& address) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size() || text.size() - colon > 6)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
        return false;
    uint32_t port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        port = port * 10 + (text[i] - '0');
    }
    if (port > 65535)
        return false;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

CLumRouter::CLumRouter(const LumRouterOptions& options, const CRouterRegistry& registry, FILE* log)
    : options_(options), registry_(registry), log_(log), connectionLimit_(connectionLimit(options.maxConnections)),
      limitedByDescriptors_(connectionLimit_ < options.maxConnections), owners_(65536, nullptr) {}

CLumRouter::~CLumRouter() {
    for (auto& c : connections_)
        if (c->fd >= 0)
            close(c->fd);
    if (tcpFd_ >= 0)
        close(tcpFd_);
    if (unixFd_ >= 0)
        close(unixFd_);
    if (unixBound_)
        unlink(options_.unixPath.c_str());
}

bool CLumRouter::Listen(std::string& error) {
    // The socket lives in a directory only the caller can change.
    const std::string& path = options_.unixPath;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "the socket's directory " + dir + " does not exist";
        return false;
    }
    if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "the socket's directory " + dir + " must belong to this user and be writable by no one else";
        return false;
    }
    sockaddr_un unixAddress{};
    unixAddress.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof unixAddress.sun_path) {
        error = "the socket path is empty or too long";
        return false;
    }
    std::memcpy(unixAddress.sun_path, path.c_str(), path.size() + 1);
    if (lstat(path.c_str(), &info) == 0) {
        // A socket left behind by a router that ended is replaced; a live
        // router or any other file is left alone.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = S_ISSOCK(info.st_mode) && probe >= 0 &&
                          connect(probe, reinterpret_cast<sockaddr*>(&unixAddress), sizeof unixAddress) == 0;
        if (probe >= 0)
            close(probe);
        if (!S_ISSOCK(info.st_mode) || live) {
            error = path + (live ? " is in use by another router" : " exists and is not a socket");
            return false;
        }
        unlink(path.c_str());
    }
    unixFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (unixFd_ < 0 || bind(unixFd_, reinterpret_cast<sockaddr*>(&unixAddress), sizeof unixAddress) != 0) {
        error = errnoText(path.c_str());
        return false;
    }
    unixBound_ = true;
    if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(unixFd_, 64) != 0) {
        error = errnoText(path.c_str());
        return false;
    }

    if (options_.tcpAddress.empty())
        return true;
    sockaddr_in tcpAddress;
    if (!parseTcpAddress(options_.tcpAddress, tcpAddress)) {
        error = "bad TCP address " + options_.tcpAddress + " (wanted A.B.C.D:PORT)";
        return false;
    }
    if ((ntohl(tcpAddress.sin_addr.s_addr) >> 24) != 127 && !options_.allowRemote) {
        error = "TCP address " + options_.tcpAddress + " is not a loopback address (see --allow-remote)";
        return false;
    }
    tcpFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    socklen_t size = sizeof tcpAddress;
    if (tcpFd_ < 0 || setsockopt(tcpFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(tcpFd_, reinterpret_cast<sockaddr*>(&tcpAddress), sizeof tcpAddress) != 0 || listen(tcpFd_, 64) != 0 ||
        getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&tcpAddress), &size) != 0) {
        error = errnoText(options_.tcpAddress.c_str());
        return false;
    }
    tcpPort_ = ntohs(tcpAddress.sin_port);
    return true;
}

std::string CLumRouter::ReadyLine() const {
    std::string line = "READY unix=" + options_.unixPath;
    if (tcpFd_ >= 0)
        line += " tcp=" + options_.tcpAddress.substr(0, options_.tcpAddress.rfind(':')) + ":" + std::to_string(tcpPort_);
    return line;
}

void CLumRouter::Run(int stopFd) {
    bool inputOpen = true;
    std::string input;
    std::vector<pollfd> fds;
    for (;;) {
        const auto pause = acceptPausedUntil_ - std::chrono::steady_clock::now();
        const bool paused = pause.count() > 0;
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({inputOpen ? STDIN_FILENO : -1, POLLIN, 0});
        fds.push_back({paused ? -1 : unixFd_, POLLIN, 0});
        fds.push_back({paused ? -1 : tcpFd_, POLLIN, 0});
        const size_t first = fds.size();
        for (auto& c : connections_)
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.Empty() ? 0 : POLLOUT)), 0});
        const int timeout =
            paused ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(pause).count()) : -1;
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "lumrouter: %s\n", errnoText("poll").c_str());
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0) {
            char chunk[512];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                inputOpen = false; // the end of the control input does not stop the router
            } else {
                input.append(chunk, static_cast<size_t>(n));
                for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                    const std::string line = input.substr(0, end);
                    input.erase(0, end + 1);
                    if (!Control(line))
                        return;
                }
                if (input.size() > MAX_CONTROL_LINE) {
                    input.clear();
                    Reply("ERR line too long");
                }
            }
        }
        for (size_t i = first; i < fds.size(); ++i) {
            Connection& c = *connections_[i - first];
            if (!c.dead && (fds[i].revents & POLLOUT) != 0)
                Flush(c);
            if (!c.dead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                Receive(c);
        }
        std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->dead; });
        // Chunks freed amid the heap stay resident until given back: a large
        // release would otherwise add to what the next peers allocate. Once
        // a round, however many connections ended in it.
        if (trimDue_) {
            malloc_trim(0);
            trimDue_ = false;
        }
        // New connections last, once those that ended have given back their
        // descriptors and places.
        if (fds[2].revents != 0)
            Accept(unixFd_);
        if (fds[3].revents != 0)
            Accept(tcpFd_);
    }
}

void CLumRouter::Accept(int listenFd) {
    // A bounded number per round, so that peers connecting without end do
    // not hold up those connected.
    for (int taken = 0; taken < ACCEPTS_PER_ROUND; ++taken) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Without a descriptor the connection stays queued and the
            // listening socket readable: rest it instead of polling it in a
            // busy loop.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                Note(outOfDescriptors_, errnoText("accept") + "; not accepting for " +
                                            std::to_string(ACCEPT_PAUSE.count()) + " ms");
                acceptPausedUntil_ = std::chrono::steady_clock::now() + ACCEPT_PAUSE;
            }
            return;
        }
        if (connections_.size() >= connectionLimit_) {
            Note(overLimit_, "a new connection closed: " + std::to_string(connectionLimit_) + " are open, " +
                                 (limitedByDescriptors_ ? "as many as the descriptor limit allows"
                                                        : "the most the router is set to take"));
            close(fd);
            continue;
        }
        if (listenFd == tcpFd_) {
            if (!AdmitTcp(fd)) {
                close(fd);
                continue;
            }
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        connections_.push_back(std::move(c));
    }
}

bool CLumRouter::AdmitTcp(int fd) {
    if (options_.allowOtherUsers && options_.allowRemote)
        return true;
    uid_t owner = 0;
    const bool onThisHost = TcpPeerOwner(fd, owner);
    if (onThisHost ? owner == geteuid() || options_.allowOtherUsers : options_.allowRemote)
        return true;
    Note(stranger_, onThisHost ? "a TCP peer of user " + std::to_string(owner) +
                                     " refused: only this user's peers may connect (see --allow-other-users)"
                               : std::string("a TCP peer not found on this host refused (see --allow-remote)"));
    return false;
}

void CLumRouter::Note(Notice& notice, const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    if (notice.logged && now - notice.last < std::chrono::seconds(1)) {
        ++notice.leftOut;
        return;
    }
    if (notice.leftOut != 0)
        std::fprintf(stderr, "lumrouter: %s (and %llu more since the last report)\n", text.c_str(),
                     static_cast<unsigned long long>(notice.leftOut));
    else
        std::fprintf(stderr, "lumrouter: %s\n", text.c_str());
    notice = {true, now, 0};
}

void CLumRouter::Kill(Connection& c) {
    if (c.dead)
        return;
    c.dead = true;
    if (c.port != 0 && owners_[c.port] == &c)
        owners_[c.port] = nullptr;
    close(c.fd);
    c.fd = -1;
    acceptPausedUntil_ = {}; // a descriptor is free again
    const size_t released = c.cost;
    c.out.Clear();
    std::vector<uint8_t>().swap(c.in);
    Recount(c);
    trimDue_ = trimDue_ || released >= RELEASE_TO_TRIM;
}

void CLumRouter::Unreachable(Connection& c) {
    if (!peerGone(errno)) {
        Kill(c);
        return;
    }
    // The peer closed, perhaps right after writing: the connection ends
    // where its bytes end (Receive), and until then it keeps its port, so
    // that what it wrote is routed with its address.
    c.gone = true;
    c.out.Clear();
    Recount(c);
}

void CLumRouter::Recount(Connection& c) {
    const size_t cost = c.dead ? 0 : c.in.capacity() + c.out.Cost();
    used_ = used_ - c.cost + cost;
    c.cost = cost;
}

bool CLumRouter::Reserve(Connection& c, size_t extra) {
    while (used_ + extra > options_.maxMemory) {
        // The connection that holds the most goes; c on a tie, as it asks for more.
        Connection* largest = &c;
        for (auto& other : connections_)
            if (!other->dead && other->cost > largest->cost)
                largest = other.get();
        std::fprintf(stderr,
                     "lumrouter: the router's memory bound is reached; a peer (port %u) holding %zu bytes"
                     " is disconnected\n",
                     largest->port, largest->cost);
        Kill(*largest);
        if (largest == &c)
            return false;
    }
    return true;
}

void CLumRouter::Flush(Connection& c) {
    while (!c.out.Empty()) {
        const auto [bytes, count] = c.out.Front();
        const ssize_t n = send(c.fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0) {
            if (!transient(errno))
                Unreachable(c);
            break;
        }
        c.out.Consume(static_cast<size_t>(n));
        if (static_cast<size_t>(n) < count)
            break;
    }
    Recount(c);
}

void CLumRouter::Receive(Connection& c) {
    // While a message is not whole, no further than its end: its buffer then
    // holds that one message and nothing else.
    const size_t pending = c.in.empty() ? 0 : messageSize(c.in.data(), c.in.size()) - c.in.size();
    uint8_t chunk[RECEIVE_CHUNK];
    const ssize_t n = recv(c.fd, chunk, pending != 0 ? std::min(pending, sizeof chunk) : sizeof chunk, 0);
    if (n == 0 || (n < 0 && !transient(errno))) {
        Kill(c); // the peer closed: its port ends
        return;
    }
    if (n < 0)
        return;

    uint16_t kind = 0;
    uint32_t length = 0;
    if (pending != 0) {
        if (!Keep(c, chunk, static_cast<size_t>(n)))
            return;
        const RouterSplit split = RouterNextMessage(c.in.data(), c.in.size(), kind, length);
        if (split == RouterSplit::bad) {
            Kill(c);
        } else if (split == RouterSplit::message) {
            // Handled from a buffer of its own, still counted for c until
            // then: closing c while it is handled frees nothing it uses.
            const std::vector<uint8_t> message = std::move(c.in);
            c.in = {};
            OnMessage(c, kind, message.data() + ROUTER_PREFIX_SIZE);
            Recount(c);
        }
        return;
    }
    // Whole messages straight from the chunk; the beginning of the next one is kept.
    for (size_t at = 0; at < static_cast<size_t>(n) && !c.dead;) {
        const size_t available = static_cast<size_t>(n) - at;
        const RouterSplit split = RouterNextMessage(chunk + at, available, kind, length);
        if (split == RouterSplit::bad) {
            Kill(c);
            return;
        }
        if (split == RouterSplit::needMore) {
            Keep(c, chunk + at, available);
            return;
        }
        OnMessage(c, kind, chunk + at + ROUTER_PREFIX_SIZE);
        at += ROUTER_PREFIX_SIZE + length;
    }
}

bool CLumRouter::Keep(Connection& c, const uint8_t* bytes, size_t count) {
    const size_t held = c.in.size() + count; // at most the message's size: see Receive
    if (held > c.in.capacity()) {
        // The buffer grows with what arrives, not with what the prefix
        // announces, and never past the message.
        uint8_t prefix[ROUTER_PREFIX_SIZE];
        const size_t fromIn = std::min(c.in.size(), sizeof prefix);
        const size_t fromBytes = std::min(count, sizeof prefix - fromIn);
        std::copy_n(c.in.begin(), fromIn, prefix);
        std::copy_n(bytes, fromBytes, prefix + fromIn);
        const size_t size = messageSize(prefix, fromIn + fromBytes);
        const size_t capacity = std::max(held, std::min(size, std::max(2 * c.in.capacity(), RECEIVE_CHUNK)));
        if (!Reserve(c, capacity - c.in.capacity()))
            return false;
        c.in.reserve(capacity);
    }
    c.in.insert(c.in.end(), bytes, bytes + count);
    Recount(c);
    return true;
}

void CLumRouter::OnMessage(Connection& c, uint16_t kind, const uint8_t* body) {
    switch (kind) {
    case ROUTER_KIND_FRAME:
        OnFrame(c, body); // its length agrees with its header: checked on receipt
        break;
    case ROUTER_KIND_PORT:
        OnPortConnect(c, RixGet16(body));
        break;
    case ROUTER_KIND_NETID:
        Send(c, ROUTER_KIND_NETID, &options_.netId, sizeof options_.netId);
        break;
    case ROUTER_KIND_PROBE: {
        uint8_t ready[4];
        RixPut32(ready, 1); // accepting ports, whether running or stopped
        Send(c, ROUTER_KIND_PROBE, ready, sizeof ready);
        break;
    }
    default:
        Kill(c);
    }
}

RouterSplit RouterNextMessage(const uint8_t* bytes, size_t available, uint16_t& kind, uint32_t& length) {
    if (available < ROUTER_PREFIX_SIZE)
        return RouterSplit::needMore;
    kind = RixGet16(bytes);
    length = RixGet32(bytes + 2);
    // A frame's header must account for the body exactly, as soon as the
    // header is there.
    if (!prefixValid(kind, length) ||
        (kind == ROUTER_KIND_FRAME && available >= ROUTER_PREFIX_SIZE + LUM_HEADER_SIZE &&
         uint64_t(LUM_HEADER_SIZE) + RixGet32(bytes + ROUTER_PREFIX_SIZE + 20) != length))
        return RouterSplit::bad;
    return available - ROUTER_PREFIX_SIZE < length ? RouterSplit::needMore : RouterSplit::message;
}

uint16_t CLumRouter::ChoosePort() {
    for (uint32_t tries = 0; tries < 65536; ++tries) {
        const uint16_t port = nextAuto_;
        nextAuto_ = nextAuto_ == 65535 ? ROUTER_FIRST_AUTO_PORT : static_cast<uint16_t>(nextAuto_ + 1);
        if (owners_[port] == nullptr && !IsService(port))
            return port;
    }
    return 0;
}

void CLumRouter::OnPortConnect(Connection& c, uint16_t wanted) {
    const uint16_t port = wanted != 0 ? wanted : ChoosePort();
    // One port per connection; a port already owned, a service port or no
    // free port at all closes the connection, so the client fails at once.
    if (c.port != 0 || port == 0 || IsService(port) || owners_[port] != nullptr) {
        Kill(c);
        return;
    }
    owners_[port] = &c;
    c.port = port;
    LumAddr address;
    LumAddrSet(address, options_.netId, port);
    Send(c, ROUTER_KIND_PORT, &address, sizeof address);
    SendState(c);
}

bool CLumRouter::IsService(uint16_t port) const {
    return port == ROUTER_PORT_MEMORY || (port == ROUTER_PORT_LOGGER && options_.loggerService) ||
           (port == ROUTER_PORT_REGISTRY && options_.registryService);
}

bool CLumRouter::IsLocal(const LumNetId& id) const {
    static constexpr LumNetId localNode{{127, 0, 0, 1, 1, 1}};
    return LumNetIdEqual(id, options_.netId) || LumNetIdEqual(id, localNode);
}

void CLumRouter::OnFrame(Connection& c, const uint8_t* body) {
    if (c.port == 0) { // a frame needs a port for its source address
        Kill(c);
        return;
    }
    LumHeader frame;
    std::memcpy(&frame, body, sizeof frame);
    const uint8_t* data = body + LUM_HEADER_SIZE;
    // System and router-state frames come from the router only.
    if ((frame.stateFlags & LUM_FLAG_SYSTEM) != 0 || frame.commandId == LUM_CMD_ROUTER_STARTED ||
        frame.commandId == LUM_CMD_ROUTER_STOPPED)
        return;
    LumAddrSet(frame.source, options_.netId, c.port);
    if (dropCount_ != 0) {
        --dropCount_;
        return;
    }
    if (!running_) {
        AnswerError(c, frame, ROUTER_ERR_STOPPED);
        return;
    }
    const uint16_t port = frame.target.port;
    if (IsLocal(frame.target.netId) && IsService(port)) {
        Serve(c, frame, data);
        return;
    }
    Connection* owner = IsLocal(frame.target.netId) ? owners_[port] : nullptr;
    if (owner == nullptr || owner->gone) {
        AnswerError(c, frame, ROUTER_ERR_NO_PORT);
        return;
    }
    SendFrame(*owner, frame, data);
}

void CLumRouter::Serve(Connection& c, const LumHeader& frame, const uint8_t* data) {
    if ((frame.stateFlags & LUM_FLAG_RESPONSE) != 0)
        return; // no service waits for a response
    if ((frame.stateFlags & LUM_FLAG_RIX) == 0) {
        AnswerError(c, frame, LUM_ERR_NOT_HANDLED);
        return;
    }
    const uint16_t port = frame.target.port;
    if (frame.commandId == RixCmdDeviceNotification) { // never answered
        if (port == ROUTER_PORT_LOGGER) {
            const std::string line = RouterLogLine(data, frame.dataLength);
            std::fprintf(log_, "%s %s\n", addressText(frame.source.netId, frame.source.port).c_str(), line.c_str());
            std::fflush(log_);
        }
        return;
    }
    if (port == ROUTER_PORT_REGISTRY && frame.commandId == RixCmdReadWrite) {
        const std::vector<uint8_t> payload = registry_.ReadWrite(data, frame.dataLength);
        LumHeader response = frame;
        response.target = frame.source;
        response.source = frame.target;
        response.stateFlags = RIX_FLAGS_RESPONSE;
        response.dataLength = static_cast<uint32_t>(payload.size());
        response.errorCode = 0;
        SendFrame(c, response, payload.data());
        return;
    }
    AnswerError(c, frame, RIXERR_SRVNOTSUPP); // the memory service and every other command
}

void CLumRouter::AnswerError(Connection& c, const LumHeader& request, uint32_t code) {
    if ((request.stateFlags & LUM_FLAG_RESPONSE) != 0)
        return; // responses are never answered
    LumHeader answer = request;
    answer.target = request.source;
    answer.source = request.target;
    answer.stateFlags = static_cast<uint16_t>(request.stateFlags | LUM_FLAG_RESPONSE);
    answer.dataLength = 0;
    answer.errorCode = code;
    SendFrame(c, answer, nullptr);
}

void CLumRouter::SendFrame(Connection& c, const LumHeader& frame, const uint8_t* data) {
    uint8_t head[ROUTER_PREFIX_SIZE + LUM_HEADER_SIZE];
    RixPut16(head, ROUTER_KIND_FRAME);
    RixPut32(head + 2, LUM_HEADER_SIZE + frame.dataLength);
    std::memcpy(head + ROUTER_PREFIX_SIZE, &frame, LUM_HEADER_SIZE);
    Enqueue(c, head, sizeof head, data, frame.dataLength);
}

void CLumRouter::Send(Connection& c, uint16_t kind, const void* body, uint32_t length) {
    uint8_t head[ROUTER_PREFIX_SIZE];
    RixPut16(head, kind);
    RixPut32(head + 2, length);
    Enqueue(c, head, sizeof head, static_cast<const uint8_t*>(body), length);
}

void CLumRouter::Enqueue(Connection& c, const uint8_t* head, size_t headSize, const uint8_t* data, size_t dataSize) {
    if (c.dead || c.gone)
        return;
    if (c.out.Empty()) {
        iovec pieces[2] = {{const_cast<uint8_t*>(head), headSize}, {const_cast<uint8_t*>(data), dataSize}};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = dataSize != 0 ? 2 : 1;
        const ssize_t n = sendmsg(c.fd, &message, MSG_NOSIGNAL);
        if (n < 0 && !transient(errno)) {
            Unreachable(c);
            return;
        }
        const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
        const size_t fromHead = std::min(sent, headSize);
        head += fromHead;
        headSize -= fromHead;
        data += sent - fromHead;
        dataSize -= sent - fromHead;
        if (headSize + dataSize == 0)
            return;
    }
    const size_t cost = c.out.CostAfter(headSize + dataSize);
    if (cost > options_.maxQueue) {
        // A peer that does not read loses its connection, not the router its
        // memory.
        std::fprintf(stderr, "lumrouter: a peer (port %u) does not read; connection closed\n", c.port);
        Kill(c);
        return;
    }
    if (!Reserve(c, cost - c.out.Cost()))
        return;
    c.out.Append(head, headSize, data, dataSize);
    Recount(c);
}

void CLumRouter::SendState(Connection& c) {
    uint8_t state[4];
    RixPut32(state, running_ ? 1 : 0);
    Send(c, ROUTER_KIND_STATE, state, sizeof state);
}

void CLumRouter::Reply(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

bool CLumRouter::Control(const std::string& line) {
    char word[16] = {};
    unsigned long value = 0;
    char extra = 0;
    const int fields = std::sscanf(line.c_str(), "%15s %lu %c", word, &value, &extra);
    const std::string command = fields >= 1 ? word : "";
    if (command.empty())
        return true;
    if (command == "quit" && fields == 1) {
        Reply("OK quit");
        return false;
    }
    if ((command == "stop" || command == "start") && fields == 1) {
        running_ = command == "start";
        for (Connection* owner : owners_)
            if (owner != nullptr)
                SendState(*owner);
        Reply("OK " + command);
        return true;
    }
    if (command == "drop" && fields == 2) {
        dropCount_ = value;
        Reply("OK drop " + std::to_string(value));
        return true;
    }
    if (command == "close" && fields == 2 && value <= 65535) {
        Connection* owner = owners_[value];
        if (owner == nullptr) {
            Reply("ERR no port " + std::to_string(value));
            return true;
        }
        Kill(*owner);
        Reply("OK close " + std::to_string(value));
        return true;
    }
    Reply("ERR unknown command: " + line.substr(0, 64));
    return true;
}

} // namespace KwKesto
