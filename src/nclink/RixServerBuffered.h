// The interpreter's Rix server on its own router port. The port's receive
// thread only copies each read, write and read-write request and each raw
// frame into an event on a list; the controller thread takes and serves
// them in arrival order. Device-information requests are answered at once.
// Rix requests are served to one port of this node only (the kernel's):
// anyone else's are refused at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rix/RixR3.h"

namespace KwKesto {

class RixServerBuffered final : public CRixR3 {
public:
    enum State : uint32_t { stateDisconnected = 0, stateConnected = 1, stateFailed = 2 };

    class Event {
    public:
        enum Kind : uint32_t { kindRead = 0, kindWrite = 1, kindReadwrite = 2, kindCmd = 3 };
        explicit Event(uint32_t kind) : kind(kind) {}
        virtual ~Event() = default;
        uint32_t kind;
    };
    class Read : public Event {
    public:
        Read() : Event(kindRead) {}
        LumAddr requester{};
        uint32_t invokeId = 0;
        uint32_t indexGroup = 0;
        uint32_t indexOffset = 0;
        uint32_t length = 0;
    };
    class Write : public Event {
    public:
        Write() : Event(kindWrite) {}
        LumAddr requester{};
        uint32_t invokeId = 0;
        uint32_t indexGroup = 0;
        uint32_t indexOffset = 0;
        uint32_t length = 0;
        std::vector<uint8_t> data; // length bytes
    };
    class Readwrite : public Event {
    public:
        Readwrite() : Event(kindReadwrite) {}
        LumAddr requester{};
        uint32_t invokeId = 0;
        uint32_t indexGroup = 0;
        uint32_t indexOffset = 0;
        uint32_t readLength = 0;
        uint32_t writeLength = 0;
        std::vector<uint8_t> data; // writeLength bytes
    };
    class Cmd : public Event {
    public:
        Cmd() : Event(kindCmd) {}
        // The whole frame: the 32-byte header and the data length it gives.
        std::vector<uint8_t> rawFrame;
        const LumHeader* header() const { return reinterpret_cast<const LumHeader*>(rawFrame.data()); }
    };

    // Port 11600, "KwMcZel", 0x10100 and the requester port 500 for the
    // kernel link. The port is opened by connect.
    RixServerBuffered(uint16_t port, const char* name, uint32_t version, uint16_t requesterPort);
    // Closes the port first, then drops the queued events.
    ~RixServerBuffered() override;

    // Receive thread. A request from anyone but the requester is answered
    // 1796 without being read (a device notification, never answered, is
    // dropped) and logged as an error; the requester's go to the indications.
    void RixDispatchIndication(const LumAddr* source, uint32_t invokeId, uint16_t commandId, const uint8_t* payload,
                               uint32_t length) override;
    void RixReadDeviceInfoIndication(const LumAddr* source, uint32_t invokeId) override;
    void RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t length, const uint8_t* data) override;
    void RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                           uint32_t length) override;
    void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                const uint8_t* data) override;
    void HandleFrame(LumHeader* frame) override;
    const char* GetDeviceName() override;

    // Opens the router port unless connected: state 1, or state 2 and
    // std::runtime_error "Error connecting to LUM router".
    void connect();
    // Closes the port and drops the queued events; state 0, or state 2 and
    // std::runtime_error "Error disconnecting from LUM router".
    void disconnect();
    // One wait of at most ms (ms < 1: without limit) for an event or a wake.
    void waitEvent(int32_t ms);
    // Counts a wake and notifies the waiters (any thread).
    void wake();
    // The oldest queued event, or null.
    std::unique_ptr<Event> takeEvent();

    // Wakes not yet consumed by waitEvent.
    int32_t wakeCount();

    // Whether an address is the one requester served: this node's net id
    // and the requester port.
    bool fromRequester(const LumAddr& source);
    // A net id as "%d.%d.%d.%d.%d.%d".
    static std::string netIdText(const LumNetId& netId);

    // Read without the mutex.
    uint32_t state() const { return state_.load(); }
    uint16_t port() const { return port_; }

private:
    void append(std::unique_ptr<Event> event);

    std::atomic<uint32_t> state_{stateDisconnected};
    uint16_t port_;
    uint16_t requesterPort_;
    char deviceName_[17] = {}; // 16 characters at most, terminated here
    uint32_t deviceVersion_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::list<std::unique_ptr<Event>> events_;
    int32_t wakeCount_ = 0;
};

} // namespace KwKesto
