// Runs a program (usually the built zel) and captures what it wrote.
#pragma once

#include <string>
#include <vector>

namespace KwKestoTest {

struct ProcessResult {
    int exitCode = -1; // WEXITSTATUS, or 128 + signal
    std::string out;
    std::string err;
};

// Standard input, output and error of a started program.
struct ProcessStdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts program with args in directory cwd (empty: the current one), its
// standard streams on the given descriptors (the caller closes its own
// copies). With killedWithCaller the program is killed when the thread that
// started it ends. env entries "NAME=VALUE" replace or add to the caller's
// environment. With ownGroup the program leads a process group of its own,
// whose id is the process id. The process id, or -1 when it could not be
// forked; a program that cannot start ends with 126 or 127.
int processStart(const std::string& program, const std::vector<std::string>& args, const ProcessStdio& stdio,
                 const std::string& cwd = "", bool killedWithCaller = false,
                 const std::vector<std::string>& env = {}, bool ownGroup = false);

// Waits for the child to end within the time; its exit code (128 + signal
// when killed), or -1.
int waitFor(int pid, int timeoutMs);

// Runs program with args in directory cwd (empty: the current one). With a
// timeoutMs of 0 or more the program is killed when it has not ended within
// that time (exitCode -1 then), and also when the calling thread ends.
ProcessResult processRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "",
                         int timeoutMs = -1);

// What a run that reads the registry prints on standard error where the
// controller's registry file is not installed.
inline const std::string registryMissingNotice =
    "Failed to open file for lock file\nFailed to lock Corvex registry file\n";

// Standard error without registryMissingNotice.
std::string withoutRegistryNotice(std::string err);

// The processor time a process has used so far, user and system, all its
// threads, in clock ticks (sysconf(_SC_CLK_TCK) a second); -1 when it can
// not be read.
long cpuTicks(int pid);

// Runs the built zel.
inline ProcessResult zelRun(const std::vector<std::string>& args, const std::string& cwd = "", int timeoutMs = -1) {
    return processRun(ZEL_BINARY, args, cwd, timeoutMs);
}

// A fresh, empty directory below the system's temporary directory, removed
// with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string fileRead(const std::string& path);
void fileWrite(const std::string& path, const std::string& content);

// The names, without extension and sorted, of the files in dir with the
// extension (".zel" by default): the topics of a folder of case files.
std::vector<std::string> caseTopics(const std::string& dir, const std::string& extension = ".zel");

} // namespace KwKestoTest
