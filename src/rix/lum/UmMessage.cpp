// The prefix and body parser of the router connection.
#include "rix/lum/UmMessage.h"

#include "rix/lum/LumFrame.h"

#include <algorithm>
#include <cstring>

namespace KwKesto {

uint32_t UmControlBodyLength(uint16_t kind) {
    switch (kind) {
    case UM_KIND_PORT_CONNECT: return sizeof(LumAddr);
    case UM_KIND_ROUTER_STATE: return 4;
    case UM_KIND_LOCAL_NETID: return sizeof(LumNetId);
    case UM_KIND_PROBE: return 4;
    default: return 0;
    }
}

bool UmPrefixValid(uint16_t kind, uint32_t bodyLength) {
    if (kind == UM_KIND_FRAME)
        return bodyLength >= LUM_HEADER_SIZE && bodyLength <= UM_MAX_FRAME_BODY;
    // Zero doubles as "unknown kind", so an unlisted kind is refused even when it announces an
    // empty body. No accepted prefix therefore has a body length of 0.
    const uint32_t wanted = UmControlBodyLength(kind);
    return wanted != 0 && bodyLength == wanted;
}

// broken_ is declared after collector_, so the buffer it tests already exists here.
CUmMessageParser::CUmMessageParser()
    : collector_(nullptr, 0, CRixArchive::MODE_STORE, 65535), broken_(collector_.GetBuffer() == nullptr) {}

void CUmMessageParser::Reset() {
    collector_.Reset();
    kind_ = 0;
    bodyLength_ = 0;
    prefixCount_ = 0;
    inBody_ = false;
    whole_ = false;
}

// Sets inBody_ even for a refused prefix; Next then calls Reset, which clears it.
bool CUmMessageParser::PrefixComplete() {
    LumTcpHeader prefix;
    std::memcpy(&prefix, prefix_, sizeof prefix);
    kind_ = prefix.kind;
    bodyLength_ = prefix.bodyLength;
    prefixCount_ = 0;
    inBody_ = true;
    return UmPrefixValid(kind_, bodyLength_);
}

// Needs at least LUM_HEADER_SIZE bytes in the collector, since it copies a whole header out of it.
bool CUmMessageParser::FrameHeaderFits() {
    LumHeader header;
    std::memcpy(&header, collector_.GetBuffer(), sizeof header);
    return LumFrameSize(&header) == bodyLength_;
}

UmParse CUmMessageParser::Next(const uint8_t** bytes, uint32_t* count) {
    // The reset waits until this call because Body() points into the collector, which the caller
    // may read until then.
    if (whole_)
        Reset();
    while (*count != 0) {
        if (!inBody_) {
            // A prefix may be split across chunks: with 4 bytes held, at most 2 more are taken.
            uint32_t n = std::min(*count, UM_PREFIX_SIZE - prefixCount_);
            std::memcpy(prefix_ + prefixCount_, *bytes, n);
            prefixCount_ += n;
            *bytes += n;
            *count -= n;
            if (prefixCount_ == UM_PREFIX_SIZE && !PrefixComplete()) {
                Reset();
                return UmParse::bad;
            }
            continue;
        }
        uint32_t had = collector_.GetPosition();
        // Stops at the body's end so that the next message stays in the chunk: with a body of 4, 1
        // byte held and 10 offered, 3 are taken and 7 remain.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(*count, uint64_t{bodyLength_} - had));
        collector_.Write(*bytes, n);
        if (collector_.GetError() != 0) {
            Reset();
            return UmParse::bad;
        }
        *bytes += n;
        *count -= n;
        // The count crosses LUM_HEADER_SIZE once per body, so the header check below runs once: 20
        // held plus 30 new passes 32, and later pieces skip it.
        uint32_t have = had + n;
        // The frame header is checked as soon as it is whole, before the
        // rest of the body is waited for.
        if (kind_ == UM_KIND_FRAME && had < LUM_HEADER_SIZE && have >= LUM_HEADER_SIZE && !FrameHeaderFits()) {
            Reset();
            return UmParse::bad;
        }
        if (have == bodyLength_) {
            whole_ = true;
            return UmParse::message;
        }
    }
    // The partial prefix or body stays in the members, and the next chunk continues from there.
    return UmParse::needMore;
}

} // namespace KwKesto
