/*
 * Starts programs by fork and execve, waits for them and gathers what they printed. A captured run
 * sends the child's output and error to two files in a temporary directory and reads them back
 * once the child has ended, so a child that prints much can not block on a full pipe. What fails
 * in the child before the program runs reaches the parent as an exit code: 125 when it can not be
 * tied to the caller's life, 126 for streams or directory, 127 for execve.
 */
#include "support/ProcessRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace KwKestoTest {

// A file that can not be opened gives an empty string; cpuTicks turns that into -1 for a process
// that is gone.
std::string fileRead(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void fileWrite(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string withoutRegistryNotice(std::string err) {
    const size_t at = err.find(registryMissingNotice);
    return at == std::string::npos ? err : err.erase(at, registryMissingNotice.size());
}

std::vector<std::string> caseTopics(const std::string& dir, const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().stem().string());
    // The directory is iterated in no specified order; sorting gives the topics the same order on
    // every run.
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kesto-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int processStart(const std::string& program, const std::vector<std::string>& args, const ProcessStdio& stdio,
                 const std::string& cwd, bool killedWithCaller, const std::vector<std::string>& env, bool ownGroup) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> added = env;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* equals = std::strchr(*e, '=');
        // The length takes in the '=', so an entry for PATH does not replace PATH_X. For
        // HOME=/root it is 5, and an added HOME=/tmp agrees in those 5 characters and replaces it.
        // A string without '=' has length 0 and is kept.
        const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - *e) + 1 : 0;
        bool replaced = false;
        for (const std::string& entry : env)
            replaced |= nameLength != 0 && entry.compare(0, nameLength, *e, nameLength) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (std::string& entry : added)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // When the caller has several threads, the child may call only async-signal-safe functions
    // until execve, since another thread could have held the allocator's lock at the fork.
    const pid_t pid = fork();
    if (pid == 0) {
        if (ownGroup)
            setpgid(0, 0);
        // A test program that dies (a crash, a time-out) takes the program with it.
        if (killedWithCaller && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1))
            _exit(125);
        // dup2 leaves close-on-exec off on 0, 1 and 2, so they survive execve while the
        // descriptors processRun opened with O_CLOEXEC do not.
        if (dup2(stdio.in, 0) < 0 || dup2(stdio.out, 1) < 0 || dup2(stdio.err, 2) < 0)
            _exit(126);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // A caller that ignores SIGPIPE must not pass that on.
        ::signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Looks at the child before testing the deadline, so a time of 0 still collects one that has
// ended. Death by SIGKILL (9) gives 137. After -1 the child is not reaped; that is left to the
// caller.
int waitFor(int pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

long cpuTicks(int pid) {
    const std::string stat = fileRead("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold anything; the fields after it are
    // the state (field 3), ..., utime (14) and stime (15).
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long utime = -1, stime = -1;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stol(field);
        if (number == 15)
            stime = std::stol(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

ProcessResult processRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         int timeoutMs) {
    TempDir capture;
    const std::string outPath = capture.file("out"), errPath = capture.file("err");
    ProcessStdio stdio;
    stdio.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    stdio.out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    stdio.err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProcessResult r;
    // -2 marks streams that could not be opened, apart from the -1 of a failed fork.
    const int pid = stdio.in < 0 || stdio.out < 0 || stdio.err < 0
                        ? -2
                        : processStart(program, args, stdio, cwd, timeoutMs >= 0);
    for (int fd : {stdio.in, stdio.out, stdio.err})
        if (fd >= 0)
            close(fd);
    if (pid == -2) { // as a child that cannot set up its streams
        r.exitCode = 126;
        return r;
    }
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (timeoutMs >= 0) {
        r.exitCode = waitFor(pid, timeoutMs);
        if (r.exitCode < 0) {
            // The blocking wait after the kill leaves no zombie, and the child's own writing is
            // over before the files are read. exitCode keeps its -1.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } else {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = fileRead(outPath);
    r.err = fileRead(errPath);
    return r;
}

} // namespace KwKestoTest
