#include "app/Nc2Processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace KwKestoTest {

namespace {

using Clock = std::chrono::steady_clock;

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
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string path = program;
    argv.push_back(path.data());
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The environment, prepared before the fork: the child only execs.
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        bool replaced = false;
        for (const std::string& add : env)
            replaced |= equals && add.compare(0, static_cast<size_t>(equals - *e) + 1, *e, static_cast<size_t>(equals - *e) + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (std::string& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ::signal(SIGPIPE, SIG_IGN); // a peer that ended must not end the test with it
    const int pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1)
            _exit(125);
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(in[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        // The test program ignores SIGPIPE; the child starts with the default.
        ::signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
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

std::string BackgroundProcess::command(const std::string& line, int timeoutMs) {
    const std::string text = line + "\n";
    if (input_ < 0 || write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "";
    std::string answer;
    waitUntil(timeoutMs, [&] {
        const std::string all = out();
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
    kill(pid_, SIGKILL);
    return waitExit(timeoutMs);
}

bool BackgroundProcess::running() {
    siginfo_t info{};
    return pid_ > 0 && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool pathWait(const std::string& path, int timeoutMs) {
    struct stat st{};
    return waitUntil(timeoutMs, [&] { return lstat(path.c_str(), &st) == 0; });
}

std::vector<std::string> logLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t bracket = line.find(" [");
        if (bracket != std::string::npos && line.find_first_not_of("0123456789.") == bracket)
            line = line.substr(bracket + 1);
        lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

} // namespace KwKestoTest
