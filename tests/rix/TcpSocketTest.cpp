// The socket object through real sockets: loopback TCP on port 0 and unix
// sockets in a private directory, with raw peers written here. Every wait is
// bounded.
#include "rix/lum/TcpSocket.h"
#include "support/ProcessRun.h"
#include "support/SocketRead.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;
using namespace std::chrono_literals;

namespace {

constexpr auto WAIT = 5s;

// A descriptor closed when the object goes.
struct Fd {
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A raw TCP socket bound to a free loopback port, listening with backlog
// (none: bound only); port() tells the port.
struct RawTcp {
    explicit RawTcp(int backlog) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address = loopback(0);
        EXPECT_EQ(bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (backlog >= 0) {
            EXPECT_EQ(listen(socket.fd, backlog), 0);
        }
    }
    uint16_t port() const {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    Fd socket;
};

struct RawUnixListener {
    explicit RawUnixListener(const std::string& path) : socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(socket.fd, 4), 0);
    }
    Fd socket;
};

// Accepts one connection within the bounded wait; -1 when none came.
int acceptWithin(int listener) { return readableWithin(listener, 5000) ? accept(listener, nullptr, nullptr) : -1; }

// Reads exactly count bytes within the bounded wait.
std::string readExactly(int fd, size_t count) {
    const std::vector<uint8_t> bytes = readWithin(fd, count);
    return std::string(bytes.begin(), bytes.end());
}

// Records what the receive thread reports.
class RecordingSocket : public CTcpSocket {
public:
    explicit RecordingSocket(bool ipv4 = true, const char* name = nullptr) : CTcpSocket(nullptr, name) {
        ipv4Mode_ = ipv4 ? 1 : 0;
    }
    ~RecordingSocket() override { Close(); }

    void OnReceive(uint32_t error, const uint8_t* bytes, uint32_t count) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++receiveCalls;
        if (error != 0)
            lastError = error;
        received.append(reinterpret_cast<const char*>(bytes), count);
        changed.notify_all();
    }
    void OnClose(uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++closeCalls;
        changed.notify_all();
    }
    bool waitReceived(size_t size) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, WAIT, [&] { return received.size() >= size; });
    }
    bool waitClosed() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, WAIT, [&] { return closeCalls > 0; });
    }
    int descriptor() const { return descriptor_.load(); }
    // The descriptor is closed after OnClose, on the closing thread.
    bool waitDescriptorGone() const {
        for (int i = 0; i < 500 && descriptor() >= 0; ++i)
            std::this_thread::sleep_for(10ms);
        return descriptor() < 0;
    }
    uint32_t send(const std::string& text) { return Send(text.data(), static_cast<uint32_t>(text.size())); }
    uint32_t connectLoopback(uint16_t port) {
        sockaddr_in address = loopback(port);
        return Connect(reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    int receiveCalls = 0;
    int closeCalls = 0;
    uint32_t lastError = 0;
};

// Connects the socket to the raw listener: the peer's descriptor, -1 on failure.
int connectedPeer(RecordingSocket& socket, const RawTcp& listener) {
    if (socket.CreateTcp(0, "127.0.0.1", TCP_SOCKET_STREAM, false) != 0 ||
        socket.connectLoopback(listener.port()) != 0)
        return -1;
    return acceptWithin(listener.socket.fd);
}

// Sends out to the raw peer, which answers with in.
void exchange(RecordingSocket& socket, int peer, const std::string& out, const std::string& in) {
    EXPECT_EQ(socket.send(out), out.size());
    EXPECT_EQ(readExactly(peer, out.size()), out);
    ASSERT_EQ(write(peer, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ASSERT_TRUE(socket.waitReceived(in.size()));
    EXPECT_EQ(socket.received, in);
}

// Records datagrams with their sender's port.
class DatagramSocket : public RecordingSocket {
public:
    void OnReceiveFrom(uint32_t error, const uint8_t* bytes, uint32_t count, const sockaddr* address,
                       uint32_t length) override {
        if (length >= sizeof(sockaddr_in) && address->sa_family == AF_INET)
            senderPort = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
        OnReceive(error, bytes, count);
    }
    std::atomic<uint16_t> senderPort{0};
};

// Runs Close on another thread; false when it did not return within the wait.
bool closeWithin(CTcpSocket& socket) {
    auto closing = std::async(std::launch::async, [&] { return socket.Close(); });
    return closing.wait_for(WAIT) == std::future_status::ready;
}

} // namespace

TEST(TcpSocket, MapsErrnoToSocketCodes) {
    const struct {
        int hostErrno;
        uint32_t code;
    } cases[] = {
        {EINPROGRESS, 10035}, {EALREADY, 10037},     {ECONNREFUSED, 10061}, {ENOTCONN, 10057},
        {EHOSTDOWN, 10064},   {EHOSTUNREACH, 10065}, {ELOOP, 10000},        {ENAMETOOLONG, 10000},
        {EAGAIN, 10000},      {EINVAL, 10000},       {ENOTEMPTY, 10000},    {0, 10000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TcpSocketMapError(c.hostErrno), c.code) << c.hostErrno;
}

// Both address modes reach an IPv4 peer: IPv4 directly, IPv6 through the
// dual-stack socket with the peer mapped.
TEST(TcpSocket, RoundTripWithRawPeerInBothAddressModes) {
    for (bool ipv4 : {true, false}) {
        SCOPED_TRACE(ipv4 ? "IPv4 mode" : "IPv6 mode");
        RawTcp listener(4);
        RecordingSocket socket(ipv4);
        ASSERT_EQ(socket.CreateTcp(0, nullptr, TCP_SOCKET_STREAM, false), 0u);
        ASSERT_EQ(socket.ConnectHost("127.0.0.1", listener.port()), 0u);
        EXPECT_EQ(socket.IsConnected(), 1);
        Fd peer(acceptWithin(listener.socket.fd));
        ASSERT_GE(peer.fd, 0);

        exchange(socket, peer.fd, "hello", "world");

        std::string text;
        EXPECT_EQ(socket.GetRemoteText(text), 1u);
        EXPECT_EQ(text, "127.0.0.1");
        EXPECT_EQ(socket.GetPeerAddressText(text, 0, nullptr), 1u);
        EXPECT_EQ(text, "127.0.0.1");
        EXPECT_EQ(socket.IsPeerConnected(), 1u);
    }
}

// The end of stream closes the socket on its own thread; OnReceive hears
// nothing of it.
TEST(TcpSocket, PeerCloseClosesWithoutOnReceive) {
    RawTcp listener(4);
    RecordingSocket socket;
    {
        Fd peer(connectedPeer(socket, listener));
        ASSERT_GE(peer.fd, 0);
        ASSERT_EQ(write(peer.fd, "x", 1), 1);
        ASSERT_TRUE(socket.waitReceived(1));
    }
    ASSERT_TRUE(socket.waitClosed());
    EXPECT_TRUE(socket.waitDescriptorGone());
    EXPECT_EQ(socket.IsConnected(), 0);
    std::lock_guard<std::mutex> lock(socket.mutex);
    EXPECT_EQ(socket.receiveCalls, 1);
    EXPECT_EQ(socket.lastError, 0u);
}

TEST(TcpSocket, ConnectWhereNothingListensIsRefused) {
    RawTcp boundOnly(-1);
    RecordingSocket socket;
    ASSERT_EQ(socket.CreateTcp(0, "127.0.0.1", TCP_SOCKET_STREAM, false), 0u);
    EXPECT_EQ(socket.connectLoopback(boundOnly.port()), 10061u);
    EXPECT_EQ(socket.IsConnected(), 0);
}

namespace {

// A listener with a full backlog drops the SYN, so a connect to it hangs
// until it is given up.
class HangingConnect : public ::testing::Test {
protected:
    void SetUp() override {
        sockaddr_in address = loopback(listener.port());
        ASSERT_EQ(connect(filler.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(socket.CreateTcp(0, "127.0.0.1", TCP_SOCKET_STREAM, false), 0u);
        connecting = std::async(std::launch::async, [this] { return socket.connectLoopback(listener.port()); });
    }
    uint32_t connectResult() {
        EXPECT_EQ(connecting.wait_for(WAIT), std::future_status::ready);
        return connecting.get();
    }

    RawTcp listener{0};
    Fd filler{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    RecordingSocket socket;
    std::future<uint32_t> connecting;
};

} // namespace

TEST_F(HangingConnect, CancelConnectEndsIt) {
    // Cancel counts only while the connect polls: repeat until it gives up.
    for (int i = 0; i < 500 && connecting.wait_for(10ms) != std::future_status::ready; ++i)
        EXPECT_EQ(socket.CancelConnect(), 0u);
    EXPECT_EQ(connectResult(), 10053u);
    EXPECT_EQ(socket.IsConnected(), 0);
}

// A Close from another thread while the connect polls ends the connect too,
// and no receive thread starts on the closed socket.
TEST_F(HangingConnect, CloseEndsIt) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(closeWithin(socket));
    EXPECT_NE(connectResult(), 0u);
    EXPECT_EQ(socket.IsConnected(), 0);
}

TEST(TcpSocket, StateAndOptionEdges) {
    RecordingSocket socket;
    // Not created: sending is refused as not a socket.
    errno = 0;
    EXPECT_EQ(socket.send("x"), 0xFFFFFFFFu);
    EXPECT_EQ(errno, ENOTSOCK);
    EXPECT_EQ(socket.StartReceive(), 10057u);

    ASSERT_EQ(socket.CreateTcp(0, "127.0.0.1", TCP_SOCKET_STREAM, true), 0u);
    int descriptor = socket.descriptor();
    sockaddr_in bound{};
    uint32_t length = sizeof(bound);
    ASSERT_EQ(socket.GetLocalAddress(reinterpret_cast<sockaddr*>(&bound), &length), 0u);
    // A second Create answers 0 and keeps the socket and its binding.
    EXPECT_EQ(socket.CreateTcp(0, "127.0.0.2", TCP_SOCKET_STREAM, false), 0u);
    EXPECT_EQ(socket.descriptor(), descriptor);
    sockaddr_in again{};
    ASSERT_EQ(socket.GetLocalAddress(reinterpret_cast<sockaddr*>(&again), &length), 0u);
    EXPECT_EQ(again.sin_port, bound.sin_port);
    EXPECT_EQ(again.sin_addr.s_addr, bound.sin_addr.s_addr);
    EXPECT_EQ(socket.StartReceive(), 10057u);

    int32_t zero = 0;
    int32_t one = 1;
    EXPECT_EQ(socket.SetOption(TCP_SOCKET_OPT_DONT_LINGER, &zero, 4, TCP_SOCKET_LEVEL_SOCKET), 10000u);
    EXPECT_EQ(socket.SetOption(TCP_SOCKET_OPT_DONT_LINGER, nullptr, 0, TCP_SOCKET_LEVEL_SOCKET), 10000u);
    EXPECT_EQ(socket.SetOption(TCP_SOCKET_OPT_DONT_LINGER, &one, 4, TCP_SOCKET_LEVEL_SOCKET), 0u);

    RecordingSocket other;
    EXPECT_EQ(other.CreateTcp(0, "not an address", TCP_SOCKET_STREAM, false), 10000u);
    EXPECT_EQ(other.descriptor(), -1);
}

// Unix sockets: round trip, then two Closes from other threads at once while
// the receive thread blocks in its receive.
TEST(TcpSocket, UnixRoundTripAndCloseWhileReceiving) {
    TempDir dir;
    const std::string path = dir.file("peer.sock");
    RawUnixListener listener(path);
    RecordingSocket socket;
    ASSERT_EQ(socket.CreateUnix(nullptr), 0u);
    EXPECT_EQ(socket.IsUnixSocket(), 1);
    ASSERT_EQ(socket.ConnectUnix(path.c_str()), 0u);
    Fd peer(acceptWithin(listener.socket.fd));
    ASSERT_GE(peer.fd, 0);

    exchange(socket, peer.fd, "ping", "pong");
    std::string text;
    EXPECT_EQ(socket.GetRemoteText(text), 0u);

    auto second = std::async(std::launch::async, [&] { return closeWithin(socket); });
    ASSERT_TRUE(closeWithin(socket));
    ASSERT_TRUE(second.get());
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_EQ(socket.IsConnected(), 0);
    EXPECT_EQ(readExactly(peer.fd, 1), ""); // the peer sees the end
    std::lock_guard<std::mutex> lock(socket.mutex);
    EXPECT_EQ(socket.receiveCalls, 1);
    EXPECT_EQ(socket.closeCalls, 1);
}

TEST(TcpSocket, DatagramRoundTripAndClose) {
    Fd peer(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    ASSERT_EQ(bind(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t size = sizeof(address);
    ASSERT_EQ(getsockname(peer.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);

    DatagramSocket socket;
    ASSERT_EQ(socket.CreateTcp(0, "127.0.0.1", TCP_SOCKET_DATAGRAM, false), 0u);
    ASSERT_EQ(socket.connectLoopback(ntohs(address.sin_port)), 0u);
    EXPECT_EQ(socket.send("one"), 3u);
    sockaddr_in from{};
    size = sizeof(from);
    char buffer[16] = {};
    ASSERT_EQ(recvfrom(peer.fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");
    ASSERT_EQ(sendto(peer.fd, "two", 3, 0, reinterpret_cast<sockaddr*>(&from), size), 3);
    ASSERT_TRUE(socket.waitReceived(3));
    EXPECT_EQ(socket.received, "two");
    EXPECT_EQ(socket.senderPort.load(), ntohs(address.sin_port));
    ASSERT_TRUE(closeWithin(socket));
    EXPECT_EQ(socket.descriptor(), -1);
}

TEST(TcpSocket, UnixPathErrors) {
    TempDir dir;
    RecordingSocket socket;
    const std::string tooLong(TCP_SOCKET_UNIX_PATH_MAX + 1, 'a');
    EXPECT_EQ(socket.CreateUnix(tooLong.c_str()), 10000u);
    ASSERT_EQ(socket.CreateUnix(""), 0u);
    EXPECT_EQ(socket.ConnectUnix(tooLong.c_str()), 10000u);
    EXPECT_EQ(socket.ConnectUnix(dir.file("nobody.sock").c_str()), 10000u);
    EXPECT_EQ(socket.IsConnected(), 0);
}

namespace {

// Closes itself from OnReceive on "bye", as the router connection does: its
// own Close runs on the receive thread and must neither wait for itself nor
// leave the descriptor open.
class SelfClosingSocket : public RecordingSocket {
public:
    uint32_t Close() override {
        closeOverrideCalls.fetch_add(1);
        return CTcpSocket::Close();
    }
    void OnReceive(uint32_t error, const uint8_t* bytes, uint32_t count) override {
        RecordingSocket::OnReceive(error, bytes, count);
        if (std::string(reinterpret_cast<const char*>(bytes), count).find("bye") != std::string::npos)
            Close();
    }
    std::atomic<int> closeOverrideCalls{0};
};

} // namespace

TEST(TcpSocket, DerivedCloseFromOnReceive) {
    RawTcp listener(4);
    SelfClosingSocket socket;
    Fd peer(connectedPeer(socket, listener));
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(write(peer.fd, "bye", 3), 3);
    ASSERT_TRUE(socket.waitClosed());
    EXPECT_EQ(readExactly(peer.fd, 1), ""); // shut down
    EXPECT_TRUE(socket.waitDescriptorGone());
    ASSERT_TRUE(closeWithin(socket)); // a later Close from outside neither blocks nor fails
    EXPECT_GE(socket.closeOverrideCalls.load(), 2);
    std::lock_guard<std::mutex> lock(socket.mutex);
    EXPECT_EQ(socket.receiveCalls, 1); // no error report after the own close
    EXPECT_EQ(socket.lastError, 0u);
    EXPECT_EQ(socket.closeCalls, 1);
}

namespace {

// A listening socket that attaches each waiting connection to the next
// prepared socket.
class AcceptingSocket : public CTcpSocket {
public:
    AcceptingSocket() : CTcpSocket(nullptr, "listener") { ipv4Mode_ = 1; }
    ~AcceptingSocket() override { Close(); }
    // The listen loop calls this again and again: after the one connection
    // it only idles.
    void OnAccept(uint32_t error) override {
        EXPECT_EQ(error, 0u);
        if (done.load()) {
            std::this_thread::sleep_for(10ms);
            return;
        }
        sockaddr_storage address{};
        uint32_t length = sizeof(address);
        if (Accept(&target, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            done.store(true);
            changed.notify_all();
        }
    }
    bool waitAccepted() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, WAIT, [&] { return done.load(); });
    }
    int descriptor() const { return descriptor_.load(); }

    RecordingSocket target;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> done{false};
};

} // namespace

TEST(TcpSocket, ListenAndAcceptThroughTheClass) {
    AcceptingSocket listener;
    EXPECT_EQ(listener.Accept(nullptr, nullptr, nullptr), 13u);
    EXPECT_EQ(listener.Accept(&listener.target, nullptr, nullptr), 13u); // not listening
    ASSERT_EQ(listener.CreateTcp(0, "127.0.0.1", TCP_SOCKET_STREAM, true), 0u);
    sockaddr_in bound{};
    uint32_t length = sizeof(bound);
    ASSERT_EQ(listener.GetLocalAddress(reinterpret_cast<sockaddr*>(&bound), &length), 0u);
    ASSERT_EQ(listener.Listen(), 0u);
    EXPECT_EQ(listener.IsListening(), 1);

    // The listen thread calls listen itself: retry until it accepts connections.
    Fd client(-1);
    for (int i = 0; i < 500; ++i) {
        client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client.fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) == 0)
            break;
        close(client.fd);
        client.fd = -1;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(listener.waitAccepted());
    RecordingSocket& accepted = listener.target;
    EXPECT_EQ(accepted.IsConnected(), 1);
    ASSERT_EQ(accepted.StartReceive(), 0u);
    EXPECT_EQ(accepted.StartReceive(), 0u); // already running
    ASSERT_EQ(write(client.fd, "abc", 3), 3);
    ASSERT_TRUE(accepted.waitReceived(3));
    EXPECT_EQ(accepted.received, "abc");
    EXPECT_EQ(accepted.send("def"), 3u);
    EXPECT_EQ(readExactly(client.fd, 3), "def");

    ASSERT_TRUE(closeWithin(listener)); // ends the listen thread
    EXPECT_EQ(listener.IsListening(), 0);
    EXPECT_EQ(listener.descriptor(), -1);
}
