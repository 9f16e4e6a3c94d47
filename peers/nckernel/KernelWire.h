// The byte layouts the kernel peer speaks, written out field by field:
// little-endian numbers, the 32-byte frame header, the request and response
// payloads it serves and sends, and the 6-byte message prefix of the router
// connection. Nothing here trusts a length it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KwKesto::NcKernel {

using Bytes = std::vector<uint8_t>;

uint16_t get16(const uint8_t* at);
uint32_t get32(const uint8_t* at);
uint64_t get64(const uint8_t* at);
double getF64(const uint8_t* at);
void put16(uint8_t* at, uint16_t value);
void put32(uint8_t* at, uint32_t value);
void putF64(uint8_t* at, double value);
void append32(Bytes& out, uint32_t value);

// Lowercase hex pairs without separators; the parser takes the same form
// (either case) and fails on anything else.
std::string hexOf(const uint8_t* bytes, size_t count);
bool hexParse(const std::string& text, Bytes& out);
// "0x" and lowercase hex digits.
std::string hexNumber(uint32_t value);
// hexOf of at most limit bytes, "..." after it when cut.
std::string hexBounded(const uint8_t* bytes, size_t count, size_t limit = 4096);

// Frame header.
inline constexpr size_t HEADER_SIZE = 32;
inline constexpr uint16_t FLAG_RESPONSE = 0x0001;
inline constexpr uint16_t FLAG_RIX = 0x0004;
inline constexpr uint16_t FLAG_SYSTEM = 0x0008;

struct Address {
    uint8_t netId[6] = {};
    uint16_t port = 0;
};

struct Header {
    Address target;
    Address source;
    uint16_t command = 0;
    uint16_t flags = 0;
    uint32_t dataLength = 0;
    uint32_t error = 0;
    uint32_t invokeId = 0;
};

Header headerRead(const uint8_t* bytes);
void headerWrite(const Header& header, uint8_t* out);
// Header and data in one buffer; the header's data length is set to length.
Bytes frameMake(Header header, const uint8_t* data, size_t length);

// Request commands and their payloads.
enum Command : uint16_t {
    CMD_DEVICE_INFO = 1,
    CMD_READ = 2,
    CMD_WRITE = 3,
    CMD_STATE = 4,
    CMD_WRITE_CONTROL = 5,
    CMD_NOTIFICATION = 8,
    CMD_READ_WRITE = 9,
};

struct Request {
    uint32_t group = 0;
    uint32_t offset = 0;
    uint32_t readLength = 0;
    uint32_t writeLength = 0;
    const uint8_t* data = nullptr; // writeLength bytes inside the frame
};

// Read {group, offset, length}, Write {group, offset, n, data},
// ReadWrite {group, offset, read length, n, data}; false when the payload
// does not hold what its lengths say.
bool requestParse(uint16_t command, const uint8_t* payload, uint32_t length, Request& out);

// {result, n, data} of a Read or ReadWrite response, {result} of a Write
// or WriteControl response, {result, version, name} of a ReadDeviceInfo
// response and {result, Rix state, device state} of a ReadState response
// (data: the bytes after the result); false when the payload is short.
bool responseParse(uint16_t command, const uint8_t* payload, uint32_t length, uint32_t& result, Bytes& data);

// Request payloads the peer sends.
Bytes readRequest(uint32_t group, uint32_t offset, uint32_t length);
Bytes writeRequest(uint32_t group, uint32_t offset, const Bytes& data);
Bytes readWriteRequest(uint32_t group, uint32_t offset, uint32_t readLength, const Bytes& data);
Bytes writeControlRequest(uint16_t rixState, uint16_t deviceState, const Bytes& data);

// Router connection: u16 kind, u32 body length, body.
inline constexpr size_t PREFIX_SIZE = 6;
inline constexpr uint16_t MSG_FRAME = 0;
inline constexpr uint16_t MSG_PORT = 0x1000;  // to the router: u16 port; back: the port's address
inline constexpr uint16_t MSG_STATE = 0x1001; // u32 1 running, 0 stopped

Bytes messageMake(uint16_t kind, const uint8_t* body, size_t length);

// Splits the router's byte stream into messages. A body longer than the
// bound is not kept: its bytes are passed over and it is reported once,
// with `skipped` set and no body, so the stream stays in step.
class MessageReader {
public:
    struct Message {
        uint16_t kind = 0;
        uint32_t length = 0; // as the prefix says
        bool skipped = false;
        Bytes body;
    };

    explicit MessageReader(uint32_t maxBody) : maxBody_(maxBody) {}
    void feed(const uint8_t* bytes, size_t count);
    bool next(Message& out);

private:
    uint32_t maxBody_;
    Bytes buffer_;
    size_t start_ = 0;    // first byte not yet read out of buffer_
    size_t skipLeft_ = 0; // bytes of a passed-over body still to come
};

} // namespace KwKesto::NcKernel
