// Frame toolkit of the Lum port base: copies, headers, answers and the name.
#include "rix/lum/LumPort.h"

#include <algorithm>
#include <cstring>

namespace KwKesto {

// Builds, copies and answers frames for a port, and keeps the port's address and name. A frame is
// one block, header first and data behind it, obtained from AllocFrame and released with
// FreeFrame. Answers reuse the request's header with target and source swapped and the response
// flag set, which happens in MakeResponse alone. Headers built from scratch end in FillHeaderFull,
// with the port's own address as source when they come through the port's methods. SendFrame
// itself transmits nothing here and answers 0.
CLumPort::CLumPort() = default;

CLumPort::CLumPort(uint16_t port, const char* name, uint32_t portKind, uint32_t portFlags)
    : port_(port), portKind_(portKind), portFlags_(portFlags) {
    SetPortName(name);
}

uint32_t CLumPort::SendFrame(LumHeader*) { return 0; }

void CLumPort::HandleFrame(LumHeader* frame) {
    // A "not handled" answer is not answered again; otherwise two ports that handle nothing could
    // send it back and forth forever.
    if (frame->errorCode == LUM_ERR_NOT_HANDLED)
        return;
    LumHeader* answer = AllocFrame(LUM_HEADER_SIZE);
    if (answer == nullptr)
        return;
    // Copies the whole header, so the error and the zero data length must be set after it. The
    // block holds no data, whatever length the request had.
    MakeResponseFrom(answer, frame);
    answer->errorCode = LUM_ERR_NOT_HANDLED;
    answer->dataLength = 0;
    SendFrame(answer);
    // The frame is released right after sending, so SendFrame must be finished with it when it
    // returns.
    FreeFrame(answer);
}

LumHeader* CLumPort::CopyFrame(const LumHeader* source, uint32_t size) {
    LumHeader* frame = CLumPort::AllocFrameWithHeader(source, size);
    // A non-null frame means size is at least the header size, so the subtraction cannot wrap. The
    // smaller size limits the copy: a 42-byte source copied with size 36 passes on 4 data bytes.
    if (frame != nullptr)
        CopyBytes(LumFrameData(frame), LumFrameData(source),
                  uint32_t(std::min<uint64_t>(LumFrameSize(source), size) - LUM_HEADER_SIZE));
    return frame;
}

LumHeader* CLumPort::DuplicateFrame(const LumHeader* source) {
    const uint64_t size = LumFrameSize(source);
    // A data length of 0xFFFFFFF0 makes 0x100000010 bytes, which the cast would turn into 16.
    return size > UINT32_MAX ? nullptr : CopyFrame(source, uint32_t(size));
}

LumHeader* CLumPort::AllocFrameWithHeader(const LumHeader* source, uint32_t size) {
    if (size < LUM_HEADER_SIZE)
        return nullptr;
    LumHeader* frame = AllocFrame(size);
    if (frame == nullptr)
        return nullptr;
    CopyHeader(frame, source);
    // Replaces the copied length so that the header describes the new block, not the source.
    frame->dataLength = size - LUM_HEADER_SIZE;
    return frame;
}

// The target must have room for the source's header and data, and must not overlap it.
void CLumPort::CopyFrameTo(LumHeader* target, const LumHeader* source) {
    std::memcpy(target, source, size_t(LumFrameSize(source)));
}

void CLumPort::CopyBytes(void* target, const void* source, uint32_t count) { std::memcpy(target, source, count); }
void CLumPort::CopyHeader(LumHeader* target, const LumHeader* source) { *target = *source; }

void CLumPort::SetAddr(const LumAddr& addr) {
    netId_ = addr.netId;
    port_ = addr.port;
}

// Turns the caller's frame itself into the answer: its addresses are swapped afterwards, its data
// is sent back with it, and it is not freed here.
void CLumPort::ReplyError(LumHeader* frame, uint32_t error) {
    ToResponse(frame);
    SetFrameError(frame, error);
    SendFrame(frame);
}

uint32_t CLumPort::IsResponse(const LumHeader* frame) { return frame->stateFlags & LUM_FLAG_RESPONSE; }

LumAddr CLumPort::GetAddr() { return LumAddr{netId_, port_}; }
uint16_t CLumPort::GetPort() { return port_; }
LumNetId CLumPort::GetNetId() { return netId_; }
uint32_t CLumPort::IsPortOpen() { return open_; }
uint32_t CLumPort::GetLastPortError() { return lastError_; }

void CLumPort::FillHeader(LumHeader* header, uint16_t commandId, uint32_t dataLength, const LumNetId& targetNetId,
                          uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags) {
    // The source is the address at the time of the call, so SetAddr must come first.
    FillHeaderFull(header, commandId, dataLength, LumAddr{targetNetId, targetPort}, GetAddr(), invokeId, error,
                   stateFlags);
}

void CLumPort::FillHeaderTo(LumHeader* header, uint16_t commandId, uint32_t dataLength, const LumAddr& target,
                            uint32_t invokeId, uint32_t error, uint16_t stateFlags) {
    FillHeaderFull(header, commandId, dataLength, target, GetAddr(), invokeId, error, stateFlags);
}

// Command and invoke id stay, so the requester can match the answer. Call it once per frame: a
// second call swaps the addresses back while the flag stays set.
void CLumPort::MakeResponse(LumHeader* frame) {
    std::swap(frame->target, frame->source);
    frame->stateFlags |= LUM_FLAG_RESPONSE;
}

void CLumPort::ToResponse(LumHeader* frame) { MakeResponse(frame); }

void CLumPort::MakeResponseFrom(LumHeader* target, const LumHeader* source) {
    CopyHeader(target, source);
    ToResponse(target);
}

// The caller owns the result. It has no data, and the error code is still the source's until
// SetFrameError changes it.
LumHeader* CLumPort::AllocResponse(const LumHeader* source) {
    LumHeader* frame = AllocFrame(LUM_HEADER_SIZE);
    if (frame == nullptr)
        return nullptr;
    CopyHeader(frame, source);
    frame->dataLength = 0;
    ToResponse(frame);
    return frame;
}

void CLumPort::SetFrameError(LumHeader* frame, uint32_t error) { frame->errorCode = error; }

uint32_t CLumPort::Reserved() { return 0xFFFFFFFF; }

const char* CLumPort::SetPortName(const char* name) {
    if (name == nullptr)
        return nullptr;
    // Longer names are cut; name_ needs one byte more than NAME_MAX_LENGTH for the NUL.
    const size_t length = strnlen(name, NAME_MAX_LENGTH);
    std::memcpy(name_, name, length);
    name_[length] = 0;
    return name_;
}

const char* CLumPort::AppendPortName(const char* suffix) {
    if (suffix == nullptr)
        return nullptr;
    size_t length = std::strlen(name_);
    const size_t separator = length != 0 ? 1 : 0;
    // Goes on only if the dot and at least one more character fit; otherwise the name stays as it
    // was. An empty name takes the suffix without a dot.
    if (length + separator > NAME_MAX_LENGTH - 1)
        return name_;
    if (separator != 0)
        name_[length++] = '.';
    const size_t added = strnlen(suffix, NAME_MAX_LENGTH - length);
    std::memcpy(name_ + length, suffix, added);
    name_[length + added] = 0;
    return name_;
}

// Sets every header field, so the memory may be uninitialised before. The data behind the header
// is not touched.
void FillHeaderFull(LumHeader* header, uint16_t commandId, uint32_t dataLength, const LumAddr& target,
                    const LumAddr& source, uint32_t invokeId, uint32_t error, uint16_t stateFlags) {
    header->target = target;
    header->source = source;
    header->commandId = commandId;
    header->stateFlags = stateFlags;
    header->dataLength = dataLength;
    header->errorCode = error;
    header->invokeId = invokeId;
}

} // namespace KwKesto
