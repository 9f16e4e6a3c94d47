// CLumPort: the base of every endpoint on the Lum router. It holds the port's
// own address, open state, last error and name, and the toolkit that builds
// frames and answers. Talking to the router (sending, receiving, allocating
// and freeing frames) is left to the derived router port.
#pragma once

#include "rix/lum/LumFrame.h"

#include <atomic>
#include <cstdint>

namespace KwKesto {

class CLumPort {
public:
    static constexpr uint32_t NAME_MAX_LENGTH = 30;

    CLumPort();
    CLumPort(uint16_t port, const char* name, uint32_t portKind, uint32_t portFlags);
    virtual ~CLumPort() = default;
    CLumPort(const CLumPort&) = delete;
    CLumPort& operator=(const CLumPort&) = delete;

    // 1 when sent, 0 when not; the base sends nothing.
    virtual uint32_t SendFrame(LumHeader* frame);
    // Every frame the router delivers to the port.
    virtual void OnReceiveFrame(LumHeader* frame) = 0;
    // A frame nobody else took: answered with error 11 unless it carries 11.
    virtual void HandleFrame(LumHeader* frame);
    // A buffer of size bytes, or null; released with FreeFrame of the same port.
    virtual LumHeader* AllocFrame(uint32_t size) = 0;
    virtual void FreeFrame(LumHeader* frame) = 0;

    // A new frame of size bytes holding the smaller of the source's frame and
    // size, with data length size - 32. Null when size is below a header or
    // allocation fails.
    virtual LumHeader* CopyFrame(const LumHeader* source, uint32_t size);
    virtual LumHeader* DuplicateFrame(const LumHeader* source);
    // A new frame of size bytes with the source's header and data length
    // size - 32; the data is not filled. Null as CopyFrame.
    virtual LumHeader* AllocFrameWithHeader(const LumHeader* source, uint32_t size);
    // Copies the whole source frame; target holds at least its size.
    virtual void CopyFrameTo(LumHeader* target, const LumHeader* source);
    virtual void CopyBytes(void* target, const void* source, uint32_t count);
    virtual void CopyHeader(LumHeader* target, const LumHeader* source);
    virtual void SetAddr(const LumAddr& addr);
    // Turns a received frame into its answer in place, with error, and sends it.
    virtual void ReplyError(LumHeader* frame, uint32_t error);
    virtual uint32_t IsResponse(const LumHeader* frame);
    virtual LumAddr GetAddr();
    virtual uint16_t GetPort();
    virtual LumNetId GetNetId();
    virtual uint32_t IsPortOpen();
    virtual uint32_t GetLastPortError();
    // Every header field; the source is the port's own address.
    virtual void FillHeader(LumHeader* header, uint16_t commandId, uint32_t dataLength, const LumNetId& targetNetId,
                            uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags);
    virtual void FillHeaderTo(LumHeader* header, uint16_t commandId, uint32_t dataLength, const LumAddr& target,
                              uint32_t invokeId, uint32_t error, uint16_t stateFlags);
    // Swaps target and source and sets the response flag.
    virtual void MakeResponse(LumHeader* frame);
    virtual void ToResponse(LumHeader* frame);
    virtual void MakeResponseFrom(LumHeader* target, const LumHeader* source);
    // A new header-only frame answering source (data length 0), or null.
    virtual LumHeader* AllocResponse(const LumHeader* source);
    virtual void SetFrameError(LumHeader* frame, uint32_t error);
    // An operation without a name of its own: answers 0xFFFFFFFF.
    virtual uint32_t Reserved();
    // Stores at most 30 characters; answers the stored name, or null for a null name.
    virtual const char* SetPortName(const char* name);
    // Appends "." and suffix (suffix alone to an empty name) within 30
    // characters; null for a null suffix.
    virtual const char* AppendPortName(const char* suffix);

    const char* GetPortName() const { return name_; }
    uint32_t GetPortKind() const { return portKind_; }
    uint32_t GetPortFlags() const { return portFlags_; }

protected:
    void SetPortOpen(uint32_t open) { open_ = open; }
    void SetLastPortError(uint32_t error) { lastError_ = error; }

private:
    LumNetId netId_{};
    uint16_t port_ = 0;
    // Written by the port's receive thread as well as its users.
    std::atomic<uint32_t> open_{0};
    std::atomic<uint32_t> lastError_{0};
    uint32_t portKind_ = 0xFFFFFFFF;
    uint32_t portFlags_ = 0;
    char name_[NAME_MAX_LENGTH + 1] = {};
};

// Fills a header with both addresses given.
void FillHeaderFull(LumHeader* header, uint16_t commandId, uint32_t dataLength, const LumAddr& target,
                    const LumAddr& source, uint32_t invokeId, uint32_t error, uint16_t stateFlags);

} // namespace KwKesto
