// The router as a real process on a private socket, and a raw client that
// speaks to it in hand-written bytes.
#pragma once

#include "rix/HexBytes.h"
#include "support/ProcessRun.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace KwKestoTest {

// Starts lumrouter on "r.sock" in a private temporary directory (and on TCP
// 127.0.0.1 port 0), waits at most 10 s for its READY line, and always stops
// it: SIGTERM (again every 0.5 s), then SIGKILL when it has not ended
// within 5 s. The router is also killed when the thread that started it
// ends, so a crashed test program leaves none behind: start it on the
// test's own thread.
class RouterProcess {
public:
    explicit RouterProcess(const std::vector<std::string>& extraArgs = {});
    ~RouterProcess();
    RouterProcess(const RouterProcess&) = delete;
    RouterProcess& operator=(const RouterProcess&) = delete;

    bool ready() const { return ready_; }
    int pid() const { return pid_; }
    const std::string& socketPath() const { return socketPath_; }
    uint16_t tcpPort() const { return tcpPort_; }
    const std::string& readyLine() const { return readyLine_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // Writes one control line and answers the router's reply line ("" on time-out).
    std::string command(const std::string& line);
    void closeInput();
    // SIGTERM and wait; the exit code (128 + signal when killed), -1 on time-out.
    int terminate();
    bool running();

private:
    std::string readLine(int timeoutMs);

    TempDir dir_;
    std::string socketPath_;
    std::string readyLine_;
    std::string pending_;
    uint16_t tcpPort_ = 0;
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ready_ = false;
};

// Peer processes in general. spawn: fork and exec program with standard
// input and output on pipes (input: the write end, output: the read end)
// and standard error into errPath; the child is killed when the thread that
// started it ends. The pid, or -1.
int spawn(const std::string& program, const std::vector<std::string>& args, int& input, int& output,
          const std::string& errPath);
// One line (without its line feed) from fd, kept bytes first; "" on time-out or end.
std::string readLine(int fd, std::string& pending, int timeoutMs);
// SIGTERM, again every 0.5 s, then SIGKILL when the child has not ended
// within the time; its exit code, -1 when it had to be killed (or pid is
// -1). pid becomes -1.
int terminate(int& pid, int timeoutMs);
// Whether the child has not ended, without reaping it.
bool running(int pid);

// Starts the router with the arguments as given (no defaults added) and
// answers its exit code and standard error; for start-up refusals.
ProcessResult routerRunOnce(const std::vector<std::string>& args);

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connectUnix(const std::string& path);
    bool connectTcp(uint16_t port);
    // Sends the bytes, in pieces of the given sizes when any are given.
    void send(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces = {});
    void sendHex(const std::string& hex) { send(KwKesto::handhex::hexBytes(hex)); }
    // Exactly count bytes, or what arrived before the time-out or the end.
    std::vector<uint8_t> receive(size_t count, int timeoutMs = 5000);
    std::string receiveHex(size_t count, int timeoutMs = 5000);
    // Whether the router closed the connection within the time-out (bytes
    // still queued before the end are read and dropped).
    bool closedByPeer(int timeoutMs = 5000);
    // Whether nothing arrives within the time.
    bool silent(int ms);
    // Whether the router has read every byte sent on this unix socket, or
    // closed it, within the time.
    bool sentAllTaken(int timeoutMs = 30000);
    // Connects a port (0: the router chooses) and reads the connected answer
    // and the router state; the port number, or -1.
    int connectPort(const std::string& path, uint16_t wanted);
    // Closes the connection: the router reads its end after what was sent.
    void close();

private:
    int fd_ = -1;
};

// Holds a peer process stopped (SIGSTOP) until release or the end of the
// scope (SIGCONT): what is sent to it meanwhile waits in its sockets.
// Construction returns once the process is seen stopped, within 5 s.
class ProcessHold {
public:
    explicit ProcessHold(int pid);
    ~ProcessHold() { release(); }
    ProcessHold(const ProcessHold&) = delete;
    ProcessHold& operator=(const ProcessHold&) = delete;

    bool held() const { return held_; }
    void release();

private:
    int pid_;
    bool held_ = false;
};

// Whether pred holds within timeoutMs, asked every 10 ms.
template <class Pred> bool eventually(Pred pred, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Text as hex pairs, without its NUL.
std::string hexText(const std::string& text);

// The complete lines of a file (a log the router writes), once it holds
// count of them or after at most 5 s.
std::vector<std::string> fileLinesWait(const std::string& path, size_t count);

} // namespace KwKestoTest
