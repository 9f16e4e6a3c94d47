// svcqueue: sends messages to the interpreter's service message queue and
// prints each answer ("<MESSAGE> 0x<result, 8 hex digits>", or "<MESSAGE>
// timeout" / "<MESSAGE> closed" before exit 2 / 3). The usage text below
// lists the options and exit codes; --help prints it on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ServerMsgQueue.h"

using namespace KwKesto;

namespace {

void usage(FILE* out) {
    // The two %s take the environment variable's name first, then the default path.
    std::fprintf(out,
                 "usage: svcqueue [--socket PATH] [--timeout MS] INIT|START|SHUTDOWN|STOP|QUIT|ID...\n"
                 "  --socket PATH  the service's queue (default: $%s, else %s)\n"
                 "  --timeout MS   wait for each answer (30000)\n"
                 "Sends the messages in order on one connection and prints each answer as\n"
                 "\"MESSAGE 0xRESULT\". Exit status 0 when every message was answered, 1 when the\n"
                 "queue can not be reached, 2 when an answer did not come in time, 3 when the\n"
                 "service closed the connection, 64 for a wrong command line.\n",
                 serverMsgQueueEnvironment, serverMsgQueueDefaultPath);
}

int wrongUsage() {
    usage(stderr);
    return 64;
}

// Known names are matched exactly, case included; other text must be a whole number that fits 32
// bits.
bool messageId(const std::string& name, uint32_t& id) {
    static const struct {
        const char* name;
        uint32_t id;
    } names[] = {{"INIT", serverMsgInit},
                 {"START", serverMsgStart},
                 {"SHUTDOWN", serverMsgShutdown},
                 {"STOP", serverMsgStop},
                 {"QUIT", serverMsgQuit}};
    for (const auto& n : names)
        if (name == n.name) {
            id = n.id;
            return true;
        }
    char* end = nullptr;
    errno = 0;
    // Base 0 goes by the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
    const unsigned long long value = std::strtoull(name.c_str(), &end, 0);
    // Empty text needs its own test, since it leaves end at the final zero and would pass as 0.
    // "12x" stops at the x and is refused.
    if (name.empty() || *end != 0 || errno != 0 || value > 0xFFFFFFFFull)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool number(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Zero is allowed. The upper bound also makes the cast to int lossless; on failure out keeps
    // its value.
    if (*text == 0 || *end != 0 || errno != 0 || value < 0 || value > 3600000)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string socketPath = serverMsgQueuePath();
    int timeoutMs = 30000;
    std::vector<std::pair<std::string, uint32_t>> messages;
    // All arguments are checked before connecting, so a wrong one at the end means that nothing is
    // sent.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            usage(stdout);
            return 0;
        }
        // An option without its value falls through to messageId, which refuses it as neither name
        // nor number.
        if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            if (!number(argv[++i], timeoutMs))
                return wrongUsage();
        } else {
            uint32_t id = 0;
            if (!messageId(arg, id))
                return wrongUsage();
            // The text is kept as typed, so a message given as 0x10 is also printed as 0x10.
            messages.emplace_back(arg, id);
        }
    }
    if (messages.empty())
        return wrongUsage();

    ServerMsgClient client;
    if (const int error = client.connect(socketPath)) {
        std::fprintf(stderr, "svcqueue: can not connect to '%s': %s\n", socketPath.c_str(), std::strerror(error));
        return 1;
    }
    for (const auto& [name, id] : messages) {
        int32_t result = 0;
        const int answered = client.send(id, &result, timeoutMs);
        // The first missing answer ends the run, and the messages after it are not sent.
        if (answered == 0) {
            std::printf("%s timeout\n", name.c_str());
            return 2;
        }
        if (answered < 0) {
            std::printf("%s closed\n", name.c_str());
            return 3;
        }
        // The cast prints a negative result as its 32-bit pattern: -1 becomes 0xffffffff.
        std::printf("%s 0x%08x\n", name.c_str(), static_cast<unsigned>(result));
        // Output to a pipe is buffered, so without the flush a reader would not see this answer
        // while the next one is awaited.
        std::fflush(stdout);
    }
    return 0;
}
