// The service run: its message loop against a scripted queue and a
// recording kernel interface, and the built zel driven through its queue
// socket with svcqueue: answers, signals, a queue that can not be opened.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>

#include "app/ControllerNc2Service.h"
#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"
#include "platform/ServerMsgQueue.h"
#include "support/ProcessRun.h"
#include "vm/Controller.h"
#include "vm/VmTestSupport.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Delivers the script's ids, then fails; records every answer as "id=result".
class ScriptQueue final : public ServerMsgQueue {
public:
    explicit ScriptQueue(std::deque<uint32_t> script) : script(std::move(script)) {}
    ~ScriptQueue() override = default;
    void release() override {}
    int32_t init(const char*) override { return serverMsgOk; }
    int32_t wait(uint32_t* id) override {
        if (script.empty())
            return serverMsgFail;
        if (beforeEach)
            beforeEach(script.front());
        last_ = *id = script.front();
        script.pop_front();
        return serverMsgOk;
    }
    int32_t reply(uint32_t result) override {
        char text[32];
        std::snprintf(text, sizeof text, "%u=0x%x", last_, result);
        replies.push_back(text);
        return serverMsgOk;
    }
    std::deque<uint32_t> script;
    std::vector<std::string> replies;
    // Called with each id before it is delivered.
    std::function<void(uint32_t)> beforeEach;

private:
    uint32_t last_ = 0;
};

// A kernel interface that never becomes ready.
class DeafKernel : public RecordingKernel {
public:
    void start() override { ++starts; }
};

struct ServeCase {
    const char* name;
    std::deque<uint32_t> script;
    bool deaf;
    std::vector<std::string> replies;
    int starts, stops;
    size_t unread; // script entries never taken
};

} // namespace

TEST(ServiceRun, MessagesAreHandledAsTheTableSays) {
    const std::vector<ServeCase> cases = {
        {"in order", {1, 2, 3, 4, 5}, false, {"1=0x0", "2=0x0", "3=0x0", "4=0x0", "5=0x0"}, 1, 1, 0},
        // Quit without stop: the quit posted after the loop ends the controller.
        {"quit alone", {2, 5, 2}, false, {"2=0x0", "5=0x0"}, 0, 0, 1},
        {"unexpected id", {7, 2, 5}, false, {"2=0x0", "5=0x0"}, 0, 0, 0},
        {"wait fails", {2}, false, {"2=0x0"}, 0, 0, 0},
        {"not ready", {1, 2, 5}, true, {"1=0x80004005", "2=0x0", "5=0x0"}, 1, 1, 0},
    };
    for (const ServeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log({logError, logDebugController});
        ScriptQueue queue(c.script);
        RecordingKernel ready;
        DeafKernel deaf;
        RecordingKernel& kernel = c.deaf ? deaf : ready;
        Controller controller;
        controller.kernel = &kernel;
        // A deaf kernel interface is given up after 5 polls instead of 20000.
        ControllerNc2Service::serve(queue, controller, c.deaf ? 5 : ControllerNc2Service::initReadyPolls);
        EXPECT_EQ(queue.replies, c.replies);
        EXPECT_EQ(kernel.starts, c.starts);
        EXPECT_EQ(kernel.stops, c.stops);
        EXPECT_EQ(queue.script.size(), c.unread);
        // The controller thread ran and ended before serve returned.
        EXPECT_EQ(log.count("[debugController] ControllerNc2Service::main begin"), 1);
        EXPECT_EQ(log.count("[debugController] ControllerNc2Service::main end"), 1);
        EXPECT_EQ(log.count("[debugController] ControllerNc2Service::run joining mainthread"), 1);
        EXPECT_EQ(log.count("[debugController] ControllerNc2Service::run unexpected message (id=7)"),
                  c.script.front() == 7 ? 1 : 0);
        EXPECT_EQ(log.count("[error] ControllerNc2Um::run failed to start kernel interface"), c.deaf ? 1 : 0);
    }
}

TEST(ServiceRun, EachMessageIsLoggedByName) {
    LogCapture log({logDebugController});
    ScriptQueue queue({1, 2, 3, 4, 5});
    RecordingKernel kernel;
    Controller controller;
    controller.kernel = &kernel;
    ControllerNc2Service::serve(queue, controller);
    std::vector<std::string> messages;
    for (const std::string& line : log.lines())
        if (line.find("::run ") != std::string::npos && line.find("joining") == std::string::npos)
            messages.push_back(line);
    EXPECT_EQ(messages, (std::vector<std::string>{"[debugController] ControllerNc2Service::run INIT",
                                                  "[debugController] ControllerNc2Service::run START",
                                                  "[debugController] ControllerNc2Service::run SHUTDOWN",
                                                  "[debugController] ControllerNc2Service::run STOP",
                                                  "[debugController] ControllerNc2Service::run QUIT"}));
}

TEST(ServiceRun, InitAfterStopFindsNoControllerAndFails) {
    // The second INIT comes once the controller thread has ended after STOP:
    // nothing starts the kernel interface any more.
    LogCapture log({logError, logDebugController});
    ScriptQueue queue({1, 4, 1, 5});
    bool stopped = false;
    queue.beforeEach = [&](uint32_t id) {
        if (id == 1 && stopped)
            for (int i = 0; i < 1000 && log.count("[debugController] ControllerNc2Service::main end") == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopped |= id == 4;
    };
    RecordingKernel kernel;
    Controller controller;
    controller.kernel = &kernel;
    ControllerNc2Service::serve(queue, controller, 2000);
    EXPECT_EQ(queue.replies, (std::vector<std::string>{"1=0x0", "4=0x0", "1=0x80004005", "5=0x0"}));
    EXPECT_EQ(kernel.starts, 1);
    EXPECT_EQ(log.count("[error] ControllerNc2Um::run failed to start kernel interface"), 1);
}

// Each run installs its own handler for both signals; a router address
// that is not usable still leaves the user-mode run's handlers in place.
TEST(ServiceRun, EachRunInstallsItsOwnSignalHandlers) {
    struct sigaction savedTerm = {}, savedInt = {};
    sigaction(SIGTERM, nullptr, &savedTerm);
    sigaction(SIGINT, nullptr, &savedInt);
    auto handlers = [] {
        struct sigaction term = {}, interrupt = {};
        sigaction(SIGTERM, nullptr, &term);
        sigaction(SIGINT, nullptr, &interrupt);
        return std::make_pair(term.sa_handler, interrupt.sa_handler);
    };
    serviceSignalHandlersInstall();
    EXPECT_EQ(handlers(), std::make_pair(&serviceSignalHandler, &serviceSignalHandler));
    EXPECT_FALSE(ControllerNc2Um::run(""));
    EXPECT_EQ(handlers(), std::make_pair(&umSignalHandler, &umSignalHandler));
    sigaction(SIGTERM, &savedTerm, nullptr);
    sigaction(SIGINT, &savedInt, nullptr);
}

namespace {

// zel's service run on a queue in a private directory.
struct ServiceProcess {
    explicit ServiceProcess(std::vector<std::string> args = {})
        : queue(dir.file("svc/q.sock")),
          zel(ZEL_BINARY, withService(std::move(args)), dir.path(), "zel",
              {std::string(serverMsgQueueEnvironment) + "=" + queue}) {}
    static std::vector<std::string> withService(std::vector<std::string> args) {
        args.insert(args.begin(), {"nif=service", "searchpath=./"});
        return args;
    }
    ProcessResult send(const std::vector<std::string>& messages) {
        std::vector<std::string> args = {"--timeout", "30000", "--socket", queue};
        args.insert(args.end(), messages.begin(), messages.end());
        return processRun(SVCQUEUE_BINARY, args);
    }
    TempDir dir;
    std::string queue;
    BackgroundProcess zel;
};

} // namespace

TEST(ServiceRunProcess, SignalsPrintSigtermAndTheServiceGoesOn) {
    ServiceProcess s({"logStderr", "debugController"});
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    s.zel.signal(SIGTERM);
    ASSERT_TRUE(s.zel.waitOutput("sigterm\n", 5000));
    auto r = s.send({"START", "SHUTDOWN"});
    EXPECT_EQ(r.out, "START 0x00000000\nSHUTDOWN 0x00000000\n");
    s.zel.signal(SIGINT);
    ASSERT_TRUE(s.zel.waitOutput("sigterm\nsigterm\n", 5000));
    r = s.send({"QUIT"});
    EXPECT_EQ(r.out, "QUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    EXPECT_EQ(s.zel.out(), "sigterm\nsigterm\n");
    const std::vector<std::string> lines = logLinesOf(s.zel.err());
    const std::vector<std::string> expected = {
        "[info] Start ZEL-Interpreter service",
        "[debugController] ControllerNc2Service::run begin",
        "[debugController] ControllerNc2Service::run START",
        "[debugController] ControllerNc2Service::run SHUTDOWN",
        "[debugController] ControllerNc2Service::run QUIT",
        "[debugController] ControllerNc2Service::run joining mainthread",
        "[debugController] ControllerNc2Service::run end",
        "[info] Stop ZEL-Interpreter service"};
    std::vector<std::string> seen;
    for (const std::string& line : lines)
        if (std::find(expected.begin(), expected.end(), line) != expected.end())
            seen.push_back(line);
    EXPECT_EQ(seen, expected) << s.zel.err();
    struct stat st{};
    EXPECT_NE(lstat(s.queue.c_str(), &st), 0) << "the socket is removed at the end";
}

TEST(ServiceRunProcess, AQueueThatCanNotBeOpenedEndsWithOne) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
    const std::string queue = dir.file("open/q.sock");
    BackgroundProcess zel(ZEL_BINARY, {"nif=service", "logStderr"}, dir.path(), "zel",
                          {std::string(serverMsgQueueEnvironment) + "=" + queue});
    EXPECT_EQ(zel.waitExit(10000), 1);
    const std::vector<std::string> lines = logLinesOf(zel.err());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[error] Failed to init message queue (hr=0x80004005)"),
              lines.end())
        << zel.err();
    struct stat st{};
    EXPECT_NE(lstat(queue.c_str(), &st), 0);
}

namespace {

// The warning lines of zel's standard error that end with the text.
size_t warningsEndingWith(const std::string& err, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : logLinesOf(err))
        count += line.rfind("[warning] ", 0) == 0 && line.size() >= text.size() &&
                 line.compare(line.size() - text.size(), text.size(), text) == 0;
    return count;
}

} // namespace

TEST(ServiceRunProcess, StopAndQuitGetThroughAFloodedQueue) {
    ServiceProcess s({"logStderr"});
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    // A client sends START after START and never reads an answer, until the
    // service takes no more: it is stuck answering.
    const int flooder = unixConnectWait(s.queue, 10000);
    ASSERT_GE(flooder, 0);
    const uint8_t start[4] = {2, 0, 0, 0};
    size_t at = 0;
    for (;;) {
        const ssize_t n = send(flooder, start + at, sizeof start - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at = (at + static_cast<size_t>(n)) % sizeof start;
            continue;
        }
        pollfd writable{flooder, POLLOUT, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || poll(&writable, 1, 1000) == 0)
            break;
    }
    // The flooder is dropped once its answers go untaken for a few seconds.
    const ProcessResult r = s.send({"STOP", "QUIT"});
    EXPECT_EQ(r.out, "STOP 0x00000000\nQUIT 0x00000000\n") << r.err;
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    EXPECT_EQ(warningsEndingWith(s.zel.err(), "': the answer was not taken, connection closed"), 1u) << s.zel.err();
    close(flooder);
}

TEST(ServiceRunProcess, StopAndQuitGetThroughAnIdleQueue) {
    ServiceProcess s({"logStderr"});
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    // A client that sends nothing takes no one's turn.
    std::vector<int> idle = {unixConnectWait(s.queue, 10000)};
    EXPECT_EQ(s.send({"START"}).out, "START 0x00000000\n");
    // With every place taken by idle clients, the one idle longest is
    // dropped for a client that connects.
    while (idle.size() < 8)
        idle.push_back(unixConnect(s.queue));
    for (const int fd : idle)
        ASSERT_GE(fd, 0);
    const ProcessResult r = s.send({"STOP", "QUIT"});
    EXPECT_EQ(r.out, "STOP 0x00000000\nQUIT 0x00000000\n") << r.err;
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    EXPECT_EQ(warningsEndingWith(s.zel.err(), "': idle while another client waits, connection closed"), 1u)
        << s.zel.err();
    for (const int fd : idle)
        close(fd);
}

TEST(ServiceRunProcess, ASecondServiceOnTheQueueEndsWithItsReason) {
    ServiceProcess s;
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    BackgroundProcess second(ZEL_BINARY, {"nif=service", "searchpath=./"}, s.dir.path(), "second",
                             {std::string(serverMsgQueueEnvironment) + "=" + s.queue});
    EXPECT_EQ(second.waitExit(10000), 1);
    const std::vector<std::string> lines = logLinesOf(second.err());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Service message queue '" + s.queue + "': another service is serving it"),
              lines.end())
        << second.err();
    EXPECT_EQ(second.out(), "");
    // The first goes on serving.
    EXPECT_EQ(s.send({"QUIT"}).out, "QUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
}

TEST(ServiceRunProcess, InitStartStopQuitWithTheKernelLink) {
    RouterProcess router({"--no-logger"});
    ASSERT_TRUE(router.ready());
    NcKernelProcess kernel(router.socketPath(), {"--logger"});
    ASSERT_TRUE(kernel.ready());
    ServiceProcess s({"-umRuntime=ux:" + router.socketPath() + ":1", "debugController"});
    ASSERT_TRUE(pathWait(s.queue, 10000)) << s.zel.err();
    // INIT opens the link's ports: ready.
    EXPECT_EQ(s.send({"INIT", "START"}).out, "INIT 0x00000000\nSTART 0x00000000\n");
    // A request the link does not serve (no channel before discovery):
    // refused, and its error line goes to the kernel's logger (without the
    // time stamp).
    const NcKernelProcess::Answer answer = kernel.read(0x9000, 0, 4);
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 1794u);
    const std::string log = kernel.waitLine("^LOG ", 10000);
    EXPECT_EQ(log, "LOG flags=0x94 text=[error] KernelInterfaceNc2executeEventRead: RixError: no channel with that "
                   "id (1794)")
        << kernel.journal();
    // STOP closes the link and ends the controller thread; QUIT the run.
    EXPECT_EQ(s.send({"STOP", "QUIT"}).out, "STOP 0x00000000\nQUIT 0x00000000\n");
    EXPECT_EQ(s.zel.waitExit(10000), 0) << s.zel.err();
    const std::vector<std::string> lines = logLinesOf(s.zel.err());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[debugController] ControllerNc2Service::main end"), 1);
}
