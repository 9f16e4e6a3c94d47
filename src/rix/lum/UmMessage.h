// Framing of the user-mode router connection: every message in either
// direction is a 6-byte prefix (u16 kind, u32 body length, little-endian)
// followed by its body. CUmMessageParser cuts received chunks into messages.
#pragma once

#include "rix/RixArchive.h"
#include "rix/lum/LumFrame.h"

#include <cstdint>

namespace KwKesto {

#pragma pack(push, 1)
struct LumTcpHeader {
    uint16_t kind;
    uint32_t bodyLength; // bytes that follow the prefix
};
#pragma pack(pop)
static_assert(sizeof(LumTcpHeader) == 6);

inline constexpr uint32_t UM_PREFIX_SIZE = sizeof(LumTcpHeader);

// Message kinds.
inline constexpr uint16_t UM_KIND_FRAME = 0;             // one Lum frame
inline constexpr uint16_t UM_KIND_PORT_CONNECT = 0x1000; // to: u16 port; from: LumAddr
inline constexpr uint16_t UM_KIND_ROUTER_STATE = 0x1001; // from: u32, 1 running, 0 stopped
inline constexpr uint16_t UM_KIND_LOCAL_NETID = 0x1002;  // to: u32 0; from: LumNetId
inline constexpr uint16_t UM_KIND_PROBE = 0x1003;        // to: empty; from: u32, 1 ready

// The largest frame body the connection accepts: 16 MiB of frame data plus
// the header. A longer announced body gives the connection up instead of
// growing the collector without bound.
inline constexpr uint64_t UM_MAX_FRAME_BODY = LUM_MAX_FRAME_DATA + LUM_HEADER_SIZE;

// Body length of a control message from the router; 0 for a kind the
// router does not send.
uint32_t UmControlBodyLength(uint16_t kind);
// A prefix the router may send: a frame of 32 to UM_MAX_FRAME_BODY bytes,
// or a control message with its body length.
bool UmPrefixValid(uint16_t kind, uint32_t bodyLength);

enum class UmParse {
    needMore, // the chunk is used up inside a message
    message,  // Kind() and Body() hold a whole message until the next call
    bad,      // the stream cannot be read on; the parser has been reset
};

class CUmMessageParser {
public:
    CUmMessageParser();

    // Takes bytes from the front of the chunk (advancing bytes and count)
    // until one message is whole or the chunk is used up. A frame body
    // shorter than its header, longer than UM_MAX_FRAME_BODY or whose
    // header's data length does not account for it exactly is bad, as is a
    // control message with a wrong length or a kind the router never sends.
    UmParse Next(const uint8_t** bytes, uint32_t* count);
    void Reset();

    uint16_t Kind() const { return kind_; }
    const uint8_t* Body() { return collector_.GetBuffer(); }
    uint32_t BodyLength() const { return bodyLength_; }
    // The collector could not allocate its buffer.
    bool Broken() const { return broken_; }

private:
    bool PrefixComplete();
    bool FrameHeaderFits();

    uint16_t kind_ = 0;
    uint32_t bodyLength_ = 0;
    uint32_t prefixCount_ = 0;
    uint8_t prefix_[UM_PREFIX_SIZE] = {};
    bool inBody_ = false;
    bool whole_ = false; // the last Next answered a message; start over
    CR3TpArchive collector_;
    bool broken_;
};

} // namespace KwKesto
