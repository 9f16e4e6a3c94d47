// Processes that the service and nc2l run tests start: zel itself in the
// background and the peers around it, each on private paths in a temporary
// directory and always stopped by the object that started it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/ProcessRun.h"

namespace KwKestoTest {

// A program running in the background with standard input on a pipe and
// standard output and error in files of dir. Killed with the test program
// (a crash, a time-out), and stopped at the latest by the destructor.
class BackgroundProcess {
public:
    // env: "NAME=value" entries added to the environment.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const std::string& name, const std::vector<std::string>& env = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Waits until standard output or error holds the text; false on time-out.
    bool waitOutput(const std::string& text, int timeoutMs, bool inErr = false) const;
    // Waits until standard error holds at least count log lines equal to
    // line (time stamps aside, see logLinesOf); false on time-out.
    bool waitLogLines(const std::string& line, size_t count, int timeoutMs) const;
    // One line to standard input; reads the answer line from standard output
    // when answered (the next line that begins with "OK" or "ERR"; "" on time-out).
    std::string command(const std::string& line, int timeoutMs = 10000);
    void signal(int number) const;
    // Waits for the end: the exit code (128 + signal), -1 on time-out.
    int waitExit(int timeoutMs);
    // SIGTERM, then SIGKILL after timeoutMs; the exit code.
    int stop(int timeoutMs = 5000);
    bool running();

private:
    std::string outPath_;
    std::string errPath_;
    int pid_ = -1;
    int input_ = -1;
    int exitCode_ = -1;
    size_t answered_ = 0; // bytes of standard output read by command
};

// Waits for a file to exist (a socket); false on time-out.
bool pathWait(const std::string& path, int timeoutMs);

// A blocking connection to the unix stream socket at path, for tests that
// drive a peer byte by byte; -1 on failure.
int unixConnect(const std::string& path);
// The same, tried again until it connects or timeoutMs have passed: the
// socket's file exists before its server listens on it.
int unixConnectWait(const std::string& path, int timeoutMs);

// zel nif=nc2l on file in dir through the router's socket, as group 1 with
// the working directory dir/wd, ended at the latest after timeoutMs: its
// exit code (-1 when it had to be stopped), its standard output and error
// in out and err.
int nc2lFileRun(const std::string& routerSocket, const TempDir& dir, const std::string& file, std::string& out,
                std::string& err, int timeoutMs = 60000);

// program run as p.zel by zel nif=nc2l against a router and a kernel peer
// of its own: its exit code, its standard error and the kernel's journal
// lines of the geometry records it took (REC ... type=2), in order.
struct GeometryRun {
    int exitCode = -1;
    std::string err;
    std::vector<std::string> records;
};
GeometryRun geometryRunOf(const std::string& program);

// The same for a program that must end with exit code 0: its records.
std::vector<std::string> geometryRecordsOf(const std::string& program);

// The log lines of a text without their time stamps.
std::vector<std::string> logLinesOf(const std::string& text);

} // namespace KwKestoTest
