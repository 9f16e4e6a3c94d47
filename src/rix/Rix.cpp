// Rix payload builders, default indications and the two dispatchers.
#include "rix/Rix.h"

#include <cassert>
#include <new>

namespace KwKesto {

namespace {

// The shape table is indexed by command - 1, so command values start at 1 and the table has to
// stay in command order. The function is constexpr so that the static_assert below can use it as
// well as the check in PayloadWriter::fixed.
constexpr uint32_t fixedOf(RixCommand command, bool response) {
    const RixCommandShape& shape = RIX_COMMAND_SHAPES[command - 1];
    return response ? shape.response.fixed : shape.request.fixed;
}

// Fixed payloads of at most 40 bytes are built in local storage.
constexpr uint32_t localPayloadSize = 40;
// Ties the local buffer to the AddDeviceNotification request: two u32 fields and 32 bytes of
// attributes, 4 + 4 + 32 = 40. If that shape changes, the build stops here instead of letting the
// writer run past its array.
static_assert(fixedOf(RixCmdAddDeviceNotification, false) == localPayloadSize);

// 14 characters, so the name fits the device name field whole, with its terminator.
constexpr const char* noNameDevice = "NO_NAME_DEVICE";
// Size of the name field on the wire, terminator included: at most 15 characters of a name are
// sent.
constexpr uint32_t deviceNameField = 16;

// Writes little-endian fields one after the other into a local payload.
class PayloadWriter {
public:
    // Like the other writers it does no bounds check: the caller keeps the sum of its fields
    // within localPayloadSize. Returning the writer lets a payload be written as one chain in wire
    // order.
    PayloadWriter& u16(uint16_t v) {
        RixPut16(bytes + size, v);
        size += 2;
        return *this;
    }
    PayloadWriter& u32(uint32_t v) {
        RixPut32(bytes + size, v);
        size += 4;
        return *this;
    }
    // Copies the bytes as they lie in memory, without the little-endian conversion of u16 and u32,
    // so a structure passed here must already have the wire layout.
    PayloadWriter& raw(const void* data, uint32_t count) {
        std::memcpy(bytes + size, data, count);
        size += count;
        return *this;
    }
    // The payload, checked against the command's fixed size.
    const uint8_t* fixed(RixCommand command, bool response) const {
        // Catches a field left out or added in a builder, in builds with asserts on. With NDEBUG
        // the line vanishes and both parameters would be unused, hence the casts to void.
        assert(size == fixedOf(command, response));
        (void)command;
        (void)response;
        // Points into the writer itself, so the writer must live until the send has returned. The
        // builders keep it as a local of the calling function for that reason.
        return bytes;
    }

    // Zeroed at the start, so no stale stack bytes can go out in a field that was not written.
    uint8_t bytes[localPayloadSize] = {};
    // Both the next write position and the payload length so far. Builders pass it beside fixed()
    // in one call; the order of evaluation does not matter, as fixed() changes nothing.
    uint32_t size = 0;
};

} // namespace

// The single way out for each payload built here. It returns what the derived class's send
// operation returns, unchanged.
uint32_t CRix::send(bool response, const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                    uint16_t commandId, uint32_t length, const uint8_t* payload) {
    // Tested before the source: a response has no explicit-source form, so a source given with one
    // would be ignored.
    if (response)
        return RixSendResponse(target, invokeId, commandId, length, payload);
    if (source != nullptr)
        return RixSendRequestEx(source, target, invokeId, commandId, length, payload);
    return RixSendRequest(target, invokeId, commandId, length, payload);
}

// Joins the fixed fields and the caller's data into one contiguous block, since the send
// operations take a single pointer. A Write of 5 bytes has 12 fixed bytes, so 17 are allocated,
// with the data at offset 12.
uint32_t CRix::sendVariable(bool response, const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                            uint16_t commandId, const uint8_t* fixed, uint32_t fixedLength, uint32_t length,
                            const void* data) {
    // Null data with length 0 is valid and sends the fixed part alone.
    if (length != 0 && data == nullptr)
        return RIXERR_MISSINGDATA;
    // The frame (header and payload) must stay within a u32 size.
    const uint64_t total = uint64_t(fixedLength) + length;
    // The sum is made in 64 bits because it could wrap in 32: 12 fixed bytes plus a length of
    // 0xFFFFFFFF would give 11, and the copy below would run far past so small a buffer.
    if (total > UINT32_MAX - LUM_HEADER_SIZE)
        return RIXERR_NOMEMORY;
    // Allocation and release are both virtual. A derived class that replaces one has to replace
    // the other to match, and must report a shortage with null rather than an exception.
    uint8_t* buffer = RixAllocBuffer(uint32_t(total));
    if (buffer == nullptr)
        return RIXERR_NOMEMORY;
    std::memcpy(buffer, fixed, fixedLength);
    if (length != 0)
        std::memcpy(buffer + fixedLength, data, length);
    // The buffer is released as soon as send returns, so a send operation must have copied the
    // payload or be done with it by then. RixSendThroughPort copies it into the frame.
    const uint32_t result = send(response, source, target, invokeId, commandId, uint32_t(total), buffer);
    RixFreeBuffer(buffer);
    return result;
}

// Shared by the Read and ReadWrite responses, which have the same layout: result, length, then the
// data. The 8 fixed bytes come straight from the writer, without the size check of fixed().
uint32_t CRix::sendDataResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t result,
                                uint32_t length, const void* data) {
    PayloadWriter w;
    w.u32(result).u32(length);
    const uint32_t sent = sendVariable(true, nullptr, target, invokeId, commandId, w.bytes, w.size, length, data);
    // RIXERR_NOMEMORY may come from the joined buffer or from the send operation itself; both lead
    // to the short answer below. Other errors, such as missing data, go back to the caller with no
    // second attempt.
    if (sent != RIXERR_NOMEMORY)
        return sent;
    // The substitute is 8 bytes in local storage, so it needs no RixAllocBuffer and can still be
    // built when that has just failed. It tells the requester of the shortage instead of leaving
    // it without an answer.
    PayloadWriter noMemory;
    noMemory.u32(RIXERR_NOMEMORY).u32(0);
    // The result of this send is dropped: the caller gets RIXERR_NOMEMORY even if the substitute
    // went out, because its data did not.
    send(true, nullptr, target, invokeId, commandId, noMemory.size, noMemory.bytes);
    return RIXERR_NOMEMORY;
}

// Requests: the plain form is the explicit-source form without a source.

uint32_t CRix::RixReadDeviceInfoRequest(const LumAddr* target, uint32_t invokeId) {
    // The qualified name turns virtual dispatch off, here and in the plain forms below. Overriding
    // an Ex form therefore leaves the plain form unchanged, and an overridden Ex form may call the
    // plain one without recursion.
    return CRix::RixReadDeviceInfoRequestEx(nullptr, target, invokeId);
}
uint32_t CRix::RixWriteControlRequest(const LumAddr* target, uint32_t invokeId, uint16_t rixState,
                                      uint16_t deviceState, uint32_t length, const void* data) {
    return CRix::RixWriteControlRequestEx(nullptr, target, invokeId, rixState, deviceState, length, data);
}
uint32_t CRix::RixReadStateRequest(const LumAddr* target, uint32_t invokeId) {
    return CRix::RixReadStateRequestEx(nullptr, target, invokeId);
}
uint32_t CRix::RixWriteRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                               uint32_t length, const void* data) {
    return CRix::RixWriteRequestEx(nullptr, target, invokeId, indexGroup, indexOffset, length, data);
}
uint32_t CRix::RixReadRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t length) {
    return CRix::RixReadRequestEx(nullptr, target, invokeId, indexGroup, indexOffset, length);
}
uint32_t CRix::RixReadWriteRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                   const void* data) {
    return CRix::RixReadWriteRequestEx(nullptr, target, invokeId, indexGroup, indexOffset, readLength, writeLength,
                                       data);
}
uint32_t CRix::RixAddDeviceNotificationRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, RixNotificationAttrib attrib) {
    return CRix::RixAddDeviceNotificationRequestEx(nullptr, target, invokeId, indexGroup, indexOffset, attrib);
}
uint32_t CRix::RixDelDeviceNotificationRequest(const LumAddr* target, uint32_t invokeId, uint32_t handle) {
    return CRix::RixDelDeviceNotificationRequestEx(nullptr, target, invokeId, handle);
}
uint32_t CRix::RixDeviceNotificationRequest(const LumAddr* target, uint32_t invokeId, uint32_t length,
                                            const void* data) {
    return CRix::RixDeviceNotificationRequestEx(nullptr, target, invokeId, length, data);
}

uint32_t CRix::RixReadDeviceInfoRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId) {
    // The request has no fields, so no writer is needed; a null payload is valid with length 0.
    return send(false, source, target, invokeId, RixCmdReadDeviceInfo, 0, nullptr);
}

// Fixed part of 2 + 2 + 4 = 8 bytes, followed by the data. RixDispatchIndication reads the same
// offsets back, so the two must change together.
uint32_t CRix::RixWriteControlRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                        uint16_t rixState, uint16_t deviceState, uint32_t length, const void* data) {
    PayloadWriter w;
    w.u16(rixState).u16(deviceState).u32(length);
    return sendVariable(false, source, target, invokeId, RixCmdWriteControl, w.fixed(RixCmdWriteControl, false),
                        w.size, length, data);
}

uint32_t CRix::RixReadStateRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId) {
    return send(false, source, target, invokeId, RixCmdReadState, 0, nullptr);
}

uint32_t CRix::RixWriteRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                 uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data) {
    PayloadWriter w;
    w.u32(indexGroup).u32(indexOffset).u32(length);
    return sendVariable(false, source, target, invokeId, RixCmdWrite, w.fixed(RixCmdWrite, false), w.size, length,
                        data);
}

// Length is the number of bytes asked for, not bytes carried. The payload is just the 12 fixed
// bytes, so it goes through send and needs no allocated buffer.
uint32_t CRix::RixReadRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                uint32_t indexGroup, uint32_t indexOffset, uint32_t length) {
    PayloadWriter w;
    w.u32(indexGroup).u32(indexOffset).u32(length);
    return send(false, source, target, invokeId, RixCmdRead, w.size, w.fixed(RixCmdRead, false));
}

// Only writeLength bytes follow the 16 fixed ones; readLength travels as a field and has no part
// in the size of this request.
uint32_t CRix::RixReadWriteRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                     uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                     uint32_t writeLength, const void* data) {
    PayloadWriter w;
    w.u32(indexGroup).u32(indexOffset).u32(readLength).u32(writeLength);
    return sendVariable(false, source, target, invokeId, RixCmdReadWrite, w.fixed(RixCmdReadWrite, false), w.size,
                        writeLength, data);
}

uint32_t CRix::RixAddDeviceNotificationRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                                 uint32_t indexGroup, uint32_t indexOffset,
                                                 RixNotificationAttrib attrib) {
    PayloadWriter w;
    // The attributes go out as one block from offset 8, and the dispatcher copies them back from
    // there in the same way.
    w.u32(indexGroup).u32(indexOffset).raw(&attrib, sizeof attrib);
    return send(false, source, target, invokeId, RixCmdAddDeviceNotification, w.size,
                w.fixed(RixCmdAddDeviceNotification, false));
}

uint32_t CRix::RixDelDeviceNotificationRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                                 uint32_t handle) {
    PayloadWriter w;
    w.u32(handle);
    return send(false, source, target, invokeId, RixCmdDelDeviceNotification, w.size,
                w.fixed(RixCmdDelDeviceNotification, false));
}

// The length field counts the data alone, not its own 4 bytes. The data is sent as given, so the
// caller must already have laid out the notification stream.
uint32_t CRix::RixDeviceNotificationRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                              uint32_t length, const void* data) {
    PayloadWriter w;
    w.u32(length);
    return sendVariable(false, source, target, invokeId, RixCmdDeviceNotification,
                        w.fixed(RixCmdDeviceNotification, false), w.size, length, data);
}

// Default indications: nothing is served; WriteControl and ReadState keep the state.

void CRix::RixReadDeviceInfoIndication(const LumAddr* source, uint32_t invokeId) {
    RixReadDeviceInfoResponse(source, invokeId, RIXERR_SRVNOTSUPP, noNameDevice, 0);
}

// Only run, stop and config are accepted and stored. Another state is answered with
// RIXERR_SRVNOTSUPP and leaves the old one in place. The device state and the data are ignored.
void CRix::RixWriteControlIndication(const LumAddr* source, uint32_t invokeId, uint16_t rixState, uint16_t,
                                     uint32_t, const uint8_t*) {
    uint32_t result = RIXERR_SRVNOTSUPP;
    if (rixState == RIXSTATE_RUN || rixState == RIXSTATE_STOP || rixState == RIXSTATE_CONFIG) {
        // Stored before the response goes out, so a requester that has its answer will read the
        // new state with ReadState.
        rixState_ = rixState;
        result = RIXERR_NOERROR;
    }
    RixWriteControlResponse(source, invokeId, result);
}

void CRix::RixReadStateIndication(const LumAddr* source, uint32_t invokeId) {
    // Reports RIXSTATE_INVALID until a WriteControl has been accepted. The device state is 0 here,
    // as the base keeps none.
    RixReadStateResponse(source, invokeId, RIXERR_NOERROR, rixState_, 0);
}

void CRix::RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                              const uint8_t*) {
    RixWriteResponse(source, invokeId, RIXERR_SRVNOTSUPP);
}

void CRix::RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t) {
    RixReadResponse(source, invokeId, RIXERR_SRVNOTSUPP, 0, nullptr);
}

void CRix::RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t,
                                  uint32_t, const uint8_t*) {
    RixReadWriteResponse(source, invokeId, RIXERR_SRVNOTSUPP, 0, nullptr);
}

void CRix::RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t,
                                              RixNotificationAttrib) {
    RixAddDeviceNotificationResponse(source, invokeId, RIXERR_SRVNOTSUPP, 0);
}

void CRix::RixDelDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t) {
    RixDelDeviceNotificationResponse(source, invokeId, RIXERR_SRVNOTSUPP);
}

// Empty because a notification has no answer, unlike the other defaults, which each send a
// response.
void CRix::RixDeviceNotificationIndication(const LumAddr*, uint32_t, uint32_t, const uint8_t*) {}

// Responses.

uint32_t CRix::RixReadDeviceInfoResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                         const char* name, uint32_t version) {
    // Zeroed first, so the rest of the field and the terminator are in place whatever the length
    // of the name. A null name sends 16 zero bytes.
    char field[deviceNameField] = {};
    if (name != nullptr)
        std::memcpy(field, name, strnlen(name, deviceNameField - 1));
    PayloadWriter w;
    // The version precedes the name: result at 0, version at 4, name at 8, 24 bytes in all. The
    // confirmation dispatcher relies on this order.
    w.u32(result).u32(version).raw(field, deviceNameField);
    return send(true, nullptr, target, invokeId, RixCmdReadDeviceInfo, w.size,
                w.fixed(RixCmdReadDeviceInfo, true));
}

uint32_t CRix::RixWriteControlResponse(const LumAddr* target, uint32_t invokeId, uint32_t result) {
    PayloadWriter w;
    w.u32(result);
    return send(true, nullptr, target, invokeId, RixCmdWriteControl, w.size, w.fixed(RixCmdWriteControl, true));
}

uint32_t CRix::RixReadStateResponse(const LumAddr* target, uint32_t invokeId, uint32_t result, uint16_t rixState,
                                    uint16_t deviceState) {
    PayloadWriter w;
    // Result at 0, Rix state at 4, device state at 6: 8 bytes, read back at these offsets by
    // RixDispatchConfirmation.
    w.u32(result).u16(rixState).u16(deviceState);
    return send(true, nullptr, target, invokeId, RixCmdReadState, w.size, w.fixed(RixCmdReadState, true));
}

uint32_t CRix::RixWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result) {
    PayloadWriter w;
    w.u32(result);
    return send(true, nullptr, target, invokeId, RixCmdWrite, w.size, w.fixed(RixCmdWrite, true));
}

uint32_t CRix::RixReadResponse(const LumAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                               const void* data) {
    return sendDataResponse(target, invokeId, RixCmdRead, result, length, data);
}

uint32_t CRix::RixReadWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                    const void* data) {
    return sendDataResponse(target, invokeId, RixCmdReadWrite, result, length, data);
}

uint32_t CRix::RixAddDeviceNotificationResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                                uint32_t handle) {
    PayloadWriter w;
    w.u32(result).u32(handle);
    return send(true, nullptr, target, invokeId, RixCmdAddDeviceNotification, w.size,
                w.fixed(RixCmdAddDeviceNotification, true));
}

uint32_t CRix::RixDelDeviceNotificationResponse(const LumAddr* target, uint32_t invokeId, uint32_t result) {
    PayloadWriter w;
    w.u32(result);
    return send(true, nullptr, target, invokeId, RixCmdDelDeviceNotification, w.size,
                w.fixed(RixCmdDelDeviceNotification, true));
}

// Default confirmations ignore the result.

void CRix::RixReadDeviceInfoConfirmation(const LumAddr*, uint32_t, uint32_t, const char*, uint32_t) {}
void CRix::RixWriteControlConfirmation(const LumAddr*, uint32_t, uint32_t) {}
void CRix::RixReadStateConfirmation(const LumAddr*, uint32_t, uint32_t, uint16_t, uint16_t) {}
void CRix::RixWriteConfirmation(const LumAddr*, uint32_t, uint32_t) {}
void CRix::RixReadConfirmation(const LumAddr*, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void CRix::RixReadWriteConfirmation(const LumAddr*, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void CRix::RixAddDeviceNotificationConfirmation(const LumAddr*, uint32_t, uint32_t, uint32_t) {}
void CRix::RixDelDeviceNotificationConfirmation(const LumAddr*, uint32_t, uint32_t) {}
void CRix::RixDeviceNotificationConfirmation(const LumAddr*, uint32_t, uint32_t) {}

// The nothrow form gives null when memory is short, which sendVariable turns into RIXERR_NOMEMORY.
uint8_t* CRix::RixAllocBuffer(uint32_t size) { return new (std::nothrow) uint8_t[size]; }
void CRix::RixFreeBuffer(uint8_t* buffer) { delete[] buffer; }

// Dispatch. The payload is checked against its command's shape first; only
// then are the fields read at their offsets.

void CRix::RixAnswerFailure(const LumAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t result) {
    // Goes through the virtual responses, so a derived class that overrides one also sees the
    // failures answered here. Handles, states and lengths are sent as 0.
    switch (commandId) {
    case RixCmdReadDeviceInfo:
        RixReadDeviceInfoResponse(source, invokeId, result, "", 0);
        break;
    case RixCmdRead:
        RixReadResponse(source, invokeId, result, 0, nullptr);
        break;
    case RixCmdWrite:
        RixWriteResponse(source, invokeId, result);
        break;
    case RixCmdReadState:
        RixReadStateResponse(source, invokeId, result, 0, 0);
        break;
    case RixCmdWriteControl:
        RixWriteControlResponse(source, invokeId, result);
        break;
    case RixCmdAddDeviceNotification:
        RixAddDeviceNotificationResponse(source, invokeId, result, 0);
        break;
    case RixCmdDelDeviceNotification:
        RixDelDeviceNotificationResponse(source, invokeId, result);
        break;
    case RixCmdReadWrite:
        RixReadWriteResponse(source, invokeId, result, 0, nullptr);
        break;
    default: // a DeviceNotification is never answered
        break;
    }
}

void CRix::RixDispatchIndication(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                 const uint8_t* payload, uint32_t length) {
    // An unknown command has no known response layout to answer in, so it is dropped before
    // anything else is looked at.
    if (RixCommandShapeOf(commandId) == nullptr)
        return;
    // Must come before the switch: the cases read fixed offsets and pass on the declared lengths
    // without checking again. The requester gets RIXERR_INVALIDSIZE whatever error the check gave.
    if (RixPayloadCheck(commandId, false, payload, length) != RIXERR_NOERROR) {
        RixAnswerFailure(source, invokeId, commandId, RIXERR_INVALIDSIZE);
        return;
    }
    const uint8_t* p = payload;
    switch (commandId) {
    case RixCmdReadDeviceInfo:
        RixReadDeviceInfoIndication(source, invokeId);
        break;
    case RixCmdRead:
        RixReadIndication(source, invokeId, RixGet32(p), RixGet32(p + 4), RixGet32(p + 8));
        break;
    case RixCmdWrite:
        // Group at 0, offset at 4, length at 8, data from 12, as RixWriteRequestEx writes them.
        // The data pointer leads into the received payload and is no copy, so an indication that
        // needs the bytes after it returns must copy them.
        RixWriteIndication(source, invokeId, RixGet32(p), RixGet32(p + 4), RixGet32(p + 8), p + 12);
        break;
    case RixCmdReadState:
        RixReadStateIndication(source, invokeId);
        break;
    case RixCmdWriteControl:
        RixWriteControlIndication(source, invokeId, RixGet16(p), RixGet16(p + 2), RixGet32(p + 4), p + 8);
        break;
    case RixCmdAddDeviceNotification: {
        RixNotificationAttrib attrib;
        // Copied rather than cast, since nothing here promises that the payload is aligned for the
        // structure.
        std::memcpy(&attrib, p + 8, sizeof attrib);
        RixAddDeviceNotificationIndication(source, invokeId, RixGet32(p), RixGet32(p + 4), attrib);
        break;
    }
    case RixCmdDelDeviceNotification:
        RixDelDeviceNotificationIndication(source, invokeId, RixGet32(p));
        break;
    case RixCmdDeviceNotification:
        RixDeviceNotificationIndication(source, invokeId, RixGet32(p), p + 4);
        break;
    case RixCmdReadWrite:
        // The read length is at 8 and the write length at 12; the data from offset 16 belongs to
        // the write length.
        RixReadWriteIndication(source, invokeId, RixGet32(p), RixGet32(p + 4), RixGet32(p + 8), RixGet32(p + 12),
                               p + 16);
        break;
    }
}

void CRix::RixDispatchConfirmation(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                   uint32_t headerError, const uint8_t* payload, uint32_t length) {
    if (RixCommandShapeOf(commandId) == nullptr)
        return;
    // An error from the header comes first and is kept; the payload is then neither checked nor
    // read.
    if (headerError == RIXERR_NOERROR)
        headerError = RixPayloadCheck(commandId, true, payload, length);
    // A failed response is not read: its fields are 0 and its data null.
    static constexpr uint8_t zeros[8] = {};
    const bool failed = headerError != RIXERR_NOERROR;
    // The cases read scalar fields no further than offset 7, so 8 zero bytes can stand in for a
    // failed payload. A new field beyond that needs a longer array.
    const uint8_t* p = failed ? zeros : payload;
    // On a well-formed response this is the responder's own result, which may itself be an error;
    // the other fields are still passed on then. It is read ahead of the switch, so a response has
    // to begin with its u32 result.
    const uint32_t result = failed ? headerError : RixGet32(p);
    // Used by the device info, Read and ReadWrite cases, where the name or data starts after two
    // u32 fields. It points into the received payload and lasts no longer than that does.
    const uint8_t* data = failed ? nullptr : p + 8;
    switch (commandId) {
    case RixCmdReadDeviceInfo:
        RixReadDeviceInfoConfirmation(source, invokeId, result, reinterpret_cast<const char*>(data), RixGet32(p + 4));
        break;
    case RixCmdRead:
        RixReadConfirmation(source, invokeId, result, RixGet32(p + 4), data);
        break;
    case RixCmdWrite:
        RixWriteConfirmation(source, invokeId, result);
        break;
    case RixCmdReadState:
        RixReadStateConfirmation(source, invokeId, result, RixGet16(p + 4), RixGet16(p + 6));
        break;
    case RixCmdWriteControl:
        RixWriteControlConfirmation(source, invokeId, result);
        break;
    case RixCmdAddDeviceNotification:
        RixAddDeviceNotificationConfirmation(source, invokeId, result, RixGet32(p + 4));
        break;
    case RixCmdDelDeviceNotification:
        RixDelDeviceNotificationConfirmation(source, invokeId, result);
        break;
    case RixCmdDeviceNotification:
        RixDeviceNotificationConfirmation(source, invokeId, result);
        break;
    case RixCmdReadWrite:
        RixReadWriteConfirmation(source, invokeId, result, RixGet32(p + 4), data);
        break;
    }
}

// Calls the dispatcher directly, so the indication or confirmation has run by the time this
// returns. It does not free the frame, and the addresses and data handed on point into it.
CRix::Routed CRix::RixRouteFrame(const LumHeader* frame, uint64_t received) {
    // Has to be the first test: the flags and the data length may be relied on only once the
    // received size is known to match the header.
    if (LumFrameCheck(reinterpret_cast<const uint8_t*>(frame), received) != 0)
        return Routed::Refused;
    if ((frame->stateFlags & LUM_FLAG_RIX) == 0)
        return Routed::NotRix;
    if (frame->stateFlags & LUM_FLAG_RESPONSE) {
        // The header's error code goes along here only; for a request it is not looked at.
        RixDispatchConfirmation(&frame->source, frame->invokeId, frame->commandId, frame->errorCode,
                                LumFrameData(frame), frame->dataLength);
        // Also returned when the dispatcher dropped an unknown command: the value tells which way
        // the frame went, not whether a confirmation was called. The same holds for Indication
        // below.
        return Routed::Confirmation;
    }
    RixDispatchIndication(&frame->source, frame->invokeId, frame->commandId, LumFrameData(frame),
                          frame->dataLength);
    return Routed::Indication;
}

uint32_t RixSendThroughPort(CLumPort& port, const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                            uint16_t commandId, uint16_t stateFlags, uint32_t length, const uint8_t* data) {
    // Checked here again because payloads also arrive without passing through sendVariable, and
    // this function can be called on its own.
    if (length != 0 && data == nullptr)
        return RIXERR_MISSINGDATA;
    // Added in 64 bits so that the frame size passed to AllocFrame below cannot wrap to a small
    // number.
    if (uint64_t(LUM_HEADER_SIZE) + length > UINT32_MAX)
        return RIXERR_NOMEMORY;
    LumHeader* frame = port.AllocFrame(LUM_HEADER_SIZE + length);
    if (frame == nullptr)
        return RIXERR_NOMEMORY;
    // The target is read without a test, so it must not be null.
    port.FillHeader(frame, commandId, length, target->netId, target->port, invokeId, 0, stateFlags);
    // Has to follow FillHeader, which fills in the source address that is replaced here.
    if (source != nullptr)
        frame->source = *source;
    if (length != 0)
        port.CopyBytes(LumFrameData(frame), data, length);
    uint32_t result = RIXERR_NOERROR;
    // A return of 0 means the send failed. The port's last error is fetched at once, before
    // another call on the port could change it.
    if (port.SendFrame(frame) == 0) {
        // A port that fails without a last error must not report success.
        result = port.GetLastPortError();
        if (result == RIXERR_NOERROR)
            result = RIXERR_GENERIC;
    }
    // Reached after success and failure alike: the frame still belongs to this function once
    // SendFrame has returned.
    port.FreeFrame(frame);
    return result;
}

} // namespace KwKesto
