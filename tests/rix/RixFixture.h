// Test ports and endpoints: a port that records every frame it sends, an
// endpoint bound to it, and helpers for frames written as hex bytes.
#pragma once

#include "HexBytes.h"
#include "platform/OsSync.h"
#include "rix/Rix.h"
#include "rix/lum/LumPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace KwKestoTest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text) { return KwKesto::handhex::hexBytes(text); }
using KwKesto::handhex::hexOf;

// Received bytes in a heap block of exactly their size, so that the address
// sanitizer reports any read past them.
struct ExactBuffer {
    explicit ExactBuffer(const Bytes& bytes) : size(bytes.size()), data(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        if (size != 0)
            std::memcpy(data.get(), bytes.data(), size);
    }
    const KwKesto::LumHeader* frame() const { return reinterpret_cast<const KwKesto::LumHeader*>(data.get()); }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// A port whose frames are exact heap blocks and whose sends are recorded.
class CapturePort : public KwKesto::CLumPort {
public:
    CapturePort(uint16_t port = 0, const char* name = nullptr) : CLumPort(port, name, 1, 0) {
        KwKesto::OsUserInitializeCriticalSection(&lock_);
    }
    ~CapturePort() override { KwKesto::OsUserDeleteCriticalSection(&lock_); }

    uint32_t SendFrame(KwKesto::LumHeader* frame) override {
        KwKesto::OsCriticalSectionLock hold(lock_);
        if (sendError != 0 && KwKesto::LumFrameSize(frame) >= failFromSize) {
            SetLastPortError(sendError);
            return 0;
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
        sent.emplace_back(bytes, bytes + KwKesto::LumFrameSize(frame));
        return 1;
    }
    void OnReceiveFrame(KwKesto::LumHeader* frame) override { HandleFrame(frame); }
    KwKesto::LumHeader* AllocFrame(uint32_t size) override {
        if (failAlloc)
            return nullptr;
        return reinterpret_cast<KwKesto::LumHeader*>(new uint8_t[size]);
    }
    void FreeFrame(KwKesto::LumHeader* frame) override { delete[] reinterpret_cast<uint8_t*>(frame); }

    void setSendError(uint32_t error, uint64_t fromSize = 0) {
        sendError = error;
        failFromSize = fromSize;
    }
    size_t sentCount() {
        KwKesto::OsCriticalSectionLock hold(lock_);
        return sent.size();
    }

    std::vector<Bytes> sent;
    bool failAlloc = false;

private:
    KwKesto::OsCriticalSection lock_;
    uint32_t sendError = 0;
    uint64_t failFromSize = 0;
};

// The own address 5.12.34.56.1.1:801 and a peer 127.0.0.1.1.1:500.
inline constexpr const char* ownHex = "05 0C 22 38 01 01 21 03";
inline constexpr const char* peerHex = "7F 00 00 01 01 01 F4 01";

inline KwKesto::LumAddr ownAddr() { return KwKesto::LumAddr{{{5, 12, 34, 56, 1, 1}}, 801}; }
inline KwKesto::LumAddr peerAddr() { return KwKesto::LumAddr{{{127, 0, 0, 1, 1, 1}}, 500}; }

// A Rix endpoint bound to a capturing port, as the concrete endpoints bind theirs.
class CaptureEndpoint : public KwKesto::CRix, public CapturePort {
public:
    CaptureEndpoint() { SetAddr(ownAddr()); }

    uint32_t RixSendRequest(const KwKesto::LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override {
        return KwKesto::RixSendThroughPort(*this, nullptr, target, invokeId, commandId, KwKesto::RIX_FLAGS_REQUEST,
                                           length, data);
    }
    uint32_t RixSendRequestEx(const KwKesto::LumAddr* source, const KwKesto::LumAddr* target, uint32_t invokeId,
                              uint16_t commandId, uint32_t length, const uint8_t* data) override {
        return KwKesto::RixSendThroughPort(*this, source, target, invokeId, commandId, KwKesto::RIX_FLAGS_REQUEST,
                                           length, data);
    }
    uint32_t RixSendResponse(const KwKesto::LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                             const uint8_t* data) override {
        return KwKesto::RixSendThroughPort(*this, nullptr, target, invokeId, commandId, KwKesto::RIX_FLAGS_RESPONSE,
                                           length, data);
    }
    uint8_t* RixAllocBuffer(uint32_t size) override { return failBuffer ? nullptr : CRix::RixAllocBuffer(size); }

    // A received frame in an exact buffer, routed as the receive thread would.
    Routed receive(const Bytes& bytes) {
        ExactBuffer buffer(bytes);
        const Routed routed = RixRouteFrame(buffer.frame(), buffer.size);
        if (routed == Routed::NotRix)
            HandleFrame(const_cast<KwKesto::LumHeader*>(buffer.frame()));
        return routed;
    }

    bool failBuffer = false;
};

} // namespace KwKestoTest
