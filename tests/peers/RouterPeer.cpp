/*
 * Runs the router as a child process and lets tests talk to it over pipes and raw sockets. spawn
 * sets up the pipes and starts the child; the RouterProcess constructor then waits for the READY
 * line, takes the TCP port from it, and its destructor stops the child and reports a bad exit
 * code. Text from the child's standard output goes through readLine, which keeps leftover bytes
 * between calls, so READY and later replies share one buffer. RawClient holds one socket, which
 * must be connected before anything is sent or received on it.
 */
#include "peers/RouterPeer.h"
#include "support/SocketRead.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace KwKestoTest {

namespace {

constexpr int READY_TIMEOUT_MS = 10000;
constexpr int REPLY_TIMEOUT_MS = 5000;
constexpr int STOP_TIMEOUT_MS = 5000;
constexpr int RESIGNAL_MS = 500;

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0, not a negative wait. Loops ask again before each wait, so many small
// reads still share one total time.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

// Starts program with stdin and stdout on pipes and stderr into a file.
int spawn(const std::string& program, const std::vector<std::string>& args, int& input, int& output,
          const std::string& errPath) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of children: a child that inherited the write end
    // of its own input would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int pid = err < 0 ? -1 : processStart(program, args, {in[0], out[1], err}, "", true);
    // The child's ends must be closed here, or the parent would itself hold a write end of output
    // and never read its end of file.
    close(in[0]);
    close(out[1]);
    if (err >= 0)
        close(err);
    // input and output are set on success only, so a caller that starts them at -1 can tell there
    // is nothing to close.
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return -1;
    }
    input = in[1];
    output = out[0];
    return pid;
}

std::string readLine(int fd, std::string& pending, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looks in pending before reading, since one read may bring several lines: after "A\nB\n"
        // the first call returns "A" and the next returns "B" without touching fd. On a time-out a
        // half line stays in pending for the next call. An empty line looks the same as a
        // time-out.
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        if (!readableWithin(fd, msLeft(deadline)))
            return "";
        char chunk[256];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        pending.append(chunk, static_cast<size_t>(n));
    }
}

RouterProcess::RouterProcess(const std::vector<std::string>& extraArgs) {
    socketPath_ = dir_.file("r.sock");
    std::vector<std::string> args = {"--unix", socketPath_, "--tcp", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = spawn(LUMROUTER_BINARY, args, input_, output_, dir_.file("stderr"));
    // ready_ stays false and pid_ negative, so the destructor has no process to stop.
    if (pid_ < 0)
        return;
    signal(SIGPIPE, SIG_IGN); // a router that ended must not end the test with it
    readyLine_ = readLine(READY_TIMEOUT_MS);
    const std::string prefix = "READY unix=" + socketPath_ + " tcp=127.0.0.1:";
    if (readyLine_.compare(0, prefix.size(), prefix) == 0) {
        // No exception here: the destructor would not run to stop the router.
        const char* digits = readyLine_.c_str() + prefix.size();
        char* end = nullptr;
        const unsigned long port = std::strtoul(digits, &end, 10);
        // At least one digit is needed, and the range is checked before the cast: 65535 passes,
        // while 65536 would otherwise wrap to 0.
        ready_ = end != digits && port <= 0xFFFF;
        tcpPort_ = ready_ ? static_cast<uint16_t>(port) : 0;
    }
}

RouterProcess::~RouterProcess() {
    // A router that does not end cleanly (a sanitizer report, a crash) fails the test.
    if (pid_ >= 0) {
        // Runs only when the test has not called terminate itself, because that sets pid_ to -1;
        // such a test has to check the code on its own. The stderr file can still be read here, as
        // dir_ is destroyed after this body.
        const int code = terminate();
        if (code != 0)
            ADD_FAILURE() << "lumrouter ended with " << code << ":\n" << fileRead(dir_.file("stderr"));
    }
    if (input_ >= 0)
        close(input_);
    if (output_ >= 0)
        close(output_);
}

int terminate(int& pid, int timeoutMs) {
    if (pid < 0)
        return -1;
    // SIGTERM again until the child ends or the time is up: ThreadSanitizer
    // loses a signal that comes while its runtime sets up the thread's
    // signal state at the first blocking call, so a peer stopped just after
    // its READY line could wait in poll for ever. The peers end on any
    // SIGTERM, however many come.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int code = -1;
    // The body runs at least once, so a signal goes out even with a time of 0. With 5000 ms and
    // waits of 500 ms, about ten are sent at most.
    do {
        kill(pid, SIGTERM);
        code = waitFor(pid, std::min(RESIGNAL_MS, msLeft(deadline)));
    } while (code < 0 && msLeft(deadline) > 0);
    if (code < 0) {
        kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie is left; code stays -1 to show that it had to
        // be killed.
        waitpid(pid, nullptr, 0);
    }
    // A second call then returns at once and cannot signal a process that was given the same
    // number later.
    pid = -1;
    return code;
}

bool running(int pid) {
    // Looks without reaping, so that terminate still collects the exit code.
    siginfo_t info{};
    // waitid also returns 0 when the child is still running; only si_pid, left at 0 in that case,
    // tells the two apart.
    return pid >= 0 && waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int RouterProcess::terminate() { return KwKestoTest::terminate(pid_, STOP_TIMEOUT_MS); }

bool RouterProcess::running() { return KwKestoTest::running(pid_); }

void RouterProcess::closeInput() {
    if (input_ >= 0)
        close(input_);
    // Keeps the destructor from closing the descriptor twice and makes later commands return "".
    input_ = -1;
}

std::string RouterProcess::readLine(int timeoutMs) { return KwKestoTest::readLine(output_, pending_, timeoutMs); }

std::string RouterProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    // A short write counts as failure. Replies carry no mark of their command here and are matched
    // by order alone.
    if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "";
    return readLine(REPLY_TIMEOUT_MS);
}

ProcessResult routerRunOnce(const std::vector<std::string>& args) {
    TempDir capture;
    ProcessResult result;
    int input = -1, output = -1;
    const int pid = spawn(LUMROUTER_BINARY, args, input, output, capture.file("err"));
    if (pid < 0)
        return result;
    // Waits for the end before reading, so the read loop below meets end of file instead of
    // blocking on a live child.
    result.exitCode = waitFor(pid, STOP_TIMEOUT_MS);
    if (result.exitCode < 0) { // it started after all: stop it
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    char chunk[512];
    for (ssize_t n; (n = read(output, chunk, sizeof chunk)) > 0;)
        result.out.append(chunk, static_cast<size_t>(n));
    close(input);
    close(output);
    result.err = fileRead(capture.file("err"));
    return result;
}

RawClient::~RawClient() { close(); }

bool RawClient::connectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its NUL, which the copy below includes.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A failed connect leaves the socket in fd_ until close or the destructor. An object already
    // connected must be closed before it connects again.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RawClient::connectTcp(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void RawClient::send(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
    size_t at = 0;
    // With 20 bytes and pieces {3, 5}, this sends 3, then 5, and the loop below sends the other
    // 12. The pieces must not add up to more than bytes holds.
    for (size_t piece : pieces) {
        ::send(fd_, bytes.data() + at, piece, MSG_NOSIGNAL);
        at += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // each piece its own receive
    }
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> RawClient::receive(size_t count, int timeoutMs) { return readWithin(fd_, count, timeoutMs); }

std::string RawClient::receiveHex(size_t count, int timeoutMs) {
    return KwKesto::handhex::hexOf(receive(count, timeoutMs));
}

bool RawClient::closedByPeer(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!readableWithin(fd_, msLeft(deadline)))
            return false;
        char chunk[4096];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // A peer that closes with unread data resets the connection, so ECONNRESET counts as
        // closed too.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

bool RawClient::silent(int ms) { return !readableWithin(fd_, ms); }

bool RawClient::sentAllTaken(int timeoutMs) {
    // A unix socket's output count holds what the other end has not read.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks before it checks the time, so even a time-out of 0 gets one answer.
    for (int queued = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (ioctl(fd_, TIOCOUTQ, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
}

int RawClient::connectPort(const std::string& path, uint16_t wanted) {
    if (!connectUnix(path))
        return -1;
    // The wanted port goes last, low byte first: 10000 is 0x2710 and is sent as 10 27.
    uint8_t request[8] = {0x00, 0x10, 0x02, 0x00, 0x00, 0x00, uint8_t(wanted & 0xFF), uint8_t(wanted >> 8)};
    send(std::vector<uint8_t>(request, request + sizeof request));
    // Takes the 14-byte answer and the 10 bytes after it together, so the next receive starts at a
    // fresh frame. Bytes 12 and 13 hold the port: 30 75 gives 0x7530, or 30000.
    const std::vector<uint8_t> answer = receive(14 + 10);
    if (answer.size() != 24 || answer[0] != 0x00 || answer[1] != 0x10)
        return -1;
    return answer[12] | (answer[13] << 8);
}

void RawClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

ProcessHold::ProcessHold(int pid) : pid_(pid) {
    // kill treats 0 and negative numbers as process groups, so those are turned away first.
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
        return;
    // The state follows the name (in parentheses, which may hold anything).
    const std::string statPath = "/proc/" + std::to_string(pid_) + "/stat";
    held_ = eventually([&] {
        const std::string stat = fileRead(statPath);
        // Searches from the end because the name may itself contain ")": in "12 (a) b) T 1" only
        // the last one stands before the state.
        const size_t close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 3, ") T") == 0;
    });
}

void ProcessHold::release() {
    if (pid_ > 0)
        kill(pid_, SIGCONT);
    // Makes a second release, such as the one from the destructor, do nothing.
    pid_ = -1;
}

std::string hexText(const std::string& text) {
    return KwKesto::handhex::hexOf(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::vector<std::string> fileLinesWait(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
        lines.clear();
        const std::string text = fileRead(path);
        // Text after the last line feed is left out, so a line still being written is not returned
        // half done. The file is read anew on each of the 500 rounds; when time runs out the
        // result may have fewer lines than count, and it may also have more.
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        if (lines.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
}

} // namespace KwKestoTest
