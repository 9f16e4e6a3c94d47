// libFuzzer target: the Lum frame check, the Rix request and response
// dispatch and the notification stream walker on arbitrary bytes. The input
// is taken once as a received frame and once as a command byte followed by
// a bare payload. Every field and data byte handed on is read, so a read
// past the input shows; every answer the endpoint writes must pass the
// same checks a receiver applies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzTouch.h"
#include "rix/Rix.h"
#include "rix/lum/LumPort.h"

namespace {

using namespace KwKesto;

using KwKestoFuzz::sink;
using KwKestoFuzz::touch;

class FuzzEndpoint : public CRix, public CLumPort {
public:
    uint32_t SendFrame(LumHeader* frame) override {
        const uint64_t size = LumFrameSize(frame);
        if (LumFrameCheck(reinterpret_cast<const uint8_t*>(frame), size) != 0)
            __builtin_trap();
        if ((frame->stateFlags & LUM_FLAG_RIX) != 0 &&
            RixPayloadCheck(frame->commandId, (frame->stateFlags & LUM_FLAG_RESPONSE) != 0, LumFrameData(frame),
                            frame->dataLength) != RIXERR_NOERROR)
            __builtin_trap();
        return 1;
    }
    void OnReceiveFrame(LumHeader* frame) override { HandleFrame(frame); }
    LumHeader* AllocFrame(uint32_t size) override { return reinterpret_cast<LumHeader*>(new uint8_t[size]); }
    void FreeFrame(LumHeader* frame) override { delete[] reinterpret_cast<uint8_t*>(frame); }

    uint32_t RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override {
        return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
    }
    uint32_t RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId, uint16_t commandId,
                              uint32_t length, const uint8_t* data) override {
        return RixSendThroughPort(*this, source, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
    }
    uint32_t RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                             const uint8_t* data) override {
        return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_RESPONSE, length, data);
    }

    void RixWriteControlIndication(const LumAddr* source, uint32_t invokeId, uint16_t rixState, uint16_t deviceState,
                                   uint32_t length, const uint8_t* data) override {
        touch(data, length);
        CRix::RixWriteControlIndication(source, invokeId, rixState, deviceState, length, data);
    }
    void RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                            uint32_t length, const uint8_t* data) override {
        touch(data, length);
        // Echo the data as a read answer: a full variable-length response.
        RixReadResponse(source, invokeId, 0, length, data);
        CRix::RixWriteIndication(source, invokeId, group, offset, length, data);
    }
    void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                uint32_t readLength, uint32_t writeLength, const uint8_t* data) override {
        touch(data, writeLength);
        RixReadWriteResponse(source, invokeId, 0, writeLength, data);
        (void)group, (void)offset, (void)readLength;
    }
    void RixDeviceNotificationIndication(const LumAddr*, uint32_t, uint32_t length, const uint8_t* stream) override {
        touch(stream, length);
        RixNotificationStreamWalk(stream, length, [](const RixNotificationSample& s) { touch(s.data, s.size); });
    }
    void RixReadDeviceInfoConfirmation(const LumAddr*, uint32_t, uint32_t, const char* name, uint32_t) override {
        if (name != nullptr)
            touch(reinterpret_cast<const uint8_t*>(name), 16);
    }
    void RixReadConfirmation(const LumAddr*, uint32_t, uint32_t, uint32_t length, const uint8_t* data) override {
        if (data != nullptr)
            touch(data, length);
    }
    void RixReadWriteConfirmation(const LumAddr*, uint32_t, uint32_t, uint32_t length, const uint8_t* data) override {
        if (data != nullptr)
            touch(data, length);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzEndpoint endpoint;
    // The input as one received frame, in a block of exactly its size.
    uint8_t* received = new uint8_t[size ? size : 1];
    if (size != 0)
        std::memcpy(received, data, size);
    const LumHeader* frame = reinterpret_cast<const LumHeader*>(received);
    if (endpoint.RixRouteFrame(frame, size) == CRix::Routed::NotRix)
        endpoint.HandleFrame(const_cast<LumHeader*>(frame));
    delete[] received;

    // A command byte and a bare payload, as request, response and stream.
    if (size != 0) {
        const uint32_t length = uint32_t(size - 1);
        uint8_t* payload = new uint8_t[length];
        std::memcpy(payload, data + 1, length);
        const LumAddr peer{};
        endpoint.RixDispatchIndication(&peer, 1, data[0], payload, length);
        endpoint.RixDispatchConfirmation(&peer, 1, data[0], 0, payload, length);
        RixNotificationStreamWalk(payload, length, [](const RixNotificationSample& s) { touch(s.data, s.size); });
        delete[] payload;
    }

    std::string text(reinterpret_cast<const char*>(data), size);
    LumNetId id;
    LumNetIdFromString(id, text.c_str());
    return 0;
}
