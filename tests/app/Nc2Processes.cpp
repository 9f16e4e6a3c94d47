/*
 * Runs programs in the background for tests and observes them from outside, by polling their
 * output files, exit status and sockets. The constructor leaves a pid and the write end of a pipe;
 * the waits, commands and signals work on these until waitExit reaps the process and keeps its
 * exit code. The free functions build on that: one runs zel on a file to its end, and the geometry
 * helpers add a router and a kernel peer and then read the kernel's journal.
 */
#include "app/Nc2Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"

namespace KwKestoTest {

namespace {

using Clock = std::chrono::steady_clock;

// The test comes before the deadline check, so it runs at least once even with a time-out of 0,
// and once more after the last sleep.
template <class Test>
bool waitUntil(int timeoutMs, Test test) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (test())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& dir, const std::string& name,
                                     const std::vector<std::string>& env)
    : outPath_(dir + "/" + name + ".out"), errPath_(dir + "/" + name + ".err") {
    // Close-on-exec keeps the write end out of programs started later, which would otherwise hold
    // this one's standard input open after the destructor closes it.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    ::signal(SIGPIPE, SIG_IGN); // a peer that ended must not end the test with it
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int pid = out < 0 || err < 0 ? -1 : processStart(program, args, {in[0], out, err}, dir, true, env);
    for (int fd : {out, err})
        if (fd >= 0)
            close(fd);
    close(in[0]);
    // On failure pid_ and input_ stay -1: started() is false and command returns "" at once.
    if (pid < 0) {
        close(in[1]);
        return;
    }
    input_ = in[1];
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    stop();
    if (input_ >= 0)
        close(input_);
}

std::string BackgroundProcess::out() const { return fileRead(outPath_); }
std::string BackgroundProcess::err() const { return fileRead(errPath_); }

bool BackgroundProcess::waitOutput(const std::string& text, int timeoutMs, bool inErr) const {
    return waitUntil(timeoutMs, [&] { return (inErr ? err() : out()).find(text) != std::string::npos; });
}

bool BackgroundProcess::waitLogLines(const std::string& line, size_t count, int timeoutMs) const {
    return waitUntil(timeoutMs, [&] {
        const std::vector<std::string> lines = logLinesOf(err());
        return size_t(std::count(lines.begin(), lines.end(), line)) >= count;
    });
}

std::string BackgroundProcess::command(const std::string& line, int timeoutMs) {
    const std::string text = line + "\n";
    if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "";
    std::string answer;
    waitUntil(timeoutMs, [&] {
        const std::string all = out();
        // answered_ moves past complete lines only, so a half-written line is read again at the
        // next poll. With "info\nOK a\nOK b\n" the first command skips "info", returns "OK a" and
        // leaves answered_ at 10, where the next one finds "OK b".
        for (size_t at = answered_; at < all.size();) {
            const size_t end = all.find('\n', at);
            if (end == std::string::npos)
                return false;
            const std::string l = all.substr(at, end - at);
            at = end + 1;
            answered_ = at;
            if (l.rfind("OK", 0) == 0 || l.rfind("ERR", 0) == 0) {
                answer = l;
                return true;
            }
        }
        return false;
    });
    return answer;
}

void BackgroundProcess::signal(int number) const {
    // The guard matters: kill with pid -1 would signal every process the test may signal.
    if (pid_ > 0)
        kill(pid_, number);
}

int BackgroundProcess::waitExit(int timeoutMs) {
    if (pid_ <= 0)
        return exitCode_;
    int status = 0;
    const bool ended = waitUntil(timeoutMs, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended)
        return -1;
    // An exit with 3 gives 3, an end by SIGKILL 128 + 9 = 137. Clearing pid_ afterwards makes
    // later calls return the kept code instead of waiting for a reaped process.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return exitCode_;
}

int BackgroundProcess::stop(int timeoutMs) {
    if (pid_ <= 0)
        return exitCode_;
    kill(pid_, SIGTERM);
    if (waitExit(timeoutMs) >= 0)
        return exitCode_;
    // waitExit gave -1, so the process is not reaped and its pid still belongs to it. The second
    // wait has its own timeoutMs, so stop can take about twice that.
    kill(pid_, SIGKILL);
    return waitExit(timeoutMs);
}

bool BackgroundProcess::running() {
    siginfo_t info{};
    // WNOWAIT leaves an ended process unreaped, so that waitExit can still collect its exit code.
    // si_pid stays 0 while there is no end to report.
    return pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool pathWait(const std::string& path, int timeoutMs) {
    struct stat st{};
    return waitUntil(timeoutMs, [&] { return lstat(path.c_str(), &st) == 0; });
}

int unixConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

int unixConnectWait(const std::string& path, int timeoutMs) {
    int fd = -1;
    // Each try uses a new socket; unixConnect closes the one that failed.
    waitUntil(timeoutMs, [&] { return (fd = unixConnect(path)) >= 0; });
    return fd;
}

int nc2lFileRun(const std::string& routerSocket, const TempDir& dir, const std::string& file, std::string& out,
                std::string& err, int timeoutMs) {
    const std::string wd = dir.file("wd");
    mkdir(wd.c_str(), 0700);
    BackgroundProcess zel(ZEL_BINARY,
                          {"nif=nc2l", "-umRuntime=ux:" + routerSocket + ":1", "workingdirectory=" + wd,
                           "searchpath=./", "group=1", "file=" + file},
                          dir.path(), "zel");
    const int code = zel.waitExit(timeoutMs);
    // code stays -1 after the stop, which tells the caller of the time-out. The output is read
    // only afterwards, to include what zel wrote while ending.
    if (code < 0)
        zel.stop();
    out = zel.out();
    err = zel.err();
    return code;
}

GeometryRun geometryRunOf(const std::string& program) {
    // The kernel needs the router's socket path, so the router comes first; destruction in reverse
    // order ends the kernel before it.
    RouterProcess router({"--no-logger"});
    NcKernelProcess kernel(router.socketPath());
    EXPECT_TRUE(router.ready() && kernel.ready());
    TempDir dir;
    fileWrite(dir.file("p.zel"), program);
    GeometryRun run;
    std::string out;
    run.exitCode = nc2lFileRun(router.socketPath(), dir, "p.zel", out, run.err);
    for (std::string& record : kernel.journalLines("REC "))
        if (journalField(record, "type") == "2")
            run.records.push_back(std::move(record));
    return run;
}

std::vector<std::string> geometryRecordsOf(const std::string& program) {
    GeometryRun run = geometryRunOf(program);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return std::move(run.records);
}

std::vector<std::string> logLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only digits and dots before " [" count as a time stamp: "12.345 [error] x" becomes
        // "[error] x", while "Channel 0 [x]" stays whole.
        const size_t bracket = line.find(" [");
        if (bracket != std::string::npos && line.find_first_not_of("0123456789.") == bracket)
            line = line.substr(bracket + 1);
        lines.push_back(line);
        // A last line without a newline is kept; a closing newline adds no empty line.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

} // namespace KwKestoTest
