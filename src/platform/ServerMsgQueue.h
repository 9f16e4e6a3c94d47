// The service message queue through which the controller's system service
// initialises, starts, shuts down, stops and quits the interpreter, each
// message answered with a result code.
//
// Ours is a unix stream socket. Its path is the environment variable
// KESTO_SERVICE_QUEUE, else /run/kesto/zel-service.sock. The socket's
// folder must belong to the process's user and be closed to everybody else
// (mode 0700; init creates it, one level, when it is missing, and refuses a
// folder open to others); the socket itself has mode 0600. A connecting
// peer must run as the service's own user (its credentials are checked);
// others are refused and logged. Up to 8 clients are connected at a time
// and their messages taken in turn, so none can starve the others. A
// message is the u32 id, 4 bytes little-endian; its answer, on the same
// connection, the i32 result, 4 bytes little-endian. A message id the
// service does not answer leaves the client waiting: clients use a
// time-out. Clients that misbehave lose their connection: one that does
// not take an answer within 5 s, one that leaves a message unfinished for
// 5 s, and, while every place is taken and another client connects, the
// one idle longest once it has been idle for 3 s.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto {

// Result codes: 0 success, negative failure.
inline constexpr int32_t serverMsgOk = 0;
inline constexpr int32_t serverMsgFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t serverMsgNotImplemented = static_cast<int32_t>(0x80004001);
inline constexpr int32_t serverMsgInvalidArgument = static_cast<int32_t>(0x80070057);

enum ServerMsgId : uint32_t {
    serverMsgInit = 1,
    serverMsgStart = 2,
    serverMsgShutdown = 3,
    serverMsgStop = 4,
    serverMsgQuit = 5,
};

inline constexpr const char* serverMsgQueueEnvironment = "KESTO_SERVICE_QUEUE";
inline constexpr const char* serverMsgQueueDefaultPath = "/run/kesto/zel-service.sock";

// The socket path the queue uses: the environment setting, else the default.
std::string serverMsgQueuePath();

class ServerMsgQueue {
public:
    // Gives the object up: closes the connections and removes the socket.
    virtual void release() = 0;
    // Opens the queue for the program (its path, for the log).
    virtual int32_t init(const char* programPath) = 0;
    // Blocks until the next message; negative when no further message comes.
    virtual int32_t wait(uint32_t* id) = 0;
    // Answers the message last received, once.
    virtual int32_t reply(uint32_t result) = 0;
    // Why init or wait last failed, in a line of its own; empty while neither has.
    const std::string& failure() const { return failure_; }

protected:
    virtual ~ServerMsgQueue() = default;
    std::string failure_;
};

// A queue on serverMsgQueuePath() for peers of this process's user.
int32_t CreateKwServerMsgQueue(ServerMsgQueue** queue);

// A queue on the given socket path whose peers must run as peerUid.
ServerMsgQueue* serverMsgQueueSocketCreate(const std::string& path, uint32_t peerUid);

// The client side: one connection, messages sent one at a time.
class ServerMsgClient {
public:
    ServerMsgClient() = default;
    ~ServerMsgClient();
    ServerMsgClient(const ServerMsgClient&) = delete;
    ServerMsgClient& operator=(const ServerMsgClient&) = delete;

    // 0, or the errno of the failed connect.
    int connect(const std::string& path);
    // Sends the id and waits at most timeoutMs for the answer. 1 answered
    // (result set), 0 no answer in time, -1 connection lost or refused.
    int send(uint32_t id, int32_t* result, int timeoutMs);
    void close();

private:
    int fd_ = -1;
};

} // namespace KwKesto
