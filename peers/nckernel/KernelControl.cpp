/*
 * Runs a line-based command console on standard input: complete lines are cut from a buffer, split
 * into words and turned into journal waits, prepared answers and failures, pacing changes or
 * frames to the interpreter. Replies go to standard output, while the journal goes to its own
 * stream and to a bounded list that waits search. A request or a wait leaves pending_ set, and no
 * further line is executed until an answer, a matching journal line or the deadline clears it. The
 * event loop in run() drives this by calling pendingCheck() and then readInput() on its passes.
 */
#include "nckernel/KernelPeer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace KwKesto::NcKernel {

namespace {

// Once the list exceeds this, the oldest line is dropped, and a wait can no longer find it
// although the journal stream still has it.
constexpr size_t MAX_JOURNAL_LINES = 100000;
constexpr size_t MAX_INPUT_LINE = 1u << 20;
constexpr size_t MAX_RAW_DATA = 65536;
constexpr uint16_t CMD_DISCOVER = 0x401E;

// 0x hex or decimal, the whole word, within 32 bits.
bool parseNumber(const std::string& word, uint32_t& value) {
    // strtoull accepts a sign and wraps negative input round to a large value, so signs are
    // refused before the call.
    if (word.empty() || word[0] == '-' || word[0] == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16 and "10" gives 10, while a bare
    // leading zero means octal, so "010" gives 8.
    const unsigned long long parsed = std::strtoull(word.c_str(), &end, 0);
    if (errno != 0 || end == word.c_str() || *end != '\0' || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// A real in C notation, the whole word; "nan", "inf" and "-inf" too.
bool parseReal(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return !word.empty() && end != word.c_str() && *end == '\0';
}

// Hex bytes; "-" or nothing is no data.
bool parseData(const std::vector<std::string>& words, size_t index, Bytes& out) {
    out.clear();
    // Absent data is accepted only at the end of the line: with index 3, "write G O" and "write G
    // O -" both give empty bytes, while a word after the dash makes the call fail.
    if (index >= words.size() || words[index] == "-")
        return index + 1 >= words.size();
    return index + 1 == words.size() && hexParse(words[index], out) && out.size() <= MAX_RAW_DATA;
}

// Carriage return counts as a separator, so lines ending in CR LF give the same words as lines
// ending in LF. A blank line gives an empty list.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t begin = line.find_first_not_of(" \t\r", at);
        if (begin == std::string::npos)
            break;
        const size_t end = line.find_first_of(" \t\r", begin);
        words.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

} // namespace

// Drains standard input into input_ until a read would block, then executes the complete lines. It
// relies on run() having made descriptor 0 non-blocking; with a blocking descriptor the loop would
// stop the router traffic until more input came.
void KernelPeer::readInput() {
    if (inputOpen_) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(0, chunk, sizeof chunk);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                inputOpen_ = false; // the end of standard input is not the end of the kernel
                break;
            }
            if (n < 0)
                break;
            input_.append(chunk, static_cast<size_t>(n));
        }
    }
    // control() can set pending_ or quit_, so both are tested again before each line. Lines behind
    // a pending command stay in input_ and run on a later pass, even when standard input has ended
    // by then.
    while (pending_.kind == Pending::none && !quit_) {
        const size_t end = input_.find('\n');
        // An unfinished line stays in the buffer until its newline arrives, so text that ends with
        // the input and has no newline is never executed.
        if (end == std::string::npos) {
            if (input_.size() > MAX_INPUT_LINE) {
                input_.clear();
                reply("ERR line too long");
            }
            return;
        }
        const std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        control(line);
    }
}

// Dispatches on the first word. From "full" onward most branches check their arguments in the
// condition itself, so a known verb with wrong arguments, such as "pause now", falls through to
// the unknown command reply.
void KernelPeer::control(const std::string& line) {
    const std::vector<std::string> words = split(line);
    if (words.empty())
        return;
    const std::string& verb = words[0];
    uint32_t a = 0, b = 0, c = 0;
    Bytes substitute;
    if (verb == "quit") {
        reply("OK quit");
        quit_ = true;
    } else if (verb == "read" || verb == "write" || verb == "readwrite" || verb == "deviceinfo" ||
               verb == "readstate" || verb == "writecontrol") {
        if (!controlRequest(words))
            reply("ERR usage: read G O LEN | write G O HEX | readwrite G O LEN HEX | deviceinfo | readstate | "
                  "writecontrol RS DS [HEX]");
    } else if (verb == "raw" || verb == "event" || verb == "discover") {
        Bytes data;
        bool good = false;
        if (verb == "discover") {
            good = words.size() == 1;
            a = CMD_DISCOVER;
        } else if (verb == "raw") {
            good = words.size() >= 2 && parseNumber(words[1], a) && a <= 0xFFFF && parseData(words, 2, data);
        } else {
            // event TYPE CHANNEL [MASK [HEX]]: a command event frame with 88 data bytes.
            Bytes extra;
            good = words.size() >= 3 && parseNumber(words[1], b) && parseNumber(words[2], c) &&
                   (words.size() < 4 || parseNumber(words[3], a)) && parseData(words, 4, extra) &&
                   extra.size() <= EVENT_DATA_SIZE - 16;
            data.assign(EVENT_DATA_SIZE, 0);
            put32(data.data(), b);
            put32(data.data() + 8, c);
            put32(data.data() + 12, words.size() >= 4 ? a : 0);
            std::copy(extra.begin(), extra.end(), data.begin() + 16);
            a = CMD_NC_EVENT;
        }
        if (!good) {
            reply("ERR usage: raw CMD [HEX] | event TYPE CHANNEL [MASK [HEX]] | discover");
            return;
        }
        // Nothing becomes pending here: the console is free again at once. An answer that comes
        // back without FLAG_RIX is journalled by onFrame() as an ANSWER line, which a later wait
        // can look for by its invoke id.
        const Header header = toInterpreter(static_cast<uint16_t>(a), 0, from_);
        journal("SENT cmd=" + hexNumber(header.command) + " invoke=" + std::to_string(header.invokeId) +
                " data=" + hexBounded(data.data(), data.size()));
        send(requester(), frameMake(header, data.data(), data.size()));
        reply("OK");
    } else if (verb == "wait") {
        // The pattern may hold blanks: everything between the verb and the time-out.
        const size_t first = line.find("wait") + 4;
        const size_t last = line.find_last_not_of(" \t\r");
        // The last blank before the final word splits pattern from time-out: "wait SYNC channel=1
        // 500" gives the pattern "SYNC channel=1" and 500 ms. With two blanks before 500, the
        // first one belongs to the pattern.
        const size_t gap = line.find_last_of(" \t", last);
        if (words.size() < 3 || gap == std::string::npos || gap < first || !parseNumber(words.back(), a)) {
            reply("ERR usage: wait REGEX TIMEOUT_MS");
            return;
        }
        const size_t begin = line.find_first_not_of(" \t", first);
        try {
            pending_.pattern = std::regex(line.substr(begin, gap - begin), std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            reply("ERR bad regex");
            return;
        }
        pending_.kind = Pending::wait;
        // The search starts at the oldest line still kept, so something journalled before the
        // command was read can satisfy the wait, unless an earlier wait or "forget" took it.
        pending_.next = firstLine_;
        pending_.deadline = Clock::now() + std::chrono::milliseconds(a);
        // Looks through the present journal at once; on a match it replies and clears pending_, so
        // the next input line can run in the same pass.
        waitMatch();
    } else if (verb == "full" && words.size() == 2 && parseNumber(words[1], a)) {
        // Counts batches, not records: that many batches which pass the size check and meet no
        // prepared failure are answered with RESULT_FULL. Zero ends the condition.
        fullLeft_ = a;
        reply("OK full " + std::to_string(a));
    } else if (verb == "fail" && words.size() == 4 && parseNumber(words[1], a) && parseNumber(words[2], b) &&
               parseNumber(words[3], c)) {
        // Each entry is used up by the first request with its group and offset, so repeating a
        // failure takes several "fail" lines.
        failures_.push_back({a, b, c});
        reply("OK fail");
    } else if (verb == "answer" && words.size() == 4 && parseNumber(words[1], a) && parseNumber(words[2], b) &&
               parseData(words, 3, substitute)) {
        substitutes_.push_back({a, b, substitute});
        reply("OK answer");
    } else if (verb == "from" && words.size() == 2 && parseNumber(words[1], a) && a != 0 && a <= 0xFFFF) {
        std::string error;
        if (fromPort(static_cast<uint16_t>(a), error))
            reply("OK from " + std::to_string(a));
        else
            reply("ERR " + error);
    } else if (verb == "axes") {
        // axes CH X Y Z Q1 Q2 Q3 Q4 Q5: the channel's next answer to an axis
        // query carries these positions (nan and inf taken as written).
        Axes axes;
        // Ten words are the verb, the channel and eight values. The channel must be a configured
        // one, so a mistyped number is refused and creates no entry in runs_.
        bool good = words.size() == 10 && parseNumber(words[1], a) && channelFind(a) != nullptr;
        for (size_t i = 0; good && i < 8; ++i)
            good = parseReal(words[2 + i], axes.values[i]);
        if (!good) {
            reply("ERR usage: axes CH X Y Z Q1 Q2 Q3 Q4 Q5");
            return;
        }
        ChannelRun& run = runs_[a];
        // Kept apart from run.axes, which executed geometry records go on updating. sendAxes()
        // uses this answer once and then returns to run.axes.
        run.answer = axes;
        run.answerSet = true;
        reply("OK axes");
    } else if (verb == "pause" && words.size() == 1) {
        paused_ = true;
        reply("OK pause");
    } else if (verb == "resume" && words.size() == 1) {
        paused_ = false;
        reply("OK resume");
    } else if (verb == "consume" && words.size() == 2 && parseNumber(words[1], a)) {
        options_.consume = a;
        reply("OK consume " + std::to_string(a));
    } else if (verb == "capacity" && words.size() == 2 && parseNumber(words[1], a)) {
        options_.capacity = a;
        reply("OK capacity " + std::to_string(a));
    } else if (verb == "buffered" && words.size() == 2 && parseNumber(words[1], a)) {
        // find() is used because operator[] would add an empty run for a channel that was merely
        // asked about.
        const auto it = runs_.find(a);
        reply("OK " + std::to_string(it == runs_.end() ? 0 : it->second.buffer.size()));
    } else if (verb == "forget" && words.size() == 1) {
        // The lines are marked and not erased, so firstLine_ and the absolute line numbers stay
        // valid. Later waits match only lines journalled after this.
        for (JournalLine& journalLine : lines_)
            journalLine.taken = true;
        reply("OK forget");
    } else {
        reply("ERR unknown command: " + line.substr(0, 200));
    }
}

// Gives the link that console requests leave by; the same from_ goes into their source address, so
// link and source port belong together.
KernelPeer::Link& KernelPeer::requester() { return from_ == KERNEL_PORT || !other_ ? kernel_ : *other_; }

// Port 500 again, or a further router port of its own (the one opened before
// is closed when another is asked for).
bool KernelPeer::fromPort(uint16_t port, std::string& error) {
    if (port == KERNEL_PORT || (other_ && other_->fd >= 0 && other_->port == port)) {
        from_ = port;
        return true;
    }
    // The old link is closed before the new one is tried, so a failed change does not bring it
    // back: from_ then returns to KERNEL_PORT.
    if (other_ && other_->fd >= 0)
        close(other_->fd);
    other_ = std::make_unique<Link>();
    other_->port = port;
    if (!connect(*other_, error)) {
        if (other_->fd >= 0)
            close(other_->fd);
        other_.reset();
        from_ = KERNEL_PORT;
        return false;
    }
    from_ = port;
    return true;
}

// Builds one request for the interpreter from the words and makes it the pending one. A false
// return means that nothing was sent and no state changed, and control() then prints the usage.
// The reply to a good request comes later, from onResponse() or from the time-out.
bool KernelPeer::controlRequest(const std::vector<std::string>& words) {
    uint32_t group = 0, offset = 0, length = 0;
    Bytes data;
    Bytes payload;
    uint16_t command = 0;
    if (words[0] == "deviceinfo" || words[0] == "readstate") {
        if (words.size() != 1)
            return false;
        command = words[0] == "deviceinfo" ? CMD_DEVICE_INFO : CMD_STATE;
    } else if (words[0] == "writecontrol") {
        // writecontrol RS DS [HEX]: the Rix and device states, then the data.
        if (words.size() < 3 || !parseNumber(words[1], group) || group > 0xFFFF || !parseNumber(words[2], offset) ||
            offset > 0xFFFF || !parseData(words, 3, data))
            return false;
        command = CMD_WRITE_CONTROL;
        payload = writeControlRequest(static_cast<uint16_t>(group), static_cast<uint16_t>(offset), data);
    } else if (words.size() < 3 || !parseNumber(words[1], group) || !parseNumber(words[2], offset)) {
        return false;
    } else if (words[0] == "read") {
        if (words.size() != 4 || !parseNumber(words[3], length))
            return false;
        command = CMD_READ;
        payload = readRequest(group, offset, length);
    } else if (words[0] == "write") {
        if (!parseData(words, 3, data))
            return false;
        command = CMD_WRITE;
        payload = writeRequest(group, offset, data);
    } else {
        if (words.size() < 4 || !parseNumber(words[3], length) || !parseData(words, 4, data))
            return false;
        command = CMD_READ_WRITE;
        payload = readWriteRequest(group, offset, length, data);
    }
    const Header header = toInterpreter(command, FLAG_RIX, from_);
    pending_.kind = Pending::request;
    pending_.command = command;
    // onResponse() accepts an answer only with this invoke id and command. One that comes after
    // the deadline finds no pending request and is ignored.
    pending_.invokeId = header.invokeId;
    pending_.deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
    send(requester(), frameMake(header, payload.data(), payload.size()));
    return true;
}

// The journal is searched before the deadline is tested, so a matching line from the same pass
// wins over the time-out. After either result the console accepts its next line.
void KernelPeer::pendingCheck(Clock::time_point now) {
    if (pending_.kind == Pending::wait && waitMatch())
        return;
    if (pending_.kind != Pending::none && now >= pending_.deadline) {
        pending_.kind = Pending::none;
        reply("ERR timeout");
    }
}

// The oldest journal line not taken by an earlier wait that matches; each
// line is looked at once per wait.
bool KernelPeer::waitMatch() {
    // Indexes are absolute line numbers, and firstLine_ is the number of lines_[0]. With
    // firstLine_ 100 and 50 lines kept, next = 120 starts at lines_[20]; a next below 100 is
    // raised to 100 because those lines have been dropped.
    for (uint64_t index = std::max(pending_.next, firstLine_); index < firstLine_ + lines_.size(); ++index) {
        JournalLine& line = lines_[index - firstLine_];
        pending_.next = index + 1;
        if (!line.taken && std::regex_search(line.text, pending_.pattern)) {
            line.taken = true;
            pending_.kind = Pending::none;
            reply("OK " + line.text);
            return true;
        }
    }
    return false;
}

void KernelPeer::reply(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Standard output is normally block-buffered on a pipe, so without the flush a program driving
    // the console could wait for a reply still held here.
    std::fflush(stdout);
}

void KernelPeer::journal(const std::string& line) {
    std::fputs((line + "\n").c_str(), journal_);
    std::fflush(journal_);
    lines_.push_back({line, false});
    if (lines_.size() > MAX_JOURNAL_LINES) {
        lines_.pop_front();
        // Must go with each pop_front(), or pending_.next would point at the wrong lines.
        ++firstLine_;
    }
}

} // namespace KwKesto::NcKernel
