/*
 * Acts as the kernel's end of a router connection: one poll loop receives frames, answers
 * requests, buffers motion records per channel and plays them back on a timer. Received frames
 * pass from receive() through onFrame() to the request, response or logger handlers, and answers
 * are queued on the link they came by. Write and read-write requests fill runs_, which tick()
 * later drains, sending sync frames and axis answers to the interpreter. open() must succeed
 * before run(), since it sets the journal stream and the net id used in outgoing headers. Prepared
 * failures and answers from the console are consulted while requests are served.
 */
#include "nckernel/KernelPeer.h"

#include "nckernel/KernelLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KwKesto::NcKernel {

namespace {

// The bases with an added id each cover 256 index groups and do not overlap: 0x2003 is the table
// of channel 3, while 0x2103 is that channel's state.
constexpr uint32_t GROUP_TABLES = 0x1100;
constexpr uint32_t GROUP_CHANNEL = 0x2000;       // + channel: channel table
constexpr uint32_t GROUP_CHANNEL_STATE = 0x2100; // + channel
constexpr uint32_t GROUP_CHANNEL_FUNC = 0x2200;  // + channel
constexpr uint32_t GROUP_GROUP = 0x3000;         // + group: group table
constexpr uint32_t GROUP_RECORDS = 0x3200;       // + group: records and group functions
constexpr uint32_t GROUP_QUERY = 0x1408;
constexpr uint32_t OFFSET_CHANNEL_RESET = 15;
constexpr uint32_t QUERY_AXES = 6;
constexpr size_t NAME_SIZE = 100;
constexpr uint32_t EVENT_AXES = 3;
constexpr uint16_t ROUTER_STARTED = 251;
constexpr uint16_t ROUTER_STOPPED = 252;
constexpr uint32_t NOT_HANDLED = 11;
constexpr int CONNECT_TIMEOUT_MS = 10000;

// The index group "base + id" for ids 0..255; false otherwise.
bool inRange(uint32_t group, uint32_t base, uint32_t& id) {
    if (group < base || group > base + 0xFF)
        return false;
    id = group - base;
    return true;
}

void appendName(Bytes& out, const std::string& name) {
    const size_t at = out.size();
    // The field has a fixed 100 bytes filled with zeros. At most 99 are copied, so even an
    // overlong name stays zero-terminated.
    out.resize(at + NAME_SIZE, 0);
    std::memcpy(out.data() + at, name.data(), std::min(name.size(), NAME_SIZE - 1));
}

} // namespace

KernelPeer::KernelPeer(KernelOptions options) : options_(std::move(options)) {
    kernel_.port = KERNEL_PORT;
    logger_.port = LOGGER_PORT;
}

KernelPeer::~KernelPeer() {
    if (kernel_.fd >= 0)
        close(kernel_.fd);
    if (logger_.fd >= 0)
        close(logger_.fd);
    if (other_ && other_->fd >= 0)
        close(other_->fd);
    // stderr is the fallback journal and does not belong to this object, so it is left open.
    if (journal_ != nullptr && journal_ != stderr)
        std::fclose(journal_);
}

// The journal comes first because journal() writes to it without a null check. The kernel link
// comes next, since its answer supplies the net id, and the logger link only when the options ask
// for it.
bool KernelPeer::open(std::string& error) {
    journal_ = stderr;
    if (!options_.journalPath.empty()) {
        const int fd = ::open(options_.journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        journal_ = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (journal_ == nullptr) {
            error = options_.journalPath + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!connect(kernel_, error))
        return false;
    return !options_.logger || connect(logger_, error);
}

// One connection per port: the port connect message, then the router's
// answer with the port's address (its net id is this node's).
bool KernelPeer::connect(Link& link, std::string& error) {
    const std::string where = "port " + std::to_string(link.port) + ": ";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit in sun_path, so a path exactly as long as
    // the array is refused too.
    if (options_.routerPath.size() >= sizeof address.sun_path) {
        error = where + "router path too long";
        return false;
    }
    std::memcpy(address.sun_path, options_.routerPath.c_str(), options_.routerPath.size() + 1);
    link.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link.fd < 0 || ::connect(link.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = where + options_.routerPath + ": " + std::strerror(errno);
        return false;
    }
    uint8_t wanted[2];
    put16(wanted, link.port);
    const Bytes message = messageMake(MSG_PORT, wanted, sizeof wanted);
    if (::send(link.fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
        error = where + "cannot send to the router";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
    for (;;) {
        MessageReader::Message answer;
        while (link.reader.next(answer)) {
            // Other messages that arrive before the port answer are dropped. Only the kernel
            // port's answer sets netId_, so later connections leave it alone.
            if (answer.kind == MSG_PORT && answer.body.size() == 8) {
                if (link.port == KERNEL_PORT)
                    std::memcpy(netId_, answer.body.data(), sizeof netId_);
                // The handshake runs on a blocking socket with poll() as its time limit. From here
                // on the socket must be non-blocking, because receive() reads until nothing is
                // left.
                return fcntl(link.fd, F_SETFL, O_NONBLOCK) == 0;
            }
        }
        // The remaining time is worked out anew on each round, so unrelated traffic cannot stretch
        // the total beyond the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{link.fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            error = where + "no answer from the router";
            return false;
        }
        uint8_t chunk[4096];
        const ssize_t n = recv(link.fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            error = where + "refused by the router (owned by another peer?)";
            return false;
        }
        link.reader.feed(chunk, static_cast<size_t>(n));
    }
}

// Runs until the stop descriptor fires, "quit" is read, the peer vanishes on purpose or a needed
// router link closes. Only the last of these returns false.
bool KernelPeer::run(int stopFd) {
    reply("READY");
    bool routerOpen = true;
    // File status flags belong to the open file description, which other processes such as the
    // calling shell may share, so the old flags are put back at the end.
    const int inputFlags = fcntl(0, F_GETFL);
    if (inputFlags >= 0)
        fcntl(0, F_SETFL, inputFlags | O_NONBLOCK);
    nextTick_ = Clock::now();
    while (!quit_ && !vanished_) {
        // Fetched again on each pass because a "from" command in readInput() can replace or delete
        // this link. The pointer is not used after that call.
        Link* other = other_ && other_->fd >= 0 ? other_.get() : nullptr;
        pollfd fds[5];
        fds[0] = {stopFd, POLLIN, 0};
        fds[1] = {kernel_.fd, static_cast<short>(POLLIN | (kernel_.out.empty() ? 0 : POLLOUT)), 0};
        // poll() ignores negative descriptors, so an absent link or an ended input keeps its slot
        // and the indexes below stay fixed.
        fds[2] = {inputOpen_ ? 0 : -1, POLLIN, 0};
        fds[3] = {logger_.fd, static_cast<short>(POLLIN | (logger_.out.empty() ? 0 : POLLOUT)), 0};
        fds[4] = {other ? other->fd : -1, static_cast<short>(POLLIN | (!other || other->out.empty() ? 0 : POLLOUT)), 0};
        const nfds_t count = 5;
        const auto now = Clock::now();
        // The loop sleeps at most 100 ms, less if a channel has records or an open axis query, or
        // if a pending command's deadline comes first. A deadline already past gives a wait of 0.
        auto wake = now + std::chrono::milliseconds(100);
        for (const auto& [channel, run] : runs_)
            if (!run.buffer.empty() || run.queryPending)
                wake = std::min(wake, nextTick_);
        if (pending_.kind != Pending::none)
            wake = std::min(wake, pending_.deadline);
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        if (poll(fds, count, static_cast<int>(std::max<int64_t>(waitMs, 0))) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            receive(kernel_);
        if (fds[3].revents & (POLLIN | POLLHUP | POLLERR))
            receive(logger_);
        if (other && (fds[4].revents & (POLLIN | POLLHUP | POLLERR)))
            receive(*other);
        if (vanished_)
            break;
        // Losing the kernel link, or the logger link when it was asked for, ends the run. Losing
        // the additional link does not.
        if (kernel_.fd < 0 || (options_.logger && logger_.fd < 0)) {
            std::fprintf(stderr, "nckernel: the router closed the connection\n");
            routerOpen = false;
            break;
        }
        const auto after = Clock::now();
        if (after >= nextTick_) {
            // The tick comes before pendingCheck(), so lines it journals can satisfy a wait in the
            // same pass.
            tick(after);
            nextTick_ = after + std::chrono::milliseconds(options_.tickMs);
        }
        // vanish() has closed the links, so the pass ends here without running further console
        // commands.
        if (vanished_)
            break;
        pendingCheck(after);
        readInput();
        flush(kernel_);
        if (logger_.fd >= 0)
            flush(logger_);
        if (other_ && other_->fd >= 0)
            flush(*other_);
    }
    if (inputFlags >= 0)
        fcntl(0, F_SETFL, inputFlags);
    return routerOpen;
}

// Reads all that the socket holds, then handles the complete messages. A partial message stays in
// link.reader until its remaining bytes arrive.
void KernelPeer::receive(Link& link) {
    if (link.fd < 0)
        return;
    uint8_t chunk[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n = recv(link.fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ended = true;
            break;
        }
        if (n < 0)
            break;
        link.reader.feed(chunk, static_cast<size_t>(n));
    }
    // What arrived before the router's close is handled all the same; only
    // then does the link end.
    MessageReader::Message message;
    while (!vanished_ && link.reader.next(message)) {
        if (message.skipped)
            journal("BAD port=" + std::to_string(link.port) + " message of " + std::to_string(message.length) +
                    " bytes passed over");
        else if (message.kind == MSG_FRAME)
            onFrame(link, message.body);
        // Router state and other control messages change nothing here.
    }
    if (ended && link.fd >= 0) {
        close(link.fd);
        link.fd = -1;
    }
}

void KernelPeer::flush(Link& link) {
    while (link.fd >= 0 && !link.out.empty()) {
        const ssize_t n = ::send(link.fd, link.out.data(), link.out.size(), MSG_NOSIGNAL);
        // Unsent bytes stay at the front of link.out, and run() asks for POLLOUT while the queue
        // is not empty. MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would
        // end the process.
        if (n <= 0)
            return; // again when the socket takes more (or the next receive sees its end)
        link.out.erase(link.out.begin(), link.out.begin() + n);
    }
}

void KernelPeer::send(Link& link, const Bytes& frame) {
    const Bytes message = messageMake(MSG_FRAME, frame.data(), frame.size());
    // Appending to the queue even when the socket is free keeps frames in order behind a partly
    // sent one.
    link.out.insert(link.out.end(), message.begin(), message.end());
    flush(link);
}

void KernelPeer::onFrame(Link& link, const Bytes& body) {
    const std::string port = "BAD port=" + std::to_string(link.port) + " ";
    if (body.size() < HEADER_SIZE) {
        journal(port + "frame of " + std::to_string(body.size()) + " bytes");
        return;
    }
    const Header header = headerRead(body.data());
    // The stated data length must match the body exactly, and the handlers rely on it as the size
    // of the payload they may read.
    if (header.dataLength != body.size() - HEADER_SIZE) {
        journal(port + "frame data length " + std::to_string(header.dataLength) + " in " +
                std::to_string(body.size()) + " bytes");
        return;
    }
    if ((header.flags & FLAG_SYSTEM) != 0 || header.command == ROUTER_STARTED || header.command == ROUTER_STOPPED)
        return;
    const uint8_t* payload = body.data() + HEADER_SIZE;
    // The logger link is singled out by address before responses and requests are told apart, so
    // its frames never reach the console's pending request.
    if (&link == &logger_) {
        onLoggerFrame(header, payload);
        return;
    }
    if ((header.flags & FLAG_RESPONSE) != 0) {
        // Only Rix answers up to CMD_READ_WRITE can complete a console request. Others, such as
        // the answer to a "raw" frame, are journalled for a wait to find.
        if ((header.flags & FLAG_RIX) != 0 && header.command <= CMD_READ_WRITE)
            onResponse(header, payload);
        else
            journal("ANSWER cmd=" + hexNumber(header.command) + " invoke=" + std::to_string(header.invokeId) +
                    " error=" + std::to_string(header.error));
        return;
    }
    if ((header.flags & FLAG_RIX) == 0) {
        journal("FRAME cmd=" + std::to_string(header.command) + " data=" + hexBounded(payload, header.dataLength));
        // The refusal travels in the header's error field with an empty payload, unlike Rix
        // errors, which onRequest() puts at the start of the payload.
        respond(link, header, {}, NOT_HANDLED);
        return;
    }
    onRequest(link, header, payload);
}

// Builds the payload of a Rix answer: a result word first, and for reads and read-writes also a
// length word and the data. Failed requests keep that shape, with a length of 0, so the requester
// can parse them in the same way.
void KernelPeer::onRequest(Link& link, const Header& header, const uint8_t* payload) {
    Bytes answer;
    switch (header.command) {
    case CMD_DEVICE_INFO: {
        append32(answer, 0);
        append32(answer, 0x10000);
        const char name[16] = "NcKernel";
        answer.insert(answer.end(), name, name + sizeof name);
        break;
    }
    case CMD_STATE:
        append32(answer, 0);
        append32(answer, 5); // running, device state 0
        break;
    case CMD_READ:
    case CMD_WRITE:
    case CMD_READ_WRITE: {
        Request request;
        if (!requestParse(header.command, payload, header.dataLength, request)) {
            journal("BAD request cmd=" + std::to_string(header.command) + " payload=" +
                    hexBounded(payload, header.dataLength));
            append32(answer, RESULT_BAD_SIZE);
            if (header.command != CMD_WRITE)
                append32(answer, 0);
            break;
        }
        Bytes data;
        const uint32_t result = header.command == CMD_READ    ? serveRead(request, data)
                                : header.command == CMD_WRITE ? serveWrite(request)
                                                              : serveReadWrite(request, data);
        append32(answer, result);
        if (header.command != CMD_WRITE) {
            append32(answer, static_cast<uint32_t>(data.size()));
            answer.insert(answer.end(), data.begin(), data.end());
        }
        break;
    }
    case CMD_NOTIFICATION:
        return; // never answered
    default:
        append32(answer, RESULT_NOT_SUPPORTED);
        break;
    }
    if (!vanished_)
        respond(link, header, answer);
}

void KernelPeer::onLoggerFrame(const Header& header, const uint8_t* payload) {
    // Only Rix requests are of interest: the flag test needs FLAG_RIX set and FLAG_RESPONSE clear,
    // and anything else is dropped without an answer.
    if ((header.flags & (FLAG_RIX | FLAG_RESPONSE)) != FLAG_RIX)
        return;
    if (header.command != CMD_NOTIFICATION) {
        Bytes answer;
        append32(answer, RESULT_NOT_SUPPORTED);
        respond(logger_, header, answer);
        return;
    }
    const LogEntry entry = logRecordRead(payload, header.dataLength);
    char type[16];
    std::snprintf(type, sizeof type, "0x%x", entry.type);
    journal(std::string("LOG flags=") + type + " text=" + entry.text);
}

void KernelPeer::onResponse(const Header& header, const uint8_t* payload) {
    // The id and command must both match, so an answer to a request that has already timed out
    // cannot complete the next one.
    if (pending_.kind != Pending::request || header.invokeId != pending_.invokeId ||
        header.command != pending_.command)
        return; // late or foreign
    uint32_t result = header.error;
    Bytes data;
    // A header error takes precedence and the payload is then not parsed. If the payload does not
    // parse, the console still gets its reply, with RESULT_BAD_SIZE, and need not wait for the
    // time-out.
    if (result == 0 && !responseParse(header.command, payload, header.dataLength, result, data)) {
        journal("BAD response cmd=" + std::to_string(header.command) + " payload=" +
                hexBounded(payload, header.dataLength));
        result = RESULT_BAD_SIZE;
    }
    pending_.kind = Pending::none;
    if (header.command == CMD_WRITE || header.command == CMD_WRITE_CONTROL)
        reply("OK result=" + std::to_string(result));
    else
        reply("OK result=" + std::to_string(result) + " data=" + hexOf(data.data(), data.size()));
}

void KernelPeer::respond(Link& link, const Header& request, const Bytes& payload, uint32_t headerError) {
    // Copying the request's header keeps its command and invoke id, by which the requester finds
    // its call; only the addresses, the flags and the error change.
    Header answer = request;
    answer.target = request.source;
    answer.source = request.target;
    answer.flags = static_cast<uint16_t>(request.flags | FLAG_RESPONSE);
    answer.error = headerError;
    send(link, frameMake(answer, payload.data(), payload.size()));
}

// Finds the oldest prepared failure for this address, removes it and gives its code. On false,
// code is left as it was, and serveReadWrite() relies on that for its default. Returning straight
// after erase() matters, because the iterator is then invalid.
bool KernelPeer::takeFailure(uint32_t group, uint32_t offset, uint32_t& code) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->group == group && it->offset == offset) {
            code = it->code;
            failures_.erase(it);
            journal("FAIL group=" + hexNumber(group) + " offset=" + std::to_string(offset) +
                    " code=" + std::to_string(code));
            return true;
        }
    }
    return false;
}

uint32_t KernelPeer::serveRead(const Request& request, Bytes& data) {
    uint32_t result = 0;
    uint32_t id = 0;
    // A prepared answer is looked up before a prepared failure, so if both exist for one address,
    // the first read gets the data and the second the failure. It works for groups and offsets
    // that are not served otherwise.
    const auto substitute = std::find_if(substitutes_.begin(), substitutes_.end(), [&](const Substitute& s) {
        return s.group == request.group && s.offset == request.offset;
    });
    if (substitute != substitutes_.end()) {
        data = substitute->data;
        substitutes_.erase(substitute);
    } else if (takeFailure(request.group, request.offset, result)) {
    } else if (request.group == GROUP_TABLES) {
        if (request.offset == 1)
            append32(data, static_cast<uint32_t>(options_.channels.size()));
        else if (request.offset == 0x31)
            for (const ChannelConfig& channel : options_.channels)
                append32(data, channel.id);
        else if (request.offset == 2)
            append32(data, static_cast<uint32_t>(options_.groups.size()));
        else if (request.offset == 0x32)
            for (const GroupConfig& group : options_.groups)
                append32(data, group.id);
        else
            result = RESULT_BAD_OFFSET;
    } else if (inRange(request.group, GROUP_CHANNEL, id)) {
        const ChannelConfig* channel = channelFind(id);
        if (channel == nullptr)
            result = RESULT_BAD_GROUP;
        else if (request.offset == 2)
            appendName(data, channel->name);
        else if (request.offset == 4)
            append32(data, channel->itpType);
        else if (request.offset == 5)
            append32(data, options_.capacity);
        else
            result = RESULT_BAD_OFFSET;
    } else if (inRange(request.group, GROUP_GROUP, id)) {
        const GroupConfig* group = groupFind(id);
        if (group == nullptr)
            result = RESULT_BAD_GROUP;
        else if (request.offset == 2)
            appendName(data, group->name);
        else if (request.offset == 3)
            append32(data, group->type);
        else if (request.offset == 0x21)
            append32(data, group->channel);
        else if (request.offset == 0x23)
            append32(data, group->channelType);
        else if (request.offset == 0x24)
            append32(data, group->nrInChannel);
        else
            result = RESULT_BAD_OFFSET;
    } else {
        result = RESULT_BAD_GROUP;
    }
    if (result != 0)
        data.clear();
    // Data longer than the requester asked for is cut without an error: three channel ids take 12
    // bytes, so a read length of 8 returns the first two with result 0.
    if (data.size() > request.readLength)
        data.resize(request.readLength);
    journal("READ group=" + hexNumber(request.group) + " offset=" + std::to_string(request.offset) +
            " length=" + std::to_string(request.readLength) + " result=" + std::to_string(result) +
            " data=" + hexOf(data.data(), data.size()));
    return result;
}

// Gives the result code of a write. The prepared failure is consumed first, so a write that is
// made to fail changes nothing in runs_.
uint32_t KernelPeer::serveWrite(const Request& request) {
    const std::string data = hexBounded(request.data, request.writeLength);
    uint32_t code = 0;
    if (takeFailure(request.group, request.offset, code))
        return code;
    uint32_t id = 0;
    // State writes are only journalled, and the channel id is not checked against the
    // configuration.
    if (inRange(request.group, GROUP_CHANNEL_STATE, id)) {
        journal("STATE channel=" + std::to_string(id) + " offset=" + std::to_string(request.offset) + " data=" + data);
        return 0;
    }
    if (inRange(request.group, GROUP_RECORDS, id) && (request.offset == 1 || request.offset == 2) &&
        groupFind(id) != nullptr) {
        journal("GFUNC group=" + std::to_string(id) + " func=" + std::to_string(request.offset));
        // Reset and stop end the group's motion: its channel's records go.
        ChannelRun& run = runs_[groupFind(id)->channel];
        if (!run.buffer.empty())
            journal("DROP channel=" + std::to_string(groupFind(id)->channel) +
                    " count=" + std::to_string(run.buffer.size()));
        run.buffer.clear();
        return 0;
    }
    if (inRange(request.group, GROUP_CHANNEL_FUNC, id) && request.offset == OFFSET_CHANNEL_RESET) {
        journal("RESET channel=" + std::to_string(id));
        ChannelRun& run = runs_[id];
        if (!run.buffer.empty())
            journal("DROP channel=" + std::to_string(id) + " count=" + std::to_string(run.buffer.size()));
        run.buffer.clear();
        // A channel reset also cancels an open axis query, so tick() sends no answer for it.
        run.queryPending = false;
        return 0;
    }
    if (request.group == GROUP_QUERY && request.offset == 0) {
        // The size is tested first because the command word at 0 and the channel at 4 are read
        // from these 12 bytes.
        if (request.writeLength != 12)
            code = RESULT_BAD_SIZE;
        else if (get32(request.data) != QUERY_AXES)
            code = RESULT_BAD_VALUE;
        if (code == 0) {
            const uint32_t channel = get32(request.data + 4);
            journal("QUERYAXES channel=" + std::to_string(channel));
            ChannelRun& run = runs_[channel];
            // The write is answered at once, but the positions follow later as an event from
            // tick(). Setting lastInput makes the settling time count from the query.
            run.queryPending = true;
            run.lastInput = Clock::now();
            return 0;
        }
    } else {
        code = RESULT_BAD_OFFSET;
    }
    journal("WRITE group=" + hexNumber(request.group) + " offset=" + std::to_string(request.offset) +
            " result=" + std::to_string(code) + " data=" + data);
    return code;
}

// Record batches for a configured group go to serveBatch(), which consults the prepared failures
// itself. What remains is an error, and a prepared failure's code goes before the ordinary ones.
uint32_t KernelPeer::serveReadWrite(const Request& request, Bytes& data) {
    uint32_t id = 0;
    if (inRange(request.group, GROUP_RECORDS, id) && recordSize(request.offset) != 0) {
        const GroupConfig* group = groupFind(id);
        if (group != nullptr)
            return serveBatch(request, *group, data);
    }
    uint32_t code = RESULT_BAD_OFFSET;
    if (!takeFailure(request.group, request.offset, code) && inRange(request.group, GROUP_RECORDS, id) &&
        recordSize(request.offset) != 0)
        code = RESULT_BAD_GROUP;
    journal("RW group=" + hexNumber(request.group) + " offset=" + std::to_string(request.offset) +
            " length=" + std::to_string(request.readLength) + " result=" + std::to_string(code) +
            " data=" + hexBounded(request.data, request.writeLength));
    return code;
}

// Takes records from the front of the batch while the channel's buffer has
// room; none taken answers 0x423F. The answer is {consumed, free places}.
uint32_t KernelPeer::serveBatch(const Request& request, const GroupConfig& group, Bytes& data) {
    // The caller has checked that recordSize() is not 0 for this offset, which the division and
    // the remainder below depend on.
    const size_t size = recordSize(request.offset);
    const uint32_t count = request.writeLength / static_cast<uint32_t>(size);
    ChannelRun& run = runs_[group.channel];
    run.lastInput = Clock::now();
    uint32_t result = 0;
    uint32_t consumed = 0;
    // A malformed batch is refused before the prepared failures and fullLeft_ are looked at, so it
    // uses up neither.
    if (request.readLength < 8 || request.writeLength == 0 || request.writeLength % size != 0) {
        result = RESULT_BAD_SIZE;
    } else if (takeFailure(request.group, request.offset, result)) {
    } else if (fullLeft_ > 0) {
        --fullLeft_;
        result = RESULT_FULL;
    } else {
        // With capacity 10, 8 records buffered and a batch of 5, room is 2: two records are taken,
        // no place remains and the result is 0. The comparison comes first because "capacity" can
        // lower the limit below what is already buffered, and the unsigned difference would wrap.
        const size_t room = options_.capacity > run.buffer.size() ? options_.capacity - run.buffer.size() : 0;
        consumed = static_cast<uint32_t>(std::min<size_t>(count, room));
        result = consumed == 0 ? RESULT_FULL : 0;
    }
    const uint32_t remain = static_cast<uint32_t>(
        options_.capacity > run.buffer.size() + consumed ? options_.capacity - run.buffer.size() - consumed : 0);
    journal("BATCH group=" + std::to_string(group.id) + " tag=" + hexNumber(request.offset) +
            " count=" + std::to_string(count) +
            " bytes=" + std::to_string(request.writeLength) + " consumed=" + std::to_string(consumed) +
            " remain=" + std::to_string(remain) + " result=" + std::to_string(result));
    for (uint32_t i = 0; i < consumed; ++i) {
        const uint8_t* record = request.data + i * size;
        journal("REC group=" + std::to_string(group.id) + " type=" + std::to_string(get32(record)) + " " +
                recordText(record, size));
        // The record is copied because request.data points into the received frame, while the
        // buffer lives on until a later tick.
        run.buffer.emplace_back(record, record + size);
    }
    // The first check has ensured a read length of at least 8 for the other results, so both words
    // fit. A full buffer is answered with them as well, and consumed is then 0.
    if (result != RESULT_BAD_SIZE) {
        append32(data, consumed);
        append32(data, remain);
    }
    return result;
}

// Drops all router links at once without sending what is queued. Setting fd to -1 makes later
// flush() and receive() calls do nothing, and vanished_ ends run().
void KernelPeer::vanish(const std::string& at) {
    journal("VANISH at=" + at);
    vanished_ = true;
    for (Link* link : {&kernel_, &logger_, other_.get()}) {
        if (link != nullptr && link->fd >= 0) {
            close(link->fd);
            link->fd = -1;
            link->out.clear();
        }
    }
}

// Plays back buffered records and then answers axis queries that have settled. Nothing called from
// here may add to runs_ without checking that the loop's iterators survive it.
void KernelPeer::tick(Clock::time_point now) {
    for (auto& [channel, run] : runs_) {
        if (!paused_) {
            // A consume value of 0 means everything buffered in one tick. With 2, five records
            // take three ticks: 2, 2 and 1.
            size_t steps = options_.consume == 0 ? run.buffer.size() : options_.consume;
            while (steps-- > 0 && !run.buffer.empty() && !vanished_) {
                // The record is taken out before it is executed, so the reference passed to
                // execute() does not depend on the buffer.
                const Bytes record = std::move(run.buffer.front());
                run.buffer.pop_front();
                execute(channel, record, run);
            }
        }
        // The answer waits until the buffer is empty and no batch or query has come for settleMs.
        // With 50 ms, a query at 0 and a batch at 30 hold it back until 80 at the earliest. While
        // paused, remaining records hold it back too.
        if (run.queryPending && run.buffer.empty() &&
            now - run.lastInput >= std::chrono::milliseconds(options_.settleMs)) {
            run.queryPending = false;
            if (options_.vanishAt == Vanish::queryAxes) {
                vanish("queryaxes");
                return;
            }
            sendAxes(channel, run);
        }
    }
}

// Carries out one record: geometry updates the channel's position, sync sends the frame it
// carries, and other types are consumed without effect.
void KernelPeer::execute(uint32_t channel, const Bytes& record, ChannelRun& run) {
    const uint32_t type = get32(record.data());
    if (type == RECORD_GEOMETRY) {
        recordAxes(record.data(), run.axes);
        return;
    }
    if (type != RECORD_SYNC)
        return;
    if (options_.vanishAt == Vanish::sync) {
        vanish("sync");
        return;
    }
    const uint8_t* frame = record.data() + SYNC_FRAME_OFFSET;
    const uint32_t dataLength = get32(frame + 20);
    // The length comes from the record itself, so it is checked against the space reserved for the
    // frame before the bytes are copied.
    if (dataLength > SYNC_FRAME_SIZE - HEADER_SIZE) {
        journal("BAD sync record of channel " + std::to_string(channel) + ": frame data length " +
                std::to_string(dataLength));
        return;
    }
    // The frame goes out as the record holds it; only its target port names
    // the interpreter's server. Its source stays the interpreter's own
    // address unless the router stamps sources.
    Bytes out(frame, frame + HEADER_SIZE + dataLength);
    put16(out.data() + 6, INTERPRETER_PORT);
    // The channel in the journal line comes from offset 8 of the event data, where sendAxes()
    // writes it too. Frames with fewer than 12 data bytes do not reach that far, so the buffering
    // channel is named.
    journal("SYNC channel=" + std::to_string(dataLength >= 12 ? get32(frame + HEADER_SIZE + 8) : channel));
    send(kernel_, out);
}

// Sends the axis event: type at 0, channel at 8 and eight doubles from 16, which end at byte 80.
// The bytes not written stay 0.
void KernelPeer::sendAxes(uint32_t channel, ChannelRun& run) {
    uint8_t data[EVENT_DATA_SIZE] = {};
    put32(data, EVENT_AXES);
    put32(data + 8, channel);
    std::string text = "AXES channel=" + std::to_string(channel);
    static const char* const names[8] = {"x", "y", "z", "q1", "q2", "q3", "q4", "q5"};
    // A console answer replaces the played-back position for this one event; clearing answerSet
    // afterwards leaves its values in place, so the reference stays usable.
    const Axes& axes = run.answerSet ? run.answer : run.axes;
    run.answerSet = false;
    for (int i = 0; i < 8; ++i) {
        putF64(data + 16 + 8 * i, axes.values[i]);
        text += std::string(" ") + names[i] + "=" + numberText(axes.values[i]);
    }
    journal(text);
    send(kernel_, frameMake(toInterpreter(CMD_NC_EVENT, 0), data, sizeof data));
}

// Source and target carry the same net id, so the interpreter is addressed on this node. Each call
// uses up an invoke id, which keeps console requests and events distinguishable.
Header KernelPeer::toInterpreter(uint16_t command, uint16_t flags, uint16_t sourcePort) {
    Header header;
    std::memcpy(header.target.netId, netId_, sizeof netId_);
    header.target.port = INTERPRETER_PORT;
    std::memcpy(header.source.netId, netId_, sizeof netId_);
    header.source.port = sourcePort;
    header.command = command;
    header.flags = flags;
    header.invokeId = nextInvokeId_++;
    return header;
}

// Gives the first entry with this id, or null. The pointer refers into options_, so it stays valid
// only while the channel list is not changed.
const ChannelConfig* KernelPeer::channelFind(uint32_t id) const {
    for (const ChannelConfig& channel : options_.channels)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

const GroupConfig* KernelPeer::groupFind(uint32_t id) const {
    for (const GroupConfig& group : options_.groups)
        if (group.id == id)
            return &group;
    return nullptr;
}

} // namespace KwKesto::NcKernel
