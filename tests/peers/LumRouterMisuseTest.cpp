// The router process under misuse: peers that never read or stop inside a
// frame, more clients than descriptors, and TCP peers of other users.
#include "peers/RouterPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;
using KwKesto::handhex::hexNorm;

namespace {

const char* PROBE = "03 10 00 00 00 00";
const char* PROBE_ANSWER = "03 10 04 00 00 00 | 01 00 00 00";

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// A frame of dataLength bytes (0x5A) to a port of the router's node, with
// the invoke id.
std::vector<uint8_t> frameTo(uint16_t port, uint32_t dataLength, uint8_t invoke = 0) {
    std::vector<uint8_t> message = hexBytes("00 00 00 00 00 00 | 7F 00 00 01 01 01 00 00 | 00 00 00 00 00 00 00 00 |"
                                            " 42 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");
    put32(message, 2, 32 + dataLength);
    message[12] = uint8_t(port);
    message[13] = uint8_t(port >> 8);
    put32(message, 26, dataLength);
    message[34] = invoke;
    message.resize(message.size() + dataLength, 0x5A);
    return message;
}

bool probeAnswered(RawClient& client) {
    client.sendHex(PROBE);
    return client.receiveHex(10) == hexNorm(PROBE_ANSWER);
}

// Reads answers until one with error 6 (no such port) for the invoke id comes.
bool answeredNoPort(RawClient& client, uint8_t invoke) {
    for (std::vector<uint8_t> answer; (answer = client.receive(38)).size() == 38;)
        if (answer[30] == 0x06 && answer[34] == invoke)
            return true;
    return false;
}

std::string routerLog(const RouterProcess& router) { return fileRead(router.file("stderr")); }

// The router's user and system CPU time in seconds.
double cpuSeconds(int pid) {
    const long ticks = cpuTicks(pid);
    return ticks < 0 ? -1 : double(ticks) / double(sysconf(_SC_CLK_TCK));
}

TEST(LumRouterMisuseTest, PeersThatDoNotReadOrStopInsideAFrameStayWithinTheRoutersBound) {
    // 8 MiB for all peers, below the 16 MiB one peer may hold: only the
    // router's bound stops these peers.
    RouterProcess router({"--max-memory", "8388608"});
    ASSERT_TRUE(router.ready()) << router.readyLine();
    RawClient sender, reader;
    const int senderPort = sender.connectPort(router.socketPath(), 0);
    const int readerPort = reader.connectPort(router.socketPath(), 0);
    ASSERT_GT(senderPort, 0);
    ASSERT_GT(readerPort, 0);
    // Well-behaved peers keep working: a probe, and a frame between two ports.
    auto wellBehaved = [&](uint8_t invoke) {
        RawClient probe;
        if (!probe.connectUnix(router.socketPath()) || !probeAnswered(probe))
            return false;
        sender.send(frameTo(uint16_t(readerPort), 16, invoke));
        const std::vector<uint8_t> got = reader.receive(54);
        return got.size() == 54 && got[34] == invoke;
    };

    {
        SCOPED_TRACE("1.2 million probes and no answer read: 12 MB of small answers");
        RawClient flooder;
        ASSERT_TRUE(flooder.connectUnix(router.socketPath()));
        std::vector<uint8_t> probes;
        const std::vector<uint8_t> probe = hexBytes(PROBE);
        for (int i = 0; i < 1200000; ++i)
            probes.insert(probes.end(), probe.begin(), probe.end());
        flooder.send(probes);
        ASSERT_TRUE(flooder.sentAllTaken());
        EXPECT_TRUE(flooder.closedByPeer());
        EXPECT_TRUE(wellBehaved(1));
    }
    {
        SCOPED_TRACE("three ports that never read, 12 MiB sent to each");
        RawClient idle[3];
        int ports[3];
        for (int i = 0; i < 3; ++i)
            ASSERT_GT(ports[i] = idle[i].connectPort(router.socketPath(), 0), 0);
        for (int round = 0; round < 192; ++round)
            for (int port : ports)
                sender.send(frameTo(uint16_t(port), 64 * 1024));
        // Each of them is gone: a request to it now comes back with error 6.
        for (int i = 0; i < 3; ++i) {
            sender.send(frameTo(uint16_t(ports[i]), 0, uint8_t(0x70 + i)));
            EXPECT_TRUE(answeredNoPort(sender, uint8_t(0x70 + i))) << "port " << ports[i];
        }
        EXPECT_TRUE(wellBehaved(2));
    }
    {
        SCOPED_TRACE("four connections that stop after 3 MiB of a 4 MiB frame");
        const std::vector<uint8_t> frame = frameTo(uint16_t(readerPort), (4u << 20) - 32);
        const std::vector<uint8_t> part(frame.begin(), frame.begin() + (3 << 20));
        RawClient partial[4];
        for (RawClient& client : partial) {
            ASSERT_TRUE(client.connectUnix(router.socketPath()));
            client.send(part);
        }
        int closed = 0;
        for (RawClient& client : partial) {
            ASSERT_TRUE(client.sentAllTaken());
            closed += client.closedByPeer(0);
        }
        // No three of them fit in 8 MiB.
        EXPECT_GE(closed, 2);
        EXPECT_TRUE(wellBehaved(3));
    }
    EXPECT_NE(routerLog(router).find("the router's memory bound is reached"), std::string::npos) << routerLog(router);
}

// The soft descriptor limit of this process, lowered while the router starts
// (which inherits it) and put back afterwards.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

std::unique_ptr<RouterProcess> routerWithDescriptors(rlim_t soft) {
    DescriptorLimit limit(soft);
    return std::make_unique<RouterProcess>();
}

TEST(LumRouterMisuseTest, ConnectionsBeyondWhatTheDescriptorLimitAllowsAreClosedAtOnce) {
    const std::unique_ptr<RouterProcess> router = routerWithDescriptors(40);
    ASSERT_TRUE(router->ready()) << router->readyLine();
    std::vector<std::unique_ptr<RawClient>> accepted;
    bool refused = false;
    for (int attempt = 0; attempt < 40 && !refused; ++attempt) {
        auto client = std::make_unique<RawClient>();
        ASSERT_TRUE(client->connectUnix(router->socketPath()));
        client->sendHex(PROBE);
        const std::string answer = client->receiveHex(10);
        if (answer == hexNorm(PROBE_ANSWER))
            accepted.push_back(std::move(client));
        else
            refused = answer.empty() && client->closedByPeer();
    }
    EXPECT_TRUE(refused);
    EXPECT_GT(accepted.size(), 0u);
    EXPECT_LT(accepted.size(), 40u);
    EXPECT_NE(routerLog(*router).find("as many as the descriptor limit allows"), std::string::npos)
        << routerLog(*router);

    // One leaves: a client takes its place once the router has seen it go
    // (those that come earlier are closed at once).
    accepted.pop_back();
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        RawClient next;
        ASSERT_TRUE(next.connectUnix(router->socketPath()));
        answered = probeAnswered(next);
    }
    EXPECT_TRUE(answered);
}

TEST(LumRouterMisuseTest, OutOfDescriptorsTheListenerRestsUntilOneIsFree) {
    RouterProcess router;
    ASSERT_TRUE(router.ready()) << router.readyLine();
    // The limit lowered under the running router so that one more descriptor
    // is left: the lowest number it does not hold.
    std::set<long> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(router.pid()) + "/fd"))
        held.insert(std::stol(entry.path().filename().string()));
    long lowestFree = 0;
    while (held.count(lowestFree) != 0)
        ++lowestFree;
    rlimit saved{}, lowered{};
    ASSERT_EQ(prlimit(router.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    lowered = saved;
    lowered.rlim_cur = rlim_t(lowestFree) + 1;
    ASSERT_EQ(prlimit(router.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

    auto last = std::make_unique<RawClient>();
    RawClient waiting;
    ASSERT_TRUE(last->connectUnix(router.socketPath()));
    EXPECT_TRUE(probeAnswered(*last));
    ASSERT_TRUE(waiting.connectUnix(router.socketPath())); // queued: no descriptor for it
    waiting.sendHex(PROBE);
    EXPECT_TRUE(eventually([&] { return routerLog(router).find("not accepting for") != std::string::npos; }, 10000))
        << routerLog(router);
    // Meanwhile the router sleeps instead of polling a listener it cannot serve.
    const double before = cpuSeconds(router.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuSeconds(router.pid()) - before, 0.3);

    // A descriptor freed: the waiting client is taken and answered.
    last.reset();
    EXPECT_EQ(waiting.receiveHex(10), hexNorm(PROBE_ANSWER));
    ASSERT_EQ(prlimit(router.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
}

// A probe over TCP from a child process, as the user given (-1: this one)
// and over an IPv4 or an IPv6 socket: 0 answered, 1 closed without an
// answer, 2 no answer in time, 3 no connection, 4 no IPv6 here.
int tcpProbeAs(uint16_t port, int uid, bool ipv6) {
    const pid_t pid = fork();
    if (pid < 0)
        return 3;
    if (pid > 0) {
        const int code = waitFor(pid, 15000);
        if (code < 0) { // no end in time: the child goes now
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return code;
    }
    // Only system calls from here: the test program may have threads.
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0))
        _exit(3);
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        _exit(ipv6 ? 4 : 3);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr.s6_addr[10] = v6.sin6_addr.s6_addr[11] = 0xFF; // ::ffff:127.0.0.1
    std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
    const int connected = ipv6 ? connect(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6)
                               : connect(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    const uint8_t probe[6] = {0x03, 0x10, 0, 0, 0, 0};
    if (connected != 0 || send(fd, probe, sizeof probe, MSG_NOSIGNAL) != ssize_t(sizeof probe))
        _exit(3);
    uint8_t answer[10];
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof answer && poll(&p, 1, 5000) == 1) {
        const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
        if (n <= 0)
            _exit(got == 0 ? 1 : 3);
        got += size_t(n);
    }
    _exit(got == sizeof answer ? 0 : 2);
}

TEST(LumRouterMisuseTest, TcpPeersOfOtherUsersAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const int nobody = 65534;
    const struct {
        const char* what;
        std::vector<std::string> args;
        int uid;
        bool ipv6;
        int expected;
    } cases[] = {
        {"another user, IPv4", {}, nobody, false, 1},
        {"another user, IPv6 socket on the v4-mapped address", {}, nobody, true, 1},
        {"this user, IPv6 socket on the v4-mapped address", {}, -1, true, 0},
        {"another user with --allow-other-users", {"--allow-other-users"}, nobody, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RouterProcess router(c.args);
        ASSERT_TRUE(router.ready()) << router.readyLine();
        const int result = tcpProbeAs(router.tcpPort(), c.uid, c.ipv6);
        if (result == 4)
            continue; // no IPv6 on this host
        EXPECT_EQ(result, c.expected);
        const bool logged = routerLog(router).find("a TCP peer of user 65534 refused") != std::string::npos;
        EXPECT_EQ(logged, c.expected == 1) << routerLog(router);
    }
}

} // namespace
