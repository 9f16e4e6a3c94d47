// The service message queue on its socket: messages and answers on the
// connection they came from, the socket's place and rights, refused peers
// and clients served in turn, and the svcqueue client program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <thread>

#include "app/Nc2Processes.h"
#include "platform/ServerMsgQueue.h"
#include "support/ProcessRun.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

struct QueueDeleter {
    void operator()(ServerMsgQueue* q) const { q->release(); }
};
using QueuePtr = std::unique_ptr<ServerMsgQueue, QueueDeleter>;

// A queue in a folder of its own below a temporary directory.
struct QueueFixture {
    explicit QueueFixture(uint32_t peerUid = geteuid())
        : path(dir.file("svc/q.sock")), queue(serverMsgQueueSocketCreate(path, peerUid)) {}
    TempDir dir;
    std::string path;
    QueuePtr queue;
};

// Serves messages on a thread: answers id * 16 + 1, leaves 7 unanswered,
// ends after 5 (answered) or when wait fails. A test that ends early does not
// leave it waiting: going, it sends the ending message on a fresh connection
// to path.
class Server {
public:
    Server(ServerMsgQueue& queue, std::string path) : path_(std::move(path)), thread_([this, &queue] {
        for (;;) {
            uint32_t id = 0;
            if (queue.wait(&id) < 0)
                break;
            ids.push_back(id);
            // Marked before the answer, which the destructor may follow at once.
            ended_ = id == serverMsgQuit;
            if (id != 7)
                queue.reply(id * 16 + 1);
            if (ended_)
                return;
        }
        ended_ = true;
    }) {}
    ~Server() {
        if (thread_.joinable() && !ended_) {
            ServerMsgClient client;
            int32_t result = 0;
            if (client.connect(path_) == 0)
                client.send(serverMsgQuit, &result, 5000);
        }
        join();
    }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<uint32_t> ids;

private:
    std::string path_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// A connection that sends unanswered messages without a pause, on a thread,
// until stopped or gone.
class Flood {
public:
    explicit Flood(const std::string& path) : fd_(unixConnect(path)) {
        if (fd_ >= 0)
            thread_ = std::thread([this] {
                const uint8_t unanswered[4] = {7, 0, 0, 0};
                for (int i = 0; i < 100000 && flooding_; ++i)
                    if (::send(fd_, unanswered, sizeof unanswered, MSG_NOSIGNAL) != sizeof unanswered)
                        return;
            });
    }
    ~Flood() { stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    bool connected() const { return fd_ >= 0; }
    void stop() {
        flooding_ = false;
        if (fd_ < 0)
            return;
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    std::atomic<bool> flooding_{true};
    std::thread thread_;
};

mode_t modeOf(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Ends a waiting server: QUIT on a fresh connection.
void quit(const std::string& path) {
    ServerMsgClient client;
    ASSERT_EQ(client.connect(path), 0);
    int32_t result = 0;
    EXPECT_EQ(client.send(serverMsgQuit, &result, 5000), 1);
}

} // namespace

TEST(ServiceQueue, MessagesAreAnsweredOnTheirConnection) {
    QueueFixture f;
    ASSERT_EQ(f.queue->init("/usr/bin/zel"), serverMsgOk);
    // The folder is made for the owner alone, the socket is the owner's.
    EXPECT_EQ(modeOf(f.dir.file("svc")) & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(f.path)));
    EXPECT_EQ(modeOf(f.path) & 0777, 0600u);
    {
        Server server(*f.queue, f.path);
        ServerMsgClient first;
        ASSERT_EQ(first.connect(f.path), 0);
        int32_t result = 0;
        EXPECT_EQ(first.send(1, &result, 5000), 1);
        EXPECT_EQ(result, 17);
        EXPECT_EQ(first.send(0xFFFFFFFF, &result, 5000), 1);
        EXPECT_EQ(result, -15);
        // A message left unanswered: the client's time-out, then the next one is served.
        EXPECT_EQ(first.send(7, &result, 100), 0);
        EXPECT_EQ(first.send(2, &result, 5000), 1);
        EXPECT_EQ(result, 33);
        first.close();
        // The next client after the first has gone.
        ServerMsgClient second;
        ASSERT_EQ(second.connect(f.path), 0);
        EXPECT_EQ(second.send(5, &result, 5000), 1);
        EXPECT_EQ(result, 81);
        server.join();
        EXPECT_EQ(server.ids, (std::vector<uint32_t>{1, 0xFFFFFFFF, 7, 2, 5}));
    }
    // Nothing to answer: no message pending.
    EXPECT_EQ(f.queue->reply(0), serverMsgFail);
    f.queue.reset();
    EXPECT_EQ(modeOf(f.path), 0u) << "release removes the socket";
}

TEST(ServiceQueue, ClientsAreServedInTurn) {
    // One client sends unanswered messages without a pause: the others are
    // still served, each on its own connection.
    QueueFixture f;
    ASSERT_EQ(f.queue->init("zel"), serverMsgOk);
    Server server(*f.queue, f.path);
    ServerMsgClient first, second;
    ASSERT_EQ(first.connect(f.path), 0);
    int32_t result = 0;
    EXPECT_EQ(first.send(2, &result, 5000), 1);
    EXPECT_EQ(result, 33);

    Flood flood(f.path);
    ASSERT_TRUE(flood.connected());
    ASSERT_EQ(second.connect(f.path), 0);
    EXPECT_EQ(second.send(3, &result, 5000), 1);
    EXPECT_EQ(result, 49);
    EXPECT_EQ(first.send(4, &result, 5000), 1);
    EXPECT_EQ(result, 65);
    flood.stop();
    EXPECT_EQ(second.send(5, &result, 5000), 1);
    EXPECT_EQ(result, 81);
    server.join();
    std::vector<uint32_t> answered;
    std::copy_if(server.ids.begin(), server.ids.end(), std::back_inserter(answered), [](uint32_t id) { return id != 7; });
    EXPECT_EQ(answered, (std::vector<uint32_t>{2, 3, 4, 5}));
}

TEST(ServiceQueue, AClientStalledInsideAMessageIsDropped) {
    // Half a message and then nothing: the others are served meanwhile, and
    // after a few seconds the queue closes that connection.
    QueueFixture f;
    ASSERT_EQ(f.queue->init("zel"), serverMsgOk);
    LogCapture log({logWarning});
    Server server(*f.queue, f.path);
    const int stalled = unixConnect(f.path);
    ASSERT_GE(stalled, 0);
    const uint8_t half[2] = {2, 0};
    EXPECT_EQ(::send(stalled, half, sizeof half, MSG_NOSIGNAL), 2);
    ServerMsgClient other;
    ASSERT_EQ(other.connect(f.path), 0);
    int32_t result = 0;
    EXPECT_EQ(other.send(3, &result, 5000), 1);
    EXPECT_EQ(result, 49);
    pollfd closed{stalled, POLLIN, 0};
    char byte = 0;
    EXPECT_EQ(poll(&closed, 1, 15000), 1);
    EXPECT_EQ(recv(stalled, &byte, 1, 0), 0);
    close(stalled);
    quit(f.path);
    server.join();
    EXPECT_EQ(server.ids, (std::vector<uint32_t>{3, serverMsgQuit}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[warning] Service message queue '" + f.path +
                                                    "': incomplete message, connection closed"});
}

TEST(ServiceQueue, APeerOfAnotherUserIsRefusedAndLogged) {
    // The service side expects another user; it runs in a process of its
    // own, whose wait never ends, and logs to a file.
    TempDir dir;
    const std::string path = dir.file("svc/q.sock");
    const std::string logPath = dir.file("log");
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0)
            _exit(1);
        Log::logStderrSet(true);
        Log::categorySet(logWarning, 1);
        ServerMsgQueue* queue = serverMsgQueueSocketCreate(path, geteuid() + 1);
        if (queue->init("zel") != serverMsgOk)
            _exit(1);
        uint32_t id = 0;
        queue->wait(&id);
        _exit(2);
    }
    ASSERT_GT(child, 0);
    ServerMsgClient client;
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
        connected = client.connect(path) == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int32_t result = 0;
    const int sent = connected ? client.send(5, &result, 5000) : 0;
    const std::string line = "[warning] Service message queue '" + path + "': connection of user " +
                             std::to_string(geteuid()) + " (process " + std::to_string(getpid()) + ") refused";
    bool logged = false;
    for (int i = 0; i < 500 && !logged; ++i) {
        const auto lines = logLinesOf(fileRead(logPath));
        logged = std::find(lines.begin(), lines.end(), line) != lines.end();
        if (!logged)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    const bool stillWaiting = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_TRUE(connected);
    EXPECT_EQ(sent, -1) << "the connection is closed without an answer";
    EXPECT_TRUE(logged) << fileRead(logPath);
    EXPECT_TRUE(stillWaiting) << "the service goes on waiting";
}

TEST(ServiceQueue, InitRefusesUnsafeOrBusyPlaces) {
    TempDir dir;
    LogCapture log({logError});
    // A folder open to others.
    ASSERT_EQ(mkdir(dir.file("open").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("open").c_str(), 0755), 0);
    QueuePtr open(serverMsgQueueSocketCreate(dir.file("open/q.sock"), geteuid()));
    EXPECT_EQ(open->init("zel"), serverMsgFail);
    // A file that is not a socket stays.
    ASSERT_EQ(mkdir(dir.file("own").c_str(), 0700), 0);
    fileWrite(dir.file("own/q.sock"), "data");
    QueuePtr notSocket(serverMsgQueueSocketCreate(dir.file("own/q.sock"), geteuid()));
    EXPECT_EQ(notSocket->init("zel"), serverMsgFail);
    EXPECT_EQ(fileRead(dir.file("own/q.sock")), "data");
    // A path that does not fit a socket address; no program path.
    QueuePtr tooLong(serverMsgQueueSocketCreate(dir.file("own/" + std::string(120, 'x')), geteuid()));
    EXPECT_EQ(tooLong->init("zel"), serverMsgInvalidArgument);
    QueuePtr noProgram(serverMsgQueueSocketCreate(dir.file("own/p.sock"), geteuid()));
    EXPECT_EQ(noProgram->init(nullptr), serverMsgInvalidArgument);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[error] Service message queue '" + dir.file("open/q.sock") + "': the folder '" +
                      dir.file("open") + "' must be a folder of this user closed to others (mode 0700)",
                  "[error] Service message queue '" + dir.file("own/q.sock") +
                      "': the path exists and is not a socket",
                  "[error] Service message queue '" + dir.file("own/" + std::string(120, 'x')) +
                      "': not a usable socket path"}));
}

TEST(ServiceQueue, ALiveSocketIsKeptAStaleOneReplaced) {
    QueueFixture f;
    ASSERT_EQ(f.queue->init("zel"), serverMsgOk);
    QueuePtr second(serverMsgQueueSocketCreate(f.path, geteuid()));
    EXPECT_EQ(second->init("zel"), serverMsgFail);
    second.reset();
    EXPECT_TRUE(S_ISSOCK(modeOf(f.path))) << "the refused queue leaves the live socket";
    {
        Server server(*f.queue, f.path);
        quit(f.path);
    }
    // A socket whose service has gone (left behind by a crash) is replaced.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stalePath = f.dir.file("svc/stale.sock");
    std::strcpy(address.sun_path, stalePath.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    QueuePtr replacing(serverMsgQueueSocketCreate(stalePath, geteuid()));
    EXPECT_EQ(replacing->init("zel"), serverMsgOk);
    Server server(*replacing, stalePath);
    quit(stalePath);
}

TEST(ServiceQueue, ClientProgramPrintsEachAnswer) {
    QueueFixture f;
    ASSERT_EQ(f.queue->init("zel"), serverMsgOk);
    {
        Server server(*f.queue, f.path);
        auto r = processRun(SVCQUEUE_BINARY, {"--socket", f.path, "INIT", "START", "SHUTDOWN", "STOP", "0x10"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "INIT 0x00000011\nSTART 0x00000021\nSHUTDOWN 0x00000031\nSTOP 0x00000041\n"
                         "0x10 0x00000101\n");
        // An unanswered message ends the client after its time-out.
        r = processRun(SVCQUEUE_BINARY, {"--timeout", "200", "--socket", f.path, "7", "QUIT"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "7 timeout\n");
        r = processRun(SVCQUEUE_BINARY, {"--socket", f.path, "QUIT"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "QUIT 0x00000051\n");
    }
    f.queue.reset();
    auto r = processRun(SVCQUEUE_BINARY, {"--socket", f.path, "QUIT"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("svcqueue: can not connect to '" + f.path + "'", 0), 0u) << r.err;
    for (auto args : std::vector<std::vector<std::string>>{{}, {"HELLO"}, {"--timeout", "x", "QUIT"}, {"0x100000000"}})
        EXPECT_EQ(processRun(SVCQUEUE_BINARY, args).exitCode, 64);
}

// --help is asked for: the usage on standard output and 0; a wrong command
// line gets the same text on standard error and 64.
TEST(ServiceQueue, ClientProgramUsage) {
    const ProcessResult help = processRun(SVCQUEUE_BINARY, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: svcqueue [--socket PATH] [--timeout MS] ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("(default: $KESTO_SERVICE_QUEUE, else /run/kesto/zel-service.sock)"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
    const ProcessResult wrong = processRun(SVCQUEUE_BINARY, {"HELLO"});
    EXPECT_EQ(wrong.exitCode, 64);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, help.out);
}
