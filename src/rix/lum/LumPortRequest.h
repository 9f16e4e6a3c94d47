// The record a router port hands the Lum router to open a port, attach its
// second driver handle to it, or close it (control code 0x222222), and the
// driver control codes. Copied to the router byte for byte (little-endian).
#pragma once

#include "rix/lum/LumFrame.h"

#include <cstddef>
#include <cstdint>

namespace KwKesto {

// Driver control codes.
inline constexpr uint32_t DRV_CTL_PORT_REQUEST = 0x222222; // LumPortRequest in, 4 bytes out
inline constexpr uint32_t DRV_CTL_LOCAL_NETID = 0x222252;  // 6 bytes out
inline constexpr uint32_t DRV_CTL_QUERY_VALUE = 0x222242;  // u32 out
inline constexpr uint32_t DRV_CTL_SET_VALUE = 0x222206;    // 8 bytes in, u16 out
inline constexpr uint32_t DRV_CTL_NOTIFY = 0x222226;       // nothing in or out

// Port flag bit asking the router to attach to the port already opened with
// the same number.
inline constexpr uint32_t LUM_PORT_FLAG_ATTACH = 0x80000000u;

#pragma pack(push, 1)
struct LumPortRequest {
    uint32_t portGiven;     // 1: port names the wanted port; 0: the router chooses (0 in a close)
    uint16_t port;
    uint16_t portParameter; // 80 in open requests, 0 in a close
    uint32_t portKind;
    uint32_t portFlags;
    char name[31];          // at most 30 characters, terminated; empty in a close
    uint8_t terminator;     // always 0
    uint32_t close;         // 1 for a close request
};

// The 48-byte form without the close field and the 58-byte form that appends
// the port's net id; offered, no caller sends them.
struct LumPortRequestShort {
    uint32_t portGiven;
    uint16_t port;
    uint16_t portParameter;
    uint32_t portKind;
    uint32_t portFlags;
    char name[31];
    uint8_t terminator;
};

struct LumPortRequestEx {
    LumPortRequest request;
    LumNetId netId;
};

// Answer of DRV_CTL_PORT_REQUEST.
struct LumPortAnswer {
    uint16_t port;
    uint16_t result; // 0 open; 1290 open while the router is not running; else an error
};
#pragma pack(pop)

static_assert(sizeof(LumPortRequest) == 52 && offsetof(LumPortRequest, name) == 16 &&
              offsetof(LumPortRequest, terminator) == 47 && offsetof(LumPortRequest, close) == 48);
static_assert(sizeof(LumPortRequestShort) == 48 && sizeof(LumPortRequestEx) == 58 && sizeof(LumPortAnswer) == 4);

inline constexpr uint16_t LUM_PORT_RESULT_ROUTER_STOPPED = 1290;

// Builders of the three forms. A fill sets every field: the name, at most 30
// characters of it (null: empty), padded with zeros, the terminator 0.
void LumPortRequestFill(LumPortRequest* request, uint32_t portGiven, uint16_t port, uint16_t portParameter,
                        uint32_t portKind, uint32_t portFlags, const char* name, uint32_t close);
void LumPortRequestShortFill(LumPortRequestShort* request, uint32_t portGiven, uint16_t port,
                             uint16_t portParameter, uint32_t portKind, uint32_t portFlags, const char* name);
void LumPortRequestExFill(LumPortRequestEx* request, uint32_t portGiven, uint16_t port, uint16_t portParameter,
                          uint32_t portKind, uint32_t portFlags, const char* name, uint32_t close,
                          const LumNetId& netId);
// Port given 0, port 0, parameter 80, kind 1, flags 4, terminator 0, close
// 0; the name stays as it is.
void LumPortRequestDefault(LumPortRequest* request);
// Parameter 80, kind 5, flags 2, terminator 0, close 0; the rest stays.
void LumPortRequestExDefault(LumPortRequestEx* request);
// The record of no port: port given 0, port 0, parameter 80, kind
// 0xFFFFFFFF, flags 0, name "INVALID_PORT". Answers -1.
int32_t LumPortRequestInvalid(LumPortRequestShort* request);

} // namespace KwKesto
