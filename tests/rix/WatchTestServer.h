// A watch server for tests: every frame it would send is captured, requests
// are dispatched as the receive thread would, and GetDataAddress answers from
// a memory block the test owns. Also a builder of symbol downloads.
#pragma once

#include "RixFixture.h"
#include "rix/RixR3.h"
#include "rix/watch/RixWatchServer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KwKestoTest {

// Index groups of the test memory: byte offsets into memory, and bit offsets
// (the byte at offset / 8) for one-bit symbols.
inline constexpr uint32_t TEST_MEMORY_GROUP = 0x4020;
inline constexpr uint32_t TEST_BIT_GROUP = 0x4021;

inline void putU16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void putText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
inline uint32_t getU32(const Bytes& bytes, size_t at) { return KwKesto::RixGet32(bytes.data() + at); }

// Notification attributes: bytes, transmission mode, maximum delay, cycle time.
inline KwKesto::RixNotificationAttrib attrib(uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle) {
    KwKesto::RixNotificationAttrib a{};
    a.length = length;
    a.transMode = mode;
    a.maxDelay = maxDelay;
    a.cycleTime = cycle;
    return a;
}

// One frame the server handed to its send operations.
struct SentRix {
    bool response = false;
    KwKesto::LumAddr target{};
    uint32_t invokeId = 0;
    uint16_t commandId = 0;
    Bytes payload;
    bool underLock = false; // sent between LockData and UnlockData
};

// An answer handed to RixInternalResponse.
struct InternalAnswer {
    uint32_t invokeId = 0;
    uint32_t result = 0;
    Bytes data;
};

// Result and data of an answer (data empty for answers without).
struct RixAnswer {
    uint32_t result = 0xFFFFFFFF;
    Bytes data;
    bool underLock = false;
    bool answered = false;
};

class WatchTestServer : public KwKesto::CRixWatchServerR3 {
public:
    WatchTestServer() : memory(4096, 0) {}
    // The owner releases the table and the client lists.
    ~WatchTestServer() override { FreeClientLists(); }

    // Send operations: captured, never on a wire.
    uint32_t RixSendRequest(const KwKesto::LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override {
        return capture(false, target, invokeId, commandId, length, data);
    }
    uint32_t RixSendRequestEx(const KwKesto::LumAddr*, const KwKesto::LumAddr* target, uint32_t invokeId,
                              uint16_t commandId, uint32_t length, const uint8_t* data) override {
        return capture(false, target, invokeId, commandId, length, data);
    }
    uint32_t RixSendResponse(const KwKesto::LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                             const uint8_t* data) override {
        return capture(true, target, invokeId, commandId, length, data);
    }
    uint8_t* RixAllocBuffer(uint32_t size) override { return failBuffer ? nullptr : CRix::RixAllocBuffer(size); }

    void GetFileTime(uint64_t* stamp) override { *stamp = now; }

    uint32_t RixInternalResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        internal.push_back({invokeId, result, bytes ? Bytes(bytes, bytes + length) : Bytes{}});
        return 0;
    }

    // The test memory: group TEST_MEMORY_GROUP by byte offset, TEST_BIT_GROUP
    // by bit offset; the length is shortened to what lies behind the address.
    void* GetDataAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length) override {
        ++addressLookups;
        uint32_t at = indexOffset;
        if (indexGroup == TEST_BIT_GROUP)
            at = indexOffset / 8;
        else if (indexGroup != TEST_MEMORY_GROUP)
            return nullptr;
        if (at >= memory.size())
            return nullptr;
        if (*length > memory.size() - at)
            *length = uint32_t(memory.size() - at);
        return memory.data() + at;
    }
    // Places pointers in the test memory lead to: the bytes up to the end of
    // the object that holds the place (objects), else of the memory.
    void* GetTargetAddress(uint32_t, void* target, uint32_t* length) override {
        const uintptr_t at = reinterpret_cast<uintptr_t>(target);
        const uintptr_t start = reinterpret_cast<uintptr_t>(memory.data());
        if (at < start || at - start >= memory.size())
            return nullptr;
        const uint32_t offset = uint32_t(at - start);
        uint32_t end = uint32_t(memory.size());
        for (const auto& [objectStart, objectSize] : objects)
            if (offset >= objectStart && offset - objectStart < objectSize)
                end = objectStart + objectSize;
        *length = std::min(*length, end - offset);
        return target;
    }
    void LockData() override {
        ++lockDepth;
        ++lockCount;
    }
    void UnlockData() override { --lockDepth; }

    // Dispatches one request payload as received from source.
    void dispatch(uint16_t commandId, const Bytes& payload, const KwKesto::LumAddr& source = peerAddr(),
                  uint32_t invokeId = 7) {
        ExactBuffer buffer(payload);
        RixDispatchIndication(&source, invokeId, commandId, buffer.data.get(), uint32_t(payload.size()));
    }

    // The last captured frame read as an answer with {result[, length, data]}.
    RixAnswer lastAnswer() const {
        RixAnswer answer;
        if (sent.empty())
            return answer;
        const SentRix& last = sent.back();
        answer.answered = true;
        answer.underLock = last.underLock;
        if (last.payload.size() >= 4)
            answer.result = getU32(last.payload, 0);
        const bool withData = last.commandId == KwKesto::RixCmdRead || last.commandId == KwKesto::RixCmdReadWrite;
        if (withData && last.payload.size() >= 8)
            answer.data.assign(last.payload.begin() + 8, last.payload.end());
        else if (!withData && last.payload.size() > 4)
            answer.data.assign(last.payload.begin() + 4, last.payload.end());
        return answer;
    }

    RixAnswer read(uint32_t group, uint32_t offset, uint32_t length) {
        Bytes p;
        putU32(p, group);
        putU32(p, offset);
        putU32(p, length);
        return answerTo(KwKesto::RixCmdRead, p);
    }
    RixAnswer write(uint32_t group, uint32_t offset, const Bytes& data) {
        Bytes p;
        putU32(p, group);
        putU32(p, offset);
        putU32(p, uint32_t(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        return answerTo(KwKesto::RixCmdWrite, p);
    }
    RixAnswer readWrite(uint32_t group, uint32_t offset, uint32_t readLength, const Bytes& data) {
        Bytes p;
        putU32(p, group);
        putU32(p, offset);
        putU32(p, readLength);
        putU32(p, uint32_t(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        return answerTo(KwKesto::RixCmdReadWrite, p);
    }
    // Handle by name (group 0xF003); 0 when refused.
    uint32_t handleOf(const std::string& name) {
        const RixAnswer a = readWrite(KwKesto::RIXIGRP_SYM_HNDBYNAME, 0, 4, Bytes(name.begin(), name.end()));
        return a.result == 0 && a.data.size() == 4 ? getU32(a.data, 0) : 0;
    }
    // AddDeviceNotification; the data is {result, handle}.
    RixAnswer addNotification(uint32_t group, uint32_t offset, const KwKesto::RixNotificationAttrib& attrib) {
        Bytes p;
        putU32(p, group);
        putU32(p, offset);
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&attrib);
        p.insert(p.end(), a, a + sizeof attrib);
        return answerTo(KwKesto::RixCmdAddDeviceNotification, p);
    }
    RixAnswer delNotification(uint32_t handle) {
        Bytes p;
        putU32(p, handle);
        return answerTo(KwKesto::RixCmdDelDeviceNotification, p);
    }

    // Dispatches and answers what was sent for it (nothing sent: answered false).
    RixAnswer answerTo(uint16_t commandId, const Bytes& payload, const KwKesto::LumAddr& source = peerAddr()) {
        const size_t before = sent.size();
        dispatch(commandId, payload, source);
        return sent.size() == before ? RixAnswer{} : lastAnswer();
    }

    uint8_t symbolVersion() const { return symbolVersion_; }
    uint32_t staticHandleCount() const { return staticHandleCount_; }
    KwKesto::RixSymbolTable* table() const { return table_; }

    Bytes memory;
    std::vector<std::pair<uint32_t, uint32_t>> objects; // {offset, size} in memory
    std::vector<SentRix> sent;
    std::vector<InternalAnswer> internal;
    uint64_t now = 0;
    bool failBuffer = false;
    int lockDepth = 0;
    int lockCount = 0;
    int addressLookups = 0;

private:
    uint32_t capture(bool response, const KwKesto::LumAddr* target, uint32_t invokeId, uint16_t commandId,
                     uint32_t length, const uint8_t* data) {
        SentRix s;
        s.response = response;
        s.target = *target;
        s.invokeId = invokeId;
        s.commandId = commandId;
        if (length != 0)
            s.payload.assign(data, data + length);
        s.underLock = lockDepth > 0;
        sent.push_back(std::move(s));
        return 0;
    }
};

// A symbol or a data type of a download, described by its fields.
struct SymbolDesc {
    std::string name;
    std::string typeName;
    uint32_t group = TEST_MEMORY_GROUP;
    uint32_t offset = 0;
    uint32_t size = 4;
    uint32_t typeId = 19;
    uint16_t flags = 0;
    std::string comment;
};

// A symbol in the test memory (group TEST_MEMORY_GROUP, or TEST_BIT_GROUP for one-bit symbols).
inline SymbolDesc symbol(const std::string& name, const std::string& typeName, uint32_t offset, uint32_t size,
                         uint16_t flags = 0) {
    SymbolDesc s;
    s.name = name;
    s.typeName = typeName;
    s.group = (flags & KwKesto::RIX_SYMFLAG_BIT) ? TEST_BIT_GROUP : TEST_MEMORY_GROUP;
    s.offset = offset;
    s.size = size;
    s.flags = flags;
    return s;
}

struct TypeDesc {
    std::string name;
    std::string typeName;
    uint32_t size = 4;
    uint32_t offset = 0; // within the parent, for members (bit offset for one-bit members)
    uint32_t typeId = 65;
    uint32_t flags = 0;
    std::string comment;
    std::vector<std::pair<uint32_t, uint32_t>> dimensions; // {lower bound, element count}
    std::vector<TypeDesc> members;
};

inline Bytes symbolEntry(const SymbolDesc& s) {
    Bytes e;
    putU32(e, 0);
    putU32(e, s.group);
    putU32(e, s.offset);
    putU32(e, s.size);
    putU32(e, s.typeId);
    putU16(e, s.flags);
    putU16(e, 0);
    putU16(e, uint16_t(s.name.size()));
    putU16(e, uint16_t(s.typeName.size()));
    putU16(e, uint16_t(s.comment.size()));
    putText(e, s.name);
    putText(e, s.typeName);
    putText(e, s.comment);
    if (s.flags & KwKesto::RIX_SYMFLAG_TYPEGUID)
        e.insert(e.end(), 16, 0xAB);
    KwKesto::RixPut32(e.data(), uint32_t(e.size()));
    return e;
}

inline Bytes typeEntry(const TypeDesc& t) {
    Bytes e;
    putU32(e, 0);
    putU32(e, 0);
    putU32(e, 0);
    putU32(e, 0);
    putU32(e, t.size);
    putU32(e, t.offset);
    putU32(e, t.typeId);
    putU32(e, t.flags);
    putU16(e, uint16_t(t.name.size()));
    putU16(e, uint16_t(t.typeName.size()));
    putU16(e, uint16_t(t.comment.size()));
    putU16(e, uint16_t(t.dimensions.size()));
    putU16(e, uint16_t(t.members.size()));
    putText(e, t.name);
    putText(e, t.typeName);
    putText(e, t.comment);
    for (const auto& [lower, count] : t.dimensions) {
        putU32(e, lower);
        putU32(e, count);
    }
    for (const TypeDesc& m : t.members) {
        const Bytes member = typeEntry(m);
        e.insert(e.end(), member.begin(), member.end());
    }
    if (t.flags & KwKesto::RIX_TYPEFLAG_GUID)
        e.insert(e.end(), 16, 0xCD);
    KwKesto::RixPut32(e.data(), uint32_t(e.size()));
    return e;
}

// The write data of a download (group 0xF00D): header, symbol entries in the
// order given (the sender sorts them), data type entries.
inline Bytes buildDownload(const std::vector<SymbolDesc>& symbols, const std::vector<TypeDesc>& types = {},
                           uint32_t dynamicWanted = 0, uint32_t onlineChange = 0) {
    Bytes symbolArea, typeArea;
    for (const SymbolDesc& s : symbols) {
        const Bytes e = symbolEntry(s);
        symbolArea.insert(symbolArea.end(), e.begin(), e.end());
    }
    for (const TypeDesc& t : types) {
        const Bytes e = typeEntry(t);
        typeArea.insert(typeArea.end(), e.begin(), e.end());
    }
    Bytes out;
    putU32(out, uint32_t(symbols.size()));
    putU32(out, uint32_t(symbolArea.size()));
    putU32(out, uint32_t(types.size()));
    putU32(out, uint32_t(typeArea.size()));
    putU32(out, dynamicWanted);
    putU32(out, onlineChange);
    out.insert(out.end(), symbolArea.begin(), symbolArea.end());
    out.insert(out.end(), typeArea.begin(), typeArea.end());
    return out;
}

// A CRixR3 endpoint on a router port (port 0: the router chooses), opened
// once built as every derived endpoint does.
class R3TestServer final : public KwKesto::CRixR3 {
public:
    // The port opens in this constructor, so no class may derive from this
    // one: the receive thread would meet a half-built object.
    explicit R3TestServer(uint16_t port = 0, const char* name = "R3Test", uint32_t flags = 0,
                          const char* deviceName = nullptr)
        : CRixR3(port, name, flags), deviceName_(deviceName) {
        if (openableAfterConstruction())
            OpenPort(port, KwKesto::LUM_RECEIVE_BUFFER_SIZE, KwKesto::LUM_PORT_PARAMETER);
    }
    ~R3TestServer() override { ClosePort(); }
    const char* GetDeviceName() override { return deviceName_ != nullptr ? deviceName_ : CRixR3::GetDeviceName(); }

private:
    const char* deviceName_;
};

} // namespace KwKestoTest
