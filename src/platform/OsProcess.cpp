// The runner: the program resolved to its absolute path, a child forked and
// replaced by the shell (or by the program itself), and an optional polling
// wait with a time-out; child bookkeeping shared with the reaper.
#include "platform/OsProcess.h"

#include "platform/OsFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace KwKesto {

namespace {

std::mutex childLock;
uint32_t activeWaits = 0;
bool reapPending = false;

void reapAll() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A shell word that stands for text as it is.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Blank-separated words; double quotes keep blanks inside one word.
std::vector<std::string> argumentsSplit(const char* text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char* p = text; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

struct RunRequest {
    std::string program;          // up to the first blank of the command line
    std::string rest;             // the command line from the first blank on (shell form)
    std::vector<std::string> argv; // argument words after the program (no shell)
    bool shell = true;
    const char* workingDirectory = nullptr;
    uint32_t timeoutMs = 0;
};

uint32_t run(RunRequest request, uint32_t* exitCode, pid_t* processId) {
    const char* dir = request.workingDirectory;
    if (dir && *dir && request.program.find('/') == std::string::npos)
        request.program = std::string(dir) + (dir[strlen(dir) - 1] == '/' ? "" : "/") + request.program;
    char resolved[PATH_MAX];
    struct stat status;
    if (!realpath(request.program.c_str(), resolved) || stat(resolved, &status) != 0)
        return OS_RUN_NOT_FOUND;
    if (access(resolved, X_OK) != 0)
        return OS_RUN_FAILED;

    // Everything the child needs is built before the fork.
    std::vector<std::string> words;
    if (request.shell) {
        words = {"/bin/sh", "-c", shellQuoted(resolved) + request.rest};
    } else {
        words.push_back(resolved);
        words.insert(words.end(), request.argv.begin(), request.argv.end());
    }
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    const char* image = request.shell ? "/bin/sh" : resolved;

    const bool waiting = request.timeoutMs > 0;
    if (waiting) {
        std::lock_guard<std::mutex> guard(childLock);
        ++activeWaits;
    }
    const pid_t child = fork();
    if (child < 0) {
        if (waiting) {
            std::lock_guard<std::mutex> guard(childLock);
            --activeWaits;
        }
        if (processId)
            *processId = -1;
        return OS_RUN_NO_CHILD;
    }
    if (child == 0) {
        close_range(3, ~0u, 0);
        if (dir && chdir(dir) != 0)
            _exit(1);
        execve(image, argv.data(), environment);
        _exit(1);
    }
    if (processId)
        *processId = child;

    int childStatus = 0;
    bool ended = !waiting;
    if (waiting) {
        const uint32_t start = OsUserGetTickCount();
        for (;;) {
            const pid_t r = waitpid(child, &childStatus, WNOHANG);
            if (r == child) {
                ended = true;
                break;
            }
            if (r < 0 || OsUserGetTickCount() - start > request.timeoutMs)
                break;
            OsUserSleep(1);
        }
        std::lock_guard<std::mutex> guard(childLock);
        --activeWaits;
        if (reapPending) {
            reapAll();
            reapPending = false;
        }
    }
    if (!ended || !WIFEXITED(childStatus))
        return OS_RUN_FAILED;
    if (exitCode)
        *exitCode = static_cast<uint32_t>(WEXITSTATUS(childStatus));
    return OS_RUN_OK;
}

RunRequest shellRequest(const char* commandLine, uint32_t timeoutMs) {
    RunRequest request;
    const std::string line = commandLine ? commandLine : "";
    const size_t blank = line.find(' ');
    request.program = line.substr(0, blank);
    request.rest = blank == std::string::npos ? "" : line.substr(blank);
    request.timeoutMs = timeoutMs;
    return request;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into 16 bytes in text order.
bool uuidParse(const char* text, size_t length, uint8_t bytes[16]) {
    if (length != 36)
        return false;
    int n = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            continue;
        }
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    return n == 16;
}

} // namespace

uint32_t OsUserRunProcess(const char* commandLine, uintptr_t, uint32_t timeoutMs, uint32_t* exitCode) {
    return run(shellRequest(commandLine, timeoutMs), exitCode, nullptr);
}

uint32_t OsUserRunProcessEx(const char* program, const char* workingDirectory, const char* arguments, uintptr_t,
                            uint32_t timeoutMs, uint32_t* exitCode) {
    RunRequest request;
    request.program = OsPathNormalize(program).c_str();
    if (arguments)
        request.argv = argumentsSplit(arguments);
    request.shell = false;
    request.workingDirectory = workingDirectory;
    request.timeoutMs = timeoutMs;
    return run(request, exitCode, nullptr);
}

// The time-zone installation's compiler run, without a shell.
uint32_t osRunArgv(const std::vector<std::string>& argv, uint32_t timeoutMs, uint32_t* exitCode) {
    RunRequest request;
    request.program = argv.at(0);
    request.argv.assign(argv.begin() + 1, argv.end());
    request.shell = false;
    request.timeoutMs = timeoutMs;
    return run(request, exitCode, nullptr);
}

uint32_t OsUserStartProcess(const char* commandLine, uintptr_t, OsProcessInformation* info) {
    if (!info)
        return OS_RUN_NOT_FOUND;
    pid_t child = 0;
    const uint32_t rc = run(shellRequest(commandLine, 0), nullptr, &child);
    if (rc == OS_RUN_OK) {
        info->process = nullptr;
        info->thread = nullptr;
        info->last = nullptr;
        info->processId = child;
    }
    return rc;
}

uint32_t OsUserTerminateProcess(OsProcessInformation* info) {
    if (!info)
        return OS_RUN_NOT_FOUND;
    // 0 and negative ids name process groups or every process: only a child counts.
    if (info->processId < 1)
        return OS_RUN_FAILED;
    kill(info->processId, SIGTERM);
    return waitpid(info->processId, nullptr, 0) == info->processId ? 0 : 1;
}

void OsUserReapChildren() {
    std::lock_guard<std::mutex> guard(childLock);
    if (activeWaits > 0)
        reapPending = true;
    else
        reapAll();
}

int32_t OsUserGetCoreCount(uint32_t* count) {
    FILE* out = popen("grep -i FreeBSD/SMP:.*core /var/run/dmesg.boot", "r");
    if (!out)
        return 0;
    char line[256];
    int32_t found = 0;
    while (fgets(line, sizeof line, out)) {
        unsigned packages = 0, cores = 0;
        if (sscanf(line, "FreeBSD/SMP: %u package(s) x %u core(s)", &packages, &cores) == 2) {
            if (count)
                *count = packages * cores;
            found = 1;
        }
    }
    pclose(out);
    return found;
}

void OsUserGetSystemInfo(OsSystemInfo* info) {
    if (!info)
        return;
    info->processorArchitecture = 9;
    info->pageSize = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    info->minimumApplicationAddress = nullptr;
    info->maximumApplicationAddress = nullptr;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    info->activeProcessorMask = 0;
    for (long i = 0; i < online; ++i)
        info->activeProcessorMask |= 1u << (i % 32);
    info->numberOfProcessors = static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_CONF));
    info->processorType = 0;
    info->allocationGranularity = 0;
    info->processorLevel = 0;
    info->processorRevision = 0;
}

int32_t OsUserGetVersionInfo(OsVersionInfo* info) {
    memset(info, 0, sizeof *info);
    info->size = sizeof *info;
    struct utsname name;
    if (uname(&name) == 0) {
        unsigned numbers[3] = {};
        char release[sizeof name.release];
        snprintf(release, sizeof release, "%s", name.release);
        if (char* dash = strchr(release, '-'))
            *dash = '\0';
        sscanf(release, "%u.%u.%u", &numbers[0], &numbers[1], &numbers[2]);
        info->majorVersion = numbers[0];
        info->minorVersion = numbers[1];
    }
    snprintf(info->text, sizeof info->text, "%s", "Corvex/BSD");
    return 1;
}

uint32_t OsUserCreateUuid(OsUuid* uuid) {
    uint8_t bytes[16];
    if (!uuid || getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return OS_E_FAIL;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 1
    uuid->data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    uuid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    uuid->data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    memcpy(uuid->data4, bytes + 8, 8);
    return 0;
}

uint32_t OsUserUuidFromString(const char* text, OsUuid* uuid) {
    if (!text || !uuid)
        return OS_E_FAIL;
    size_t length = strlen(text);
    if (text[0] == '{' && length > 2) {
        ++text;
        length -= 2;
    }
    uint8_t b[16];
    if (!uuidParse(text, length, b))
        return OS_E_FAIL;
    uuid->data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    uuid->data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    uuid->data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    memcpy(uuid->data4, b + 8, 8);
    return 0;
}

uint32_t OsUserUuidToString(const OsUuid* uuid, char** text) {
    if (!uuid || !text)
        return OS_E_FAIL;
    char* out = static_cast<char*>(malloc(39));
    if (!out)
        return OS_E_FAIL;
    const uint8_t* d = uuid->data4;
    snprintf(out, 39, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", uuid->data1, uuid->data2, uuid->data3,
             d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    *text = out;
    return 0;
}

const char* OsUserMonthName(int32_t month) {
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "Invalid";
}

uint32_t OsUserProcessReserved() {
    return 0;
}

namespace {
std::atomic<bool> processFlag{false};
} // namespace

void OsUserClearProcessFlag() {
    processFlag = false;
}

void OsUserSetProcessFlag() {
    processFlag = true;
}

bool OsUserProcessFlagClear() {
    return !processFlag.load();
}

} // namespace KwKesto
