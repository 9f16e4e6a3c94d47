// A watch server for the fuzz targets: every frame it sends is read and
// dropped, values live in a 4096-byte block (group 0x4020), the table block
// is bounded, and requests go through the request dispatch as the receive
// thread hands them on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzTouch.h"
#include "rix/RixLog.h"
#include "rix/watch/RixWatchServer.h"

namespace KwKestoFuzz {

using namespace KwKesto;

class QuietLog : public CRixLog {
public:
    uint32_t LogOutput(RixLogRecord& record) override {
        touch(record.Data(), record.Size());
        return 0;
    }
};

class FuzzWatchServer : public CRixWatchServerR3 {
public:
    FuzzWatchServer() : memory_(4096, 0) {}
    ~FuzzWatchServer() override {
        FreeClientLists();
        ResetSymbolTable();
    }

    uint32_t RixSendRequest(const LumAddr*, uint32_t, uint16_t, uint32_t length, const uint8_t* data) override {
        touch(data, length);
        return 0;
    }
    uint32_t RixSendRequestEx(const LumAddr*, const LumAddr*, uint32_t, uint16_t, uint32_t length,
                              const uint8_t* data) override {
        touch(data, length);
        return 0;
    }
    uint32_t RixSendResponse(const LumAddr*, uint32_t, uint16_t, uint32_t length, const uint8_t* data) override {
        touch(data, length);
        if (length >= 12)
            lastValue_ = RixGet32(data + 8);
        return 0;
    }
    void GetFileTime(uint64_t* now) override { *now = 0; }
    CRixLog* GetLogger() override { return &log_; }
    // A bound on the table block: large pools are not what is searched for.
    uint8_t* AllocSymbolMemory(uint64_t bytes) override {
        return bytes > (uint64_t(64) << 20) ? nullptr : CRixWatchServerR3::AllocSymbolMemory(bytes);
    }
    void* GetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override {
        if (group != 0x4020 || offset >= memory_.size())
            return nullptr;
        if (*length > memory_.size() - offset)
            *length = uint32_t(memory_.size() - offset);
        return memory_.data() + offset;
    }
    // Pointers in the block that lead back into it.
    void* GetTargetAddress(uint32_t, void* target, uint32_t* length) override {
        const uintptr_t at = reinterpret_cast<uintptr_t>(target);
        const uintptr_t start = reinterpret_cast<uintptr_t>(memory_.data());
        if (at < start || at - start >= memory_.size())
            return nullptr;
        *length = std::min<uint32_t>(*length, uint32_t(memory_.size() - (at - start)));
        return target;
    }

    // Requests as the receive thread hands them on; the payload in a block of its own.
    void request(uint16_t command, const std::vector<uint8_t>& payload) {
        request(command, payload.data(), payload.size());
    }
    void request(uint16_t command, const uint8_t* payload, size_t length) {
        uint8_t* exact = new uint8_t[length ? length : 1];
        if (length != 0)
            std::memcpy(exact, payload, length);
        const LumAddr peer{{10, 0, 0, 2, 1, 1}, 30000};
        RixDispatchIndication(&peer, 1, command, exact, uint32_t(length));
        delete[] exact;
    }
    void read(uint32_t group, uint32_t offset, uint32_t length) {
        std::vector<uint8_t> p(12);
        RixPut32(p.data(), group);
        RixPut32(p.data() + 4, offset);
        RixPut32(p.data() + 8, length);
        request(RixCmdRead, p);
    }
    void write(uint32_t group, uint32_t offset, const uint8_t* data, uint32_t length) {
        std::vector<uint8_t> p(12 + size_t(length));
        RixPut32(p.data(), group);
        RixPut32(p.data() + 4, offset);
        RixPut32(p.data() + 8, length);
        if (length != 0)
            std::memcpy(p.data() + 12, data, length);
        request(RixCmdWrite, p);
    }
    // A read-write; answers the u32 after the result and length, or 0.
    uint32_t readWrite(uint32_t group, uint32_t offset, uint32_t readLength, const std::string& data) {
        std::vector<uint8_t> p(16 + data.size());
        RixPut32(p.data(), group);
        RixPut32(p.data() + 4, offset);
        RixPut32(p.data() + 8, readLength);
        RixPut32(p.data() + 12, uint32_t(data.size()));
        std::memcpy(p.data() + 16, data.data(), data.size());
        lastValue_ = 0;
        request(RixCmdReadWrite, p);
        return lastValue_;
    }

protected:
    std::vector<uint8_t> memory_;
    QuietLog log_;
    uint32_t lastValue_ = 0;
};

} // namespace KwKestoFuzz
