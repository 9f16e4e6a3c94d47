// Rix wire format: command ids, payload shapes and their checks, the
// notification attribute block and stream, state and transmission-mode names.
// A Rix frame is a Lum frame with the Rix flag; all integers little-endian.
#pragma once

#include "rix/RixErrors.h"
#include "rix/lum/LumFrame.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace KwKesto {

inline constexpr uint16_t RIX_FLAGS_REQUEST = LUM_FLAG_RIX;
inline constexpr uint16_t RIX_FLAGS_RESPONSE = LUM_FLAG_RIX | LUM_FLAG_RESPONSE;

inline constexpr uint32_t RIX_NO_LENGTH = 0xFFFFFFFF;

// The most data a Read or ReadWrite response carries: a frame's data less
// the result and length words.
inline constexpr uint64_t RIX_MAX_ANSWER_DATA = LUM_MAX_FRAME_DATA - 2 * sizeof(uint32_t);

enum RixCommand : uint16_t {
#define RIX_COMMAND(id, name, reqFixed, reqLengthAt, resFixed, resLengthAt) RixCmd##name = id,
#include "rix/RixCommands.def"
#undef RIX_COMMAND
};


struct RixPayloadShape {
    uint32_t fixed;    // bytes of the fixed part
    uint32_t lengthAt; // offset of the u32 counting the variable bytes after it, or RIX_NO_LENGTH
};

struct RixCommandShape {
    RixPayloadShape request;
    RixPayloadShape response;
};

inline constexpr RixCommandShape RIX_COMMAND_SHAPES[] = {
#define RIX_COMMAND(id, name, reqFixed, reqLengthAt, resFixed, resLengthAt) \
    {{reqFixed, reqLengthAt}, {resFixed, resLengthAt}},
#include "rix/RixCommands.def"
#undef RIX_COMMAND
};

// Shape of a command's payloads; null for an id outside 1..9.
constexpr const RixCommandShape* RixCommandShapeOf(uint16_t commandId) {
    return commandId >= 1 && commandId <= std::size(RIX_COMMAND_SHAPES) ? &RIX_COMMAND_SHAPES[commandId - 1] : nullptr;
}

// 0 when length bytes hold the fixed part of the command's request (or
// response) and every variable byte its length field counts; else
// RIXERR_INVALIDSIZE, also for an unknown command. Sums are 64-bit.
uint32_t RixPayloadCheck(uint16_t commandId, bool response, const uint8_t* payload, uint32_t length);

inline uint16_t RixGet16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t RixGet32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t RixGet64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void RixPut16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void RixPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The 32-byte attribute block of AddDeviceNotification; passed through as it is.
struct RixNotificationAttrib {
    uint32_t length;    // bytes of the watched data
    uint32_t transMode; // RixTransMode
    uint32_t maxDelay;  // 100 ns units
    uint32_t cycleTime; // 100 ns units
    uint8_t reserved[16];
};
static_assert(sizeof(RixNotificationAttrib) == 32);

enum RixTransMode : uint32_t {
    RIXTRANS_NOTRANS = 0,
    RIXTRANS_CLIENTCYCLE = 1,
    RIXTRANS_CLIENTONCHANGE = 2,
    RIXTRANS_SERVERCYCLE = 3,
    RIXTRANS_SERVERONCHANGE = 4,
    RIXTRANS_CLIENT1REQ = 10,
};

// Rix states; the endpoint takes RUN, STOP and CONFIG through WriteControl.
enum RixState : uint16_t {
    RIXSTATE_INVALID = 0,
    RIXSTATE_RUN = 5,
    RIXSTATE_STOP = 6,
    RIXSTATE_CONFIG = 15,
    RIXSTATE_MAX = 16,
};

// "INVALID" .. "RECONFIG"; null for a value above 16.
const char* RixStateName(uint16_t state);
// The mode's name; "" for the nameless valid values 5..9, null for others.
const char* RixTransModeName(uint32_t mode);

// One sample of a notification stream; data points into the stream.
struct RixNotificationSample {
    uint64_t timeStamp; // 100 ns units since 1601-01-01 UTC
    uint32_t handle;
    uint32_t size;
    const uint8_t* data;
};

// Walks the n bytes of a notification stream: u32 stamp count; per stamp u64
// time stamp and u32 sample count; per sample u32 handle, u32 size s and s
// bytes. The whole stream is checked before the first sample is handed to
// visit: 0 when it fits in length bytes, else RIXERR_INVALIDSIZE and nothing
// visited. Bytes after the last stamp are ignored.
template <typename Visit>
uint32_t RixNotificationStreamWalk(const uint8_t* stream, uint32_t length, Visit&& visit);

namespace RixDetail {

// One pass over the stream; samples go to visit when it is not null.
template <typename Visit>
bool walkStream(const uint8_t* stream, uint32_t length, Visit* visit) {
    uint64_t at = 0;
    auto take = [&](uint64_t count) {
        if (length - at < count)
            return false;
        at += count;
        return true;
    };
    if (!take(4))
        return false;
    for (uint32_t stamps = RixGet32(stream); stamps != 0; --stamps) {
        if (!take(12))
            return false;
        const uint64_t timeStamp = RixGet64(stream + at - 12);
        for (uint32_t samples = RixGet32(stream + at - 4); samples != 0; --samples) {
            if (!take(8))
                return false;
            const uint32_t handle = RixGet32(stream + at - 8);
            const uint32_t size = RixGet32(stream + at - 4);
            const uint8_t* data = stream + at;
            if (!take(size))
                return false;
            if (visit != nullptr)
                (*visit)(RixNotificationSample{timeStamp, handle, size, data});
        }
    }
    return true;
}

} // namespace RixDetail

template <typename Visit>
uint32_t RixNotificationStreamWalk(const uint8_t* stream, uint32_t length, Visit&& visit) {
    using V = std::remove_reference_t<Visit>;
    if (stream == nullptr || !RixDetail::walkStream<V>(stream, length, nullptr))
        return RIXERR_INVALIDSIZE;
    RixDetail::walkStream<V>(stream, length, &visit);
    return RIXERR_NOERROR;
}

} // namespace KwKesto
