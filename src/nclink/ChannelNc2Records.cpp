// The kernel command records of a channel: each encoder fills one
// zero-filled record from the record context and its arguments and appends
// it to the pending list.
#include "nclink/ChannelNc2.h"

#include <cmath>

#include "base/Log.h"

namespace KwKesto {

void ChannelNc2::headerWrite(uint8_t* record, uint32_t type, int64_t snr) const {
    const uint32_t header[6] = {
        type,
        static_cast<uint32_t>(recordTime.major),
        recordSource.valid ? recordSource.begin.inputOffset : 0xFFFFFFFFu,
        static_cast<uint32_t>(static_cast<int64_t>(std::trunc(recordN))),
        snr < 0 ? 0u : static_cast<uint32_t>(snr),
        0,
    };
    std::memcpy(record, header, sizeof header);
}

void ChannelNc2::send(const uint8_t* record, uint32_t size) {
    Log::print(logDebugKiIO, "ChannelNc2::send %d bytes", static_cast<int>(size));
    Record entry{std::make_unique<uint8_t[]>(size), size, size == nc2BezierRecordSize ? nc2TagBezier : nc2TagRecord};
    std::memcpy(entry.bytes.get(), record, size);
    pending.push_back(std::move(entry));
    ++pendingCount;
}

// STUBS: filled in by the record encoders' work.
void ChannelNc2::lineSend(const double*, int64_t, double, double, double, double) {}
void ChannelNc2::circleSend(const double*, uint32_t, int64_t, double, double, double, double, double, double,
                            double, double, double, double) {}
void ChannelNc2::helixSend(const double*, uint32_t, int64_t, double, double, double, double, double, double,
                           double, double, double, double, double) {}
void ChannelNc2::bezier3Send(const double*, int64_t, double, double, double, const double*, const double*,
                             double) {}
void ChannelNc2::bezier5Send(const double*, int64_t, double, double, double, const double*, const double*,
                             const double*, const double*, double) {}
void ChannelNc2::auxAxisSend(const double*, int64_t, double, double, double, double) {}
void ChannelNc2::stopSend(int64_t) {}
void ChannelNc2::waitSend(int64_t, double) {}
void ChannelNc2::mfuncSend(uint32_t, const std::vector<uint32_t>&, int64_t) {}
void ChannelNc2::spindleSend(uint32_t, uint32_t, int64_t, double) {}
void ChannelNc2::hvalueSend(uint32_t, int64_t) {}
void ChannelNc2::toolNrSend(uint32_t, int64_t) {}
void ChannelNc2::ipolRulesSend(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int64_t) {}
void ChannelNc2::msgSend(const std::string&, int64_t) {}
void ChannelNc2::measSend(uint32_t, int64_t) {}
void ChannelNc2::bsearchSend(const double*, int64_t, double, double, double) {}
void ChannelNc2::defaultsSend(int64_t) {}

} // namespace KwKesto
