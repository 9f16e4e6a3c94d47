// A user-mode Lum router: one connection per port over unix or TCP sockets,
// the 6-byte message framing of the router connection, frame routing by
// target port, and the built-in services of the local node (memory service,
// logger, registry). One thread; every socket is served by one poll loop.
#pragma once

#include "lumrouter/RouterRegistry.h"
#include "rix/lum/LumFrame.h"

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace KwKesto {

// Message kinds of the router connection (u16 kind, u32 body length prefix).
inline constexpr uint16_t ROUTER_KIND_FRAME = 0;
inline constexpr uint16_t ROUTER_KIND_PORT = 0x1000;  // connect: u16 port; answer: LumAddr
inline constexpr uint16_t ROUTER_KIND_STATE = 0x1001; // u32 1 running, 0 stopped
inline constexpr uint16_t ROUTER_KIND_NETID = 0x1002; // request: 4 bytes; answer: LumNetId
inline constexpr uint16_t ROUTER_KIND_PROBE = 0x1003; // request: empty; answer: u32 1
inline constexpr uint32_t ROUTER_PREFIX_SIZE = 6;

// Bodies above this close the connection.
inline constexpr uint32_t ROUTER_MAX_BODY = 4u << 20;

enum class RouterSplit {
    needMore, // no whole message at the front yet
    message,  // kind and length are set; the body follows the prefix
    bad,      // the connection is closed
};

// The message at the front of received bytes. A prefix whose kind never
// comes from a peer or whose length does not fit its kind is bad, and so is
// a frame whose header (once whole) does not account for its body exactly.
RouterSplit RouterNextMessage(const uint8_t* bytes, size_t available, uint16_t& kind, uint32_t& length);

// Ports of the router's own services.
inline constexpr uint16_t ROUTER_PORT_MEMORY = 1;
inline constexpr uint16_t ROUTER_PORT_LOGGER = 100;
inline constexpr uint16_t ROUTER_PORT_REGISTRY = 10000;
// Ports chosen for a connect without a wanted port start here.
inline constexpr uint16_t ROUTER_FIRST_AUTO_PORT = 30000;

// Header error codes of the answers the router makes to requests it cannot
// deliver.
inline constexpr uint32_t ROUTER_ERR_NO_PORT = 6;       // no such port (or node)
inline constexpr uint32_t ROUTER_ERR_STOPPED = 0x707;   // the router is stopped

struct LumRouterOptions {
    std::string unixPath;
    std::string tcpAddress; // "A.B.C.D:PORT"; empty: no TCP
    // Listening on another address than loopback, and peers whose socket no
    // table of this host lists (peers on other hosts).
    bool allowRemote = false;
    // TCP peers on this host whose socket belongs to another user.
    bool allowOtherUsers = false;
    LumNetId netId{{127, 0, 0, 1, 1, 1}};
    uint64_t maxQueue = 16u << 20;   // bytes allocated for what waits for one peer
    uint64_t maxMemory = 128u << 20; // bytes allocated for all peers' buffers
    // At most this many connections, and fewer when the descriptor limit
    // leaves room for fewer.
    uint32_t maxConnections = 1024;
    // false: port 10000 is an ordinary port that a peer may own.
    bool registryService = true;
    // false: port 100 is an ordinary port that a peer may own.
    bool loggerService = true;
};

class CLumRouter {
public:
    CLumRouter(const LumRouterOptions& options, const CRouterRegistry& registry, FILE* log);
    ~CLumRouter();
    CLumRouter(const CLumRouter&) = delete;
    CLumRouter& operator=(const CLumRouter&) = delete;

    // Opens the listening sockets; false with a message.
    bool Listen(std::string& error);
    // "READY unix=PATH" and " tcp=ADDRESS:PORT" when listening on TCP.
    std::string ReadyLine() const;
    // Serves until "quit" on standard input or a byte on stopFd (written by
    // the signal handler). Control lines are answered on standard output.
    void Run(int stopFd);

private:
    struct Connection;
    // A refusal that recurs as fast as peers connect: logged at most once a
    // second, with the count of those left out.
    struct Notice {
        bool logged = false;
        std::chrono::steady_clock::time_point last;
        uint64_t leftOut = 0;
    };

    void Accept(int listenFd);
    // Whether a TCP peer may connect; logs a refusal.
    bool AdmitTcp(int fd);
    void Receive(Connection& c);
    // Keeps bytes of a message that is not whole yet; false when the
    // connection was closed instead.
    bool Keep(Connection& c, const uint8_t* bytes, size_t count);
    void Flush(Connection& c);
    void Kill(Connection& c);
    // A send to c failed with errno: a peer that has gone gets nothing
    // more, but is still read to its end; any other failure closes c.
    void Unreachable(Connection& c);
    // Brings c's share of the memory in line with its buffers.
    void Recount(Connection& c);
    // Makes room for extra more bytes for c within the router's budget by
    // closing the connections that hold the most; false when c had to go.
    bool Reserve(Connection& c, size_t extra);
    // A whole message whose body length fits its kind.
    void OnMessage(Connection& c, uint16_t kind, const uint8_t* body);
    void OnPortConnect(Connection& c, uint16_t wanted);
    void OnFrame(Connection& c, const uint8_t* body);
    void Serve(Connection& c, const LumHeader& frame, const uint8_t* data);
    void AnswerError(Connection& c, const LumHeader& request, uint32_t code);
    void Send(Connection& c, uint16_t kind, const void* body, uint32_t length);
    void SendFrame(Connection& c, const LumHeader& frame, const uint8_t* data);
    void SendState(Connection& c);
    // One message in two pieces: sent at once as far as the socket takes
    // it while nothing waits before it, the rest queued.
    void Enqueue(Connection& c, const uint8_t* head, size_t headSize, const uint8_t* data, size_t dataSize);
    void Note(Notice& notice, const std::string& text);
    uint16_t ChoosePort();
    bool IsService(uint16_t port) const;
    bool IsLocal(const LumNetId& id) const;
    bool Control(const std::string& line); // false for "quit"
    void Reply(const std::string& line);

    LumRouterOptions options_;
    const CRouterRegistry& registry_;
    FILE* log_;
    int unixFd_ = -1;
    int tcpFd_ = -1;
    uint16_t tcpPort_ = 0;
    bool unixBound_ = false;
    bool running_ = true;
    uint64_t dropCount_ = 0;
    uint16_t nextAuto_ = ROUTER_FIRST_AUTO_PORT;
    uint32_t connectionLimit_ = 0;
    bool limitedByDescriptors_ = false; // connectionLimit_ below maxConnections
    uint64_t used_ = 0; // bytes allocated for the connections' buffers
    bool trimDue_ = false; // a large release waits to be given back to the system
    std::chrono::steady_clock::time_point acceptPausedUntil_;
    Notice outOfDescriptors_, overLimit_, stranger_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> owners_; // by port number
};

} // namespace KwKesto
