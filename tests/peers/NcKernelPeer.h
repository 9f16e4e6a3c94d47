// The kernel peer (nckernel) as a real process on a router's socket: its
// control lines, its answers and its journal, with bounded waits. Tests
// that run the interpreter against the kernel start it beside a
// RouterProcess made with "--no-logger" when the kernel takes port 100.
#pragma once

#include "peers/RouterPeer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KwKestoTest {

class NcKernelProcess {
public:
    // Starts nckernel with --router routerSocket, a journal file of its own
    // and the extra arguments; waits at most 10 s for READY. Start it on the
    // test's own thread (it dies with that thread).
    explicit NcKernelProcess(const std::string& routerSocket, const std::vector<std::string>& extraArgs = {});
    // "quit", else SIGTERM, else SIGKILL; an exit other than 0 fails the test.
    ~NcKernelProcess();
    NcKernelProcess(const NcKernelProcess&) = delete;
    NcKernelProcess& operator=(const NcKernelProcess&) = delete;

    bool ready() const { return ready_; }
    int pid() const { return pid_; }

    // One control line and its answer line; "" when none came in time.
    std::string command(const std::string& line, int timeoutMs = 10000);
    // A control line whose answer is read later with answerLine (a request
    // that the test answers by hand meanwhile).
    bool send(const std::string& line);
    std::string answerLine(int timeoutMs = 10000);
    // The oldest journal line not taken by an earlier wait that matches the
    // ECMAScript pattern, waiting up to timeoutMs for it; "" when none came.
    std::string waitLine(const std::string& pattern, int timeoutMs = 5000);

    struct Answer {
        bool answered = false; // false: ERR (time-out) or no answer line
        uint32_t result = 0;
        std::vector<uint8_t> data;
    };
    // Requests from the kernel to the interpreter's server (port 11600).
    Answer read(uint32_t group, uint32_t offset, uint32_t length);
    Answer write(uint32_t group, uint32_t offset, const std::vector<uint8_t>& data);
    Answer readWrite(uint32_t group, uint32_t offset, uint32_t readLength, const std::vector<uint8_t>& data);
    // Device information (data: version, name), the Rix and device state
    // (data: two u16) and a state change.
    Answer deviceInfo() { return requestAnswer("deviceinfo"); }
    Answer readState() { return requestAnswer("readstate"); }
    Answer writeControl(uint16_t rixState, uint16_t deviceState) {
        return requestAnswer("writecontrol " + std::to_string(rixState) + " " + std::to_string(deviceState));
    }

    // Sends the rediscovery frame until the interpreter answers it (its
    // server port may open after the kernel's): the answer's error code, or
    // -1 when none came in time.
    int discover(int timeoutMs = 10000);

    const std::string& journalPath() const { return journalPath_; }
    std::string journal() const { return fileRead(journalPath_); }
    // The journal lines that start with the prefix ("REC " etc.), in order.
    std::vector<std::string> journalLines(const std::string& prefix) const;
    // The same once there are at least count of them, waiting up to
    // timeoutMs (fewer on time-out): for lines of what the kernel reads
    // after the test's last exchange with it, such as the answer to its
    // last frame or a log record of a process that has ended meanwhile.
    std::vector<std::string> journalLinesWait(const std::string& prefix, size_t count, int timeoutMs = 10000) const;
    std::string errorText() const { return fileRead(dir_.file("stderr")); }

    // SIGTERM and wait; the exit code (128 + signal when killed), -1 on time-out.
    int terminate();
    bool running();
    void closeInput();

private:
    Answer requestAnswer(const std::string& line);

    TempDir dir_;
    std::string journalPath_;
    std::string pending_;
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ready_ = false;
};

// The value of "key=" in a journal line, up to the next blank; "" when absent.
std::string journalField(const std::string& line, const std::string& key);
// Bytes in the kernel's hex form (lowercase pairs, no separators) and back.
std::string kernelHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> kernelBytes(const std::string& hex);

} // namespace KwKestoTest
