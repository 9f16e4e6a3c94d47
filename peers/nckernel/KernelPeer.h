// The kernel peer: owns router port 500 (and 100 with the logger), serves
// the channel and group tables, takes record batches into per-channel
// buffers and executes them tick by tick, answers the interpreter's state,
// function, reset and axis-query writes, and sends requests and raw frames
// to the interpreter's server on port 11600 when standard input asks.
// One thread; every socket and standard input are served by one poll loop.
#pragma once

#include "nckernel/KernelRecords.h"
#include "nckernel/KernelWire.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace KwKesto::NcKernel {

inline constexpr uint16_t KERNEL_PORT = 500;
inline constexpr uint16_t LOGGER_PORT = 100;
inline constexpr uint16_t INTERPRETER_PORT = 11600;

inline constexpr uint16_t CMD_NC_EVENT = 0x4016;
inline constexpr uint32_t EVENT_DATA_SIZE = 88; // data bytes of an NC command event frame

inline constexpr uint32_t RESULT_FULL = 0x423F;
inline constexpr uint32_t RESULT_NOT_SUPPORTED = 1793;
inline constexpr uint32_t RESULT_BAD_GROUP = 1794;
inline constexpr uint32_t RESULT_BAD_OFFSET = 1795;
inline constexpr uint32_t RESULT_BAD_SIZE = 1797;
inline constexpr uint32_t RESULT_BAD_VALUE = 1798;

struct ChannelConfig {
    uint32_t id = 0;
    std::string name;
    uint32_t itpType = 1;
};

struct GroupConfig {
    uint32_t id = 0;
    uint32_t channel = 0;
    std::string name;
    uint32_t type = 1;
    uint32_t channelType = 2;
    uint32_t nrInChannel = 1;
};

// Where the kernel goes away as if killed (--vanish-at): when it would
// answer its first axis query (the positions not sent), or at the first
// sync record it executes (its frame not sent back), it journals VANISH and
// closes its ports.
enum class Vanish { never, queryAxes, sync };

struct KernelOptions {
    std::string routerPath;
    std::string journalPath; // empty: standard error
    bool logger = false;
    uint32_t capacity = 4096;  // records per channel buffer
    uint32_t consume = 0;      // records executed per channel and tick; 0: all
    uint32_t tickMs = 2;
    uint32_t settleMs = 30;    // quiet time before an axis query is answered
    uint32_t timeoutMs = 5000; // requests to the interpreter
    Vanish vanishAt = Vanish::never;
    std::vector<ChannelConfig> channels;
    std::vector<GroupConfig> groups;
};

class KernelPeer {
public:
    explicit KernelPeer(KernelOptions options);
    ~KernelPeer();
    KernelPeer(const KernelPeer&) = delete;
    KernelPeer& operator=(const KernelPeer&) = delete;

    // Opens the journal and the router ports; false with a message.
    bool open(std::string& error);
    // Serves until "quit", a byte on stopFd or the router's end; false when
    // the router closed the connection.
    bool run(int stopFd);
    // Whether run ended as --vanish-at asked.
    bool vanished() const { return vanished_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Link {
        uint16_t port = 0;
        int fd = -1;
        MessageReader reader{1u << 20};
        Bytes out;
    };

    struct ChannelRun {
        std::deque<Bytes> buffer;
        Axes axes;
        bool queryPending = false;
        // Set by the control line "axes": the next answer's positions.
        bool answerSet = false;
        Axes answer;
        Clock::time_point lastInput{};
    };

    // A control line waiting for its answer: a request's response or a
    // journal line.
    struct Pending {
        enum Kind { none, request, wait } kind = none;
        Clock::time_point deadline{};
        uint16_t command = 0;
        uint32_t invokeId = 0;
        std::regex pattern;
        uint64_t next = 0; // journal line (counted from the first ever) a wait looks at next
    };

    struct Failure {
        uint32_t group;
        uint32_t offset;
        uint32_t code;
    };

    // The next read of (group, offset) answered with data (control "answer").
    struct Substitute {
        uint32_t group;
        uint32_t offset;
        Bytes data;
    };

    struct JournalLine {
        std::string text;
        bool taken = false;
    };

    bool connect(Link& link, std::string& error);
    void receive(Link& link);
    void flush(Link& link);
    void send(Link& link, const Bytes& frame);
    void onFrame(Link& link, const Bytes& body);
    void onRequest(Link& link, const Header& header, const uint8_t* payload);
    void onLoggerFrame(const Header& header, const uint8_t* payload);
    void onResponse(const Header& header, const uint8_t* payload);
    void respond(Link& link, const Header& request, const Bytes& payload, uint32_t headerError = 0);

    uint32_t serveRead(const Request& request, Bytes& data);
    uint32_t serveWrite(const Request& request);
    uint32_t serveReadWrite(const Request& request, Bytes& data);
    uint32_t serveBatch(const Request& request, const GroupConfig& group, Bytes& data);
    bool takeFailure(uint32_t group, uint32_t offset, uint32_t& code);

    // Ends the kernel at once, as --vanish-at asks: nothing more is
    // answered, executed or sent.
    void vanish(const std::string& at);
    void tick(Clock::time_point now);
    void execute(uint32_t channel, const Bytes& record, ChannelRun& run);
    void sendAxes(uint32_t channel, ChannelRun& run);
    Header toInterpreter(uint16_t command, uint16_t flags, uint16_t sourcePort = KERNEL_PORT);
    // The link control lines send from: port 500 or the one "from" chose.
    Link& requester();
    bool fromPort(uint16_t port, std::string& error);

    void readInput();
    void control(const std::string& line);
    bool controlRequest(const std::vector<std::string>& words);
    void pendingCheck(Clock::time_point now);
    bool waitMatch();
    void reply(const std::string& line);
    void journal(const std::string& line);

    const ChannelConfig* channelFind(uint32_t id) const;
    const GroupConfig* groupFind(uint32_t id) const;

    KernelOptions options_;
    FILE* journal_ = nullptr;
    Link kernel_;
    Link logger_;
    uint8_t netId_[6] = {};
    std::map<uint32_t, ChannelRun> runs_;
    std::deque<JournalLine> lines_;
    uint64_t firstLine_ = 0; // number of lines_.front() since the start
    std::vector<Failure> failures_;
    std::vector<Substitute> substitutes_;
    // A further router port that control lines send from ("from PORT").
    std::unique_ptr<Link> other_;
    uint16_t from_ = KERNEL_PORT;
    uint32_t fullLeft_ = 0;
    bool paused_ = false;
    uint32_t nextInvokeId_ = 1;
    Pending pending_;
    std::string input_;
    bool inputOpen_ = true;
    bool quit_ = false;
    bool vanished_ = false;
    Clock::time_point nextTick_{};
};

} // namespace KwKesto::NcKernel
