// nckernel: a stand-in for the NC kernel, a process on port 500 of the
// lumrouter peer. It links no project library: every byte it reads or
// writes is coded here, so a fault shared by both ends cannot hide.
//
// Journal (--journal FILE, else standard error), one line per event.
// Numbers are decimal; index groups, tags and command ids are 0x and
// lowercase hex; byte strings are lowercase hex pairs without separators.
//   BATCH group=G tag=0x60 count=N bytes=B consumed=C remain=R result=CODE
//       a record batch (read-write to 0x3200+G at the tag); remain = free
//       record places of the channel's buffer after the batch
//   REC group=G type=T serial=S src=O n=N snr=K <fields> raw=HEX
//       one per record taken, in order, after its BATCH line; the fields
//       by type: 2 sub plane x y z speed cx.. tx.. zperrad cp1x..cp4z
//       q1..q5 (as the subtype has them), 4 func [msgcode text="..."],
//       5 kind m=3,8 (or -), 6 time, 7 sub g s, 8 feed linear cw exact
//       corner radius, 10 cmd len event channel, 13 h, 14 tool, 16 mode,
//       26 x y z q1..q5
//   STATE channel=CH offset=O data=HEX        write to 0x2100+CH
//   GFUNC group=G func=F                      write to 0x3200+G offset 1 or 2
//   RESET channel=CH                          write to 0x2200+CH offset 15
//   DROP channel=CH count=N                   buffered records dropped by GFUNC or RESET
//   QUERYAXES channel=CH                      write {6, CH, 0} to 0x1408
//   AXES channel=CH x=.. y=.. z=.. q1=.. q5=..  event 3 sent (the query's answer)
//   SYNC channel=CH                           a sync record executed: its frame sent to 11600
//   LOG flags=0xF text=TEXT                   (--logger) a log record on port 100, formatted
//   READ group=0xG offset=O length=L result=CODE data=HEX      every read served
//   WRITE group=0xG offset=O result=CODE data=HEX              writes not listed above
//   RW group=0xG offset=O length=L result=CODE data=HEX        read-writes other than batches
//   FAIL group=0xG offset=O code=CODE         an injected answer used
//   SENT cmd=0xC invoke=I data=HEX            a raw frame sent by raw, event or discover
//   ANSWER cmd=0xC invoke=I error=E           the interpreter's answer to a raw frame
//   FRAME cmd=C data=HEX                      a raw frame that reached port 500 (answered 11)
//   BAD ...                                   input refused (malformed frame, payload, record)
//   VANISH at=queryaxes|sync                  --vanish-at: the kernel closes its ports and ends
// Texts escape bytes outside printable ASCII and the backslash as \xHH
// (and the double quote inside quoted texts).
//
// Execution: every --tick ms each channel executes --consume records from
// the front of its buffer (0: all); "pause" holds them. A geometry record
// sets the channel's axes (end point, q1..q5); a sync record sends its
// frame with the target port 11600. An axis query is answered by event 3
// once the channel's buffer is empty and neither a query nor a batch came
// for --settle ms; with the positions that the control line "axes" gave
// for that answer, if any, else the executed ones. With --vanish-at the
// kernel goes away as if killed when it would answer its first axis query
// or execute its first sync record: nothing is answered or sent.
#include "nckernel/KernelPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace KwKesto::NcKernel;

namespace {

int stopPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
}

void usage(FILE* out) {
    std::fputs(
        "usage: nckernel --router PATH [--journal FILE] [--logger] [--capacity N] [--consume N]\n"
        "                [--tick MS] [--settle MS] [--timeout MS] [--vanish-at queryaxes|sync]\n"
        "                [--channel ID:NAME:GROUP[:GROUPNAME[:ITPTYPE]]]... [--group ID:CHANNEL[:NAME[:CHNTYPE]]]...\n"
        "  --router PATH   unix socket of the lumrouter peer\n"
        "  --journal FILE  one line per event (default: standard error)\n"
        "  --logger        also own port 100 and journal its log records\n"
        "  --capacity N    records a channel buffers before batches are answered 0x423F (4096)\n"
        "  --consume N     records a channel executes per tick, 0 for all (0)\n"
        "  --tick MS       execution period (2)\n"
        "  --settle MS     quiet time before an axis query is answered (30)\n"
        "  --timeout MS    wait for the interpreter's answers (5000)\n"
        "  --vanish-at E   close the ports and end with exit status 4 instead of answering the first\n"
        "                  axis query (queryaxes) or executing the first sync record (sync)\n"
        "  --channel       a channel and its group (GROUP - for none); interpolation type 1 unless given\n"
        "  --group         a further group; channel type 2 unless given\n"
        "Default: --channel 0:Channel0:1. Ids 0..255. Prints READY when its ports are open.\n"
        "Standard input, one command a line, answered OK ... or ERR ...:\n"
        "  read G O LEN | write G O HEX | readwrite G O LEN HEX   a request to port 11600\n"
        "  deviceinfo | readstate | writecontrol RS DS [HEX]       a request to port 11600\n"
        "  raw CMD [HEX] | event TYPE CH [MASK [HEX]] | discover   a raw frame to port 11600 (OK; SENT line)\n"
        "  wait REGEX MS      the oldest journal line not taken by an earlier wait that matches\n"
        "  full N | fail G O CODE | pause | resume | consume N | capacity N | buffered CH | forget | quit\n"
        "  answer G O HEX     the next read of G O is answered 0 with these bytes\n"
        "  axes CH X Y Z Q1 Q2 Q3 Q4 Q5   the channel's next axis query is answered with these (nan, inf too)\n"
        "  from PORT          later requests and raw frames go from this router port (500: the kernel's)\n"
        "The end of standard input does not stop the kernel; quit, SIGTERM and SIGINT do (exit status 0).\n"
        "Exit status 2 for a wrong command line or a failed start, 3 when the router closes the connection,\n"
        "4 when it went away as --vanish-at asked.\n",
        out);
}

bool parseId(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t colon = text.find(':', at);
        out.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            return out;
        at = colon + 1;
    }
}

bool parseChannel(const std::string& text, KernelOptions& options) {
    const std::vector<std::string> f = fields(text);
    ChannelConfig channel;
    if (f.size() < 3 || f.size() > 5 || !parseId(f[0], channel.id) || channel.id > 255 ||
        (f.size() > 4 && !parseId(f[4], channel.itpType)))
        return false;
    channel.name = f[1];
    options.channels.push_back(channel);
    if (f[2] == "-")
        return true;
    GroupConfig group;
    group.channel = channel.id;
    if (!parseId(f[2], group.id) || group.id > 255)
        return false;
    group.name = f.size() > 3 ? f[3] : "Group" + f[2];
    options.groups.push_back(group);
    return true;
}

bool parseGroup(const std::string& text, KernelOptions& options) {
    const std::vector<std::string> f = fields(text);
    GroupConfig group;
    if (f.size() < 2 || f.size() > 4 || !parseId(f[0], group.id) || group.id > 255 || !parseId(f[1], group.channel) ||
        (f.size() > 3 && !parseId(f[3], group.channelType)))
        return false;
    group.name = f.size() > 2 ? f[2] : "Group" + f[0];
    options.groups.push_back(group);
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "nckernel: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    umask(077);
    KernelOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--logger") {
            options.logger = true;
            continue;
        }
        if (option == "--help") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            usage(stderr);
            return fail("missing value or unknown option " + option);
        }
        const std::string value = argv[++i];
        uint32_t number = 0;
        const bool isNumber = parseId(value, number);
        if (option == "--router") {
            options.routerPath = value;
        } else if (option == "--journal") {
            options.journalPath = value;
        } else if (option == "--capacity" && isNumber) {
            options.capacity = number;
        } else if (option == "--consume" && isNumber) {
            options.consume = number;
        } else if (option == "--tick" && isNumber && number > 0) {
            options.tickMs = number;
        } else if (option == "--settle" && isNumber) {
            options.settleMs = number;
        } else if (option == "--timeout" && isNumber) {
            options.timeoutMs = number;
        } else if (option == "--vanish-at" && (value == "queryaxes" || value == "sync")) {
            options.vanishAt = value == "sync" ? Vanish::sync : Vanish::queryAxes;
        } else if (option == "--channel") {
            if (!parseChannel(value, options))
                return fail("bad channel " + value + " (wanted ID:NAME:GROUP[:GROUPNAME[:ITPTYPE]])");
        } else if (option == "--group") {
            if (!parseGroup(value, options))
                return fail("bad group " + value + " (wanted ID:CHANNEL[:NAME[:CHNTYPE]])");
        } else {
            usage(stderr);
            return fail("bad option " + option + " " + value);
        }
    }
    if (options.routerPath.empty()) {
        usage(stderr);
        return fail("--router PATH is required");
    }
    if (options.channels.empty() && options.groups.empty())
        parseChannel("0:Channel0:1", options);

    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    KernelPeer kernel(options);
    std::string error;
    if (!kernel.open(error))
        return fail(error);
    const bool routerOpen = kernel.run(stopPipe[0]);
    return kernel.vanished() ? 4 : routerOpen ? 0 : 3;
}
