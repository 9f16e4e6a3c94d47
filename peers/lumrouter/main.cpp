// lumrouter: a user-mode Lum router for tests and for running without the
// controller's router. See usage() for the options and the control commands.
#include "lumrouter/LumRouter.h"
#include "lumrouter/RouterRegistry.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace KwKesto;

namespace {

// Read end, then write end. Global because a signal handler is passed no context of its own; -1
// until main makes the pipe.
int stopPipe[2] = {-1, -1};

// Only wakes the router through the pipe, since write is among the few calls allowed in a signal
// handler. A full pipe makes the write fail, which loses nothing: bytes are already waiting there.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
}

void usage(FILE* out) {
    std::fputs(
        "usage: lumrouter --unix PATH [--tcp A.B.C.D:PORT] [--allow-other-users] [--allow-remote]\n"
        "                 [--netid A.B.C.D.E.F] [--reg 'KEY\\PATH|NAME=VALUE']... [--registry-xml FILE]\n"
        "                 [--registry-root KEY\\PATH] [--no-registry] [--no-logger] [--log-file FILE]\n"
        "                 [--max-queue BYTES] [--max-memory BYTES]\n"
        "  --unix PATH         listen on this unix socket (its folder: the caller's, writable by no one else)\n"
        "  --tcp ADDR:PORT     also listen on TCP; port 0 picks a free one; loopback only unless --allow-remote;\n"
        "                      a peer on this host may connect only when its socket is this user's\n"
        "  --allow-other-users let TCP peers of other users on this host connect\n"
        "  --allow-remote      listen on any address, and let peers of other hosts connect\n"
        "  --netid ID          the node's net id (default 127.0.0.1.1.1)\n"
        "  --reg, --registry-xml  values of the registry service (port 10000); pairs win over the file\n"
        "  --registry-root KEY registry keys answered only at or below this one (default SOFTWARE\\Velmont\\Corvex3)\n"
        "  --no-registry       no registry service: port 10000 is free for a peer to own\n"
        "  --no-logger         no logger service: port 100 is free for a peer to own\n"
        "  --log-file FILE     log records sent to port 100, one line each (default: standard error)\n"
        "  --max-queue BYTES   memory for what waits for one peer before it is disconnected (default 16 MiB)\n"
        "  --max-memory BYTES  memory for all peers' buffers; beyond it the peers holding the most are\n"
        "                      disconnected (default 128 MiB)\n"
        "Connections: as many as the descriptor limit leaves room for, at most 1024.\n"
        "Prints \"READY unix=PATH [tcp=ADDRESS:PORT]\" when listening. Standard input takes one\n"
        "command per line: stop, start, close PORT, drop N, quit; each is answered with OK or ERR.\n"
        "The end of standard input does not stop the router; SIGTERM does.\n",
        out);
}

// Six decimal numbers 0..255 separated by dots, nothing else.
bool parseNetId(const char* text, LumNetId& id) {
    // Each of the first five numbers must end at a dot and the sixth at the NUL, so "1.2.3.4.5"
    // and "1.2.3.4.5.6.7" both fail. A failure can leave the first bytes of id already written.
    for (int i = 0; i < 6; ++i) {
        if (*text < '0' || *text > '9')
            return false;
        unsigned value = 0;
        // The digit limit refuses "0001", though its value would fit; "256" fails when 25 * 10 + 6
        // exceeds 255.
        for (int digits = 0; *text >= '0' && *text <= '9'; ++text)
            if (++digits > 3 || (value = value * 10 + (*text - '0')) > 255)
                return false;
        id.b[i] = static_cast<uint8_t>(value);
        if (*text != (i == 5 ? '\0' : '.'))
            return false;
        ++text;
    }
    return true;
}

bool parseCount(const char* text, uint64_t& value) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not reset it on success, so an old
    // error would look like a new one.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // end == text means no digits, and a character left at end refuses "10k". The minus test is
    // needed because strtoull takes "-1" and wraps it to the largest value.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return false;
    value = parsed;
    return true;
}

// Returns the exit status, so that main can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "lumrouter: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    umask(077); // the socket and the log file are the caller's only
    // Message buffers above this size are mapped on their own and given back
    // when freed; a fixed threshold keeps the allocator from raising it after
    // such a free and serving the next ones from a heap it does not shrink.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    LumRouterOptions options;
    std::string registryRoot = "SOFTWARE\\Velmont\\Corvex3";
    std::string registryXml;
    std::string logFile;
    // Held back until the options are all read: the registry needs its root when it is built, and
    // --registry-root may come after --reg.
    std::vector<std::string> pairs;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--allow-remote") {
            options.allowRemote = true;
            continue;
        }
        if (option == "--allow-other-users") {
            options.allowOtherUsers = true;
            continue;
        }
        if (option == "--no-registry") {
            options.registryService = false;
            continue;
        }
        if (option == "--no-logger") {
            options.loggerService = false;
            continue;
        }
        if (option == "--help") {
            usage(stdout);
            return 0;
        }
        // The options without a value have been dealt with above, so whatever gets here needs one
        // more argument. An unknown option in last place ends up here too, hence the two-way
        // message.
        if (i + 1 >= argc) {
            usage(stderr);
            return fail("missing value or unknown option " + option);
        }
        const char* value = argv[++i];
        uint64_t count = 0;
        if (option == "--unix") {
            options.unixPath = value;
        } else if (option == "--tcp") {
            options.tcpAddress = value;
        } else if (option == "--netid") {
            if (!parseNetId(value, options.netId))
                return fail(std::string("bad net id ") + value);
        } else if (option == "--reg") {
            pairs.push_back(value);
        } else if (option == "--registry-xml") {
            registryXml = value;
        } else if (option == "--registry-root") {
            registryRoot = value;
        } else if (option == "--log-file") {
            logFile = value;
        } else if (option == "--max-queue") {
            // parseCount runs first, so count is compared only once it has been set; 1023 is
            // refused and 1024 accepted.
            if (!parseCount(value, count) || count < 1024)
                return fail(std::string("bad queue bound ") + value + " (at least 1024)");
            options.maxQueue = count;
        } else if (option == "--max-memory") {
            if (!parseCount(value, count) || count < 65536)
                return fail(std::string("bad memory bound ") + value + " (at least 65536)");
            options.maxMemory = count;
        } else {
            usage(stderr);
            return fail("unknown option " + option);
        }
    }
    if (options.unixPath.empty()) {
        usage(stderr);
        return fail("--unix PATH is required");
    }
    // Such a root would match no key: requests with a leading or trailing backslash are refused,
    // and after a root "A\" the subtree test would want a second backslash.
    if (registryRoot.empty() || registryRoot.front() == '\\' || registryRoot.back() == '\\')
        return fail("bad registry root " + registryRoot);

    CRouterRegistry registry(registryRoot);
    // Pairs keep their command-line order and the search stops at the first match, so of two for
    // the same key and name the earlier one answers.
    for (const std::string& pair : pairs)
        if (!registry.AddPair(pair))
            return fail("bad registry value " + pair + " (wanted KEY\\PATH|NAME=VALUE)");
    std::string error;
    if (!registryXml.empty() && !registry.LoadXml(registryXml, error))
        return fail(error);

    FILE* log = stderr;
    if (!logFile.empty()) {
        // O_APPEND keeps the lines of earlier runs, and O_NOFOLLOW makes the open fail when the
        // last part of the path is a symbolic link. The mode counts only when the file is created.
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        // fdopen is skipped when open failed, which leaves the errno of open for the message
        // below.
        log = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (log == nullptr)
            return fail(logFile + ": " + std::strerror(errno));
    }

    // Made before the handlers are installed, so that onSignal always has a valid descriptor.
    // O_NONBLOCK keeps its write from hanging on a full pipe.
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        // The router is handed the registry and the log, so the inner block ends its life before
        // the log is closed below; the registry, declared earlier, outlives it.
        CLumRouter router(options, registry, log);
        if (!router.Listen(error)) {
            status = fail(error);
        } else {
            std::printf("%s\n", router.ReadyLine().c_str());
            // Standard output is fully buffered when it is a pipe, so without the flush a program
            // waiting for the READY line would not see it yet.
            std::fflush(stdout);
            router.Run(stopPipe[0]);
        }
    } // closes every connection and removes the socket
    // Only a log opened here is closed; standard error stays open.
    if (log != stderr)
        std::fclose(log);
    return status;
}
