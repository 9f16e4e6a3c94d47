// Lum addresses and frames: the 6-byte node id, the 8-byte port address and
// the 32-byte frame header, with their value operations and text forms.
// Records are copied to and from the router byte for byte (little-endian).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace KwKesto {

static_assert(std::endian::native == std::endian::little, "Lum records are little-endian in memory");

struct LumNetId {
    uint8_t b[6];
};

struct LumAddr {
    LumNetId netId;
    uint16_t port;
};

struct LumHeader {
    LumAddr target;
    LumAddr source;
    uint16_t commandId;
    uint16_t stateFlags;
    uint32_t dataLength;
    uint32_t errorCode;
    uint32_t invokeId;
};

static_assert(sizeof(LumNetId) == 6 && sizeof(LumAddr) == 8 && sizeof(LumHeader) == 32);
static_assert(offsetof(LumHeader, commandId) == 16 && offsetof(LumHeader, dataLength) == 20 &&
              offsetof(LumHeader, invokeId) == 28);

inline constexpr uint32_t LUM_HEADER_SIZE = sizeof(LumHeader);
// The most data one frame carries through the router.
inline constexpr uint64_t LUM_MAX_FRAME_DATA = uint64_t{16} << 20;

// State flags.
inline constexpr uint16_t LUM_FLAG_RESPONSE = 0x0001;
inline constexpr uint16_t LUM_FLAG_RIX = 0x0004;
inline constexpr uint16_t LUM_FLAG_SYSTEM = 0x0008;

// Command ids the Lum layer handles itself; 2 to 4 come with the system flag.
inline constexpr uint16_t LUM_CMD_SYS_ROUTER_STOPPED = 2;
inline constexpr uint16_t LUM_CMD_SYS_ROUTER_STARTED = 3;
inline constexpr uint16_t LUM_CMD_SYS_PORT_SHUTDOWN = 4;
inline constexpr uint16_t LUM_CMD_ROUTER_STARTED = 251;
inline constexpr uint16_t LUM_CMD_ROUTER_STOPPED = 252;

// Error codes written into frame headers.
inline constexpr uint32_t LUM_ERR_NO_PORT = 6;       // the router's answer to a frame for a port nobody owns
inline constexpr uint32_t LUM_ERR_NOT_HANDLED = 11;  // answer to a frame the port does not handle
inline constexpr uint32_t LUM_ERR_BAD_LENGTH = 14;   // received length does not match the header

// The data bytes behind a frame's header.
inline uint8_t* LumFrameData(LumHeader* frame) { return reinterpret_cast<uint8_t*>(frame) + LUM_HEADER_SIZE; }
inline const uint8_t* LumFrameData(const LumHeader* frame) {
    return reinterpret_cast<const uint8_t*>(frame) + LUM_HEADER_SIZE;
}
// Header plus data length, in 64 bits so that no data length wraps it.
inline uint64_t LumFrameSize(const LumHeader* frame) { return uint64_t(LUM_HEADER_SIZE) + frame->dataLength; }

// Checks received bytes as one frame: 0 when there is a whole header and the
// header's data length accounts for exactly the bytes after it, else
// LUM_ERR_BAD_LENGTH. Only the data length field is read, and only when the
// header is complete.
uint32_t LumFrameCheck(const uint8_t* bytes, uint64_t received);

bool LumNetIdEqual(const LumNetId& a, const LumNetId& b);
bool LumNetIdNotEqual(const LumNetId& a, const LumNetId& b);
bool LumNetIdLess(const LumNetId& a, const LumNetId& b);    // bytewise, b0 most significant
bool LumNetIdGreater(const LumNetId& a, const LumNetId& b);
void LumNetIdClear(LumNetId& id);
bool LumNetIdIsComplete(const LumNetId& id); // b4 and b5 nonzero
bool LumNetIdIsRelative(const LumNetId& id); // b0..b3 zero, b4 and b5 nonzero
void LumNetIdClearHost(LumNetId& id);
// The host part is the four bytes b0..b3 of a node.
bool LumNetIdMakeRelative(LumNetId& id, const uint8_t host[4]);
void LumNetIdMakeAbsolute(LumNetId& id, const uint8_t host[4]);
LumNetId LumNetIdResolve(const LumNetId& id, const uint8_t host[4]);
bool LumNetIdIsLocal(const LumNetId& id); // 127.254.x.x.x.x
int32_t LumNetIdGetLocalIndex(const LumNetId& id);
bool LumNetIdSetLocalIndex(LumNetId& id, int32_t index);
LumNetId LumNetIdBase(const LumNetId& id);
uint32_t LumNetIdHash(const LumNetId& id, uint32_t n); // b2 mod n; 0 for n = 0

// snprintf-style: the length of the whole text, also when it was cut.
int LumNetIdToString(const LumNetId& id, char* buffer, size_t size);
int LumNetIdToStringEx(const LumNetId& id, char* buffer, size_t size, const uint8_t host[4]);
// "%d.%d.%d.%d.%d.%d", else "[%d.%d.%d.%d].%d.%d" as a host-relative id,
// else all zero. Each byte takes the low 8 bits of its number.
void LumNetIdFromString(LumNetId& id, const char* text);
void LumNetIdFromStringW(LumNetId& id, const wchar_t* text);

void LumAddrClear(LumAddr& addr);
void LumAddrSet(LumAddr& addr, const LumNetId& id, uint16_t port);
void LumAddrFromString(LumAddr& addr, const char* text, uint16_t port);
bool LumAddrEqual(const LumAddr& a, const LumAddr& b);
bool LumAddrNotEqual(const LumAddr& a, const LumAddr& b);
// Order of the eight bytes read as one signed little-endian 64-bit integer.
bool LumAddrLess(const LumAddr& a, const LumAddr& b);
bool LumAddrGreater(const LumAddr& a, const LumAddr& b);

} // namespace KwKesto
