// CRix: the base of every Rix endpoint. It turns calls into request and
// response payloads, hands them to three send operations that a derived class
// binds to its Lum port, and splits received requests (indications) and
// responses (confirmations) into one virtual operation per command.
// Unserved indications answer 1793; confirmations are ignored by default.
#pragma once

#include "rix/RixCommands.h"
#include "rix/lum/LumPort.h"

#include <cstdint>

namespace KwKesto {

class CRix {
public:
    CRix() = default;
    virtual ~CRix() = default;
    CRix(const CRix&) = delete;
    CRix& operator=(const CRix&) = delete;

    // Requests. Data may be null only when its length is 0 (else 1857).
    virtual uint32_t RixReadDeviceInfoRequest(const LumAddr* target, uint32_t invokeId);
    virtual uint32_t RixWriteControlRequest(const LumAddr* target, uint32_t invokeId, uint16_t rixState,
                                            uint16_t deviceState, uint32_t length, const void* data);
    virtual uint32_t RixReadStateRequest(const LumAddr* target, uint32_t invokeId);
    virtual uint32_t RixWriteRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t length, const void* data);
    virtual uint32_t RixReadRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t length);
    virtual uint32_t RixReadWriteRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                         uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                         const void* data);
    virtual uint32_t RixAddDeviceNotificationRequest(const LumAddr* target, uint32_t invokeId, uint32_t indexGroup,
                                                     uint32_t indexOffset, RixNotificationAttrib attrib);
    virtual uint32_t RixDelDeviceNotificationRequest(const LumAddr* target, uint32_t invokeId, uint32_t handle);
    virtual uint32_t RixDeviceNotificationRequest(const LumAddr* target, uint32_t invokeId, uint32_t length,
                                                  const void* data);

    // Indications: a received request, answered through the responses.
    virtual void RixReadDeviceInfoIndication(const LumAddr* source, uint32_t invokeId);
    virtual void RixWriteControlIndication(const LumAddr* source, uint32_t invokeId, uint16_t rixState,
                                           uint16_t deviceState, uint32_t length, const uint8_t* data);
    virtual void RixReadStateIndication(const LumAddr* source, uint32_t invokeId);
    virtual void RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t length, const uint8_t* data);
    virtual void RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                   uint32_t indexOffset, uint32_t length);
    virtual void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                        uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                        const uint8_t* data);
    virtual void RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                                    uint32_t indexOffset, RixNotificationAttrib attrib);
    virtual void RixDelDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t handle);
    virtual void RixDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t length,
                                                 const uint8_t* stream);

    // Requests with an explicit source address; a null source sends as the plain request.
    virtual uint32_t RixReadDeviceInfoRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId);
    virtual uint32_t RixWriteControlRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                              uint16_t rixState, uint16_t deviceState, uint32_t length,
                                              const void* data);
    virtual uint32_t RixReadStateRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId);
    virtual uint32_t RixWriteRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                       uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data);
    virtual uint32_t RixReadRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                      uint32_t indexGroup, uint32_t indexOffset, uint32_t length);
    virtual uint32_t RixReadWriteRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                           uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                                           uint32_t writeLength, const void* data);
    virtual uint32_t RixAddDeviceNotificationRequestEx(const LumAddr* source, const LumAddr* target,
                                                       uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                                       RixNotificationAttrib attrib);
    virtual uint32_t RixDelDeviceNotificationRequestEx(const LumAddr* source, const LumAddr* target,
                                                       uint32_t invokeId, uint32_t handle);
    virtual uint32_t RixDeviceNotificationRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                                    uint32_t length, const void* data);

    // Responses. The device name is copied up to 15 characters and terminated.
    virtual uint32_t RixReadDeviceInfoResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                               const char* name, uint32_t version);
    virtual uint32_t RixWriteControlResponse(const LumAddr* target, uint32_t invokeId, uint32_t result);
    virtual uint32_t RixReadStateResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                          uint16_t rixState, uint16_t deviceState);
    virtual uint32_t RixWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result);
    // Without a buffer, or when the send reports 1802, {1802, 0} goes instead.
    virtual uint32_t RixReadResponse(const LumAddr* target, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data);
    virtual uint32_t RixReadWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                          uint32_t length, const void* data);
    virtual uint32_t RixAddDeviceNotificationResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                                      uint32_t handle);
    virtual uint32_t RixDelDeviceNotificationResponse(const LumAddr* target, uint32_t invokeId, uint32_t result);

    // Confirmations: a received response. The name is the response's 16-byte
    // field as received (not necessarily terminated).
    virtual void RixReadDeviceInfoConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                               const char* name, uint32_t version);
    virtual void RixWriteControlConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result);
    virtual void RixReadStateConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                          uint16_t rixState, uint16_t deviceState);
    virtual void RixWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result);
    virtual void RixReadConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const uint8_t* data);
    virtual void RixReadWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                          uint32_t length, const uint8_t* data);
    virtual void RixAddDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                                      uint32_t handle);
    virtual void RixDelDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result);
    virtual void RixDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result);

    virtual uint8_t* RixAllocBuffer(uint32_t size);
    virtual void RixFreeBuffer(uint8_t* buffer);

    // Bound by the derived class to its port (RixSendThroughPort).
    virtual uint32_t RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                    const uint8_t* data) = 0;
    virtual uint32_t RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                      uint16_t commandId, uint32_t length, const uint8_t* data) = 0;
    virtual uint32_t RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                     const uint8_t* data) = 0;

    // Reads a received request of length payload bytes and calls its
    // indication. A payload too short for what it declares is answered with
    // 1797 (a DeviceNotification is dropped); unknown commands are dropped.
    virtual void RixDispatchIndication(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                       const uint8_t* payload, uint32_t length);
    // Reads a received response and calls its confirmation. A header error,
    // or a payload too short for what it declares (1797), reaches the
    // confirmation as its result with every other argument 0 or null.
    virtual void RixDispatchConfirmation(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                         uint32_t headerError, const uint8_t* payload, uint32_t length);

    // Answers a request of the command with a failure result and no data
    // (a DeviceNotification is never answered).
    void RixAnswerFailure(const LumAddr* source, uint32_t invokeId, uint16_t commandId, uint32_t result);

    enum class Routed { Indication, Confirmation, NotRix, Refused };
    // Routes a received frame of received bytes by its state flags: responses
    // to the confirmations, other Rix frames to the indications. NotRix: the
    // port's own handling takes it. Refused: the size does not match the
    // header (or there is no whole header); nothing was read beyond the
    // header's data length field, and the frame is to be dropped.
    Routed RixRouteFrame(const LumHeader* frame, uint64_t received);

    // Written and read by the indications, on the thread that delivers frames.
    uint16_t GetRixState() const { return rixState_; }

private:
    // Through RixSendResponse, or RixSendRequestEx when source is given, else RixSendRequest.
    uint32_t send(bool response, const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                  uint16_t commandId, uint32_t length, const uint8_t* payload);
    // The fixed part and length bytes of data in a buffer of its own.
    uint32_t sendVariable(bool response, const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                          uint16_t commandId, const uint8_t* fixed, uint32_t fixedLength, uint32_t length,
                          const void* data);
    uint32_t sendDataResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t result,
                              uint32_t length, const void* data);

    uint16_t rixState_ = RIXSTATE_INVALID;
};

// Sends a Rix payload as one frame through port: header filled by the port
// (source replaced when given), error 0, the given state flags. 0, 1857 for
// a length without data, 1802 without a frame, or the port's last error when
// the send fails (1792 when the port fails without one).
uint32_t RixSendThroughPort(CLumPort& port, const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                            uint16_t commandId, uint16_t stateFlags, uint32_t length, const uint8_t* data);

} // namespace KwKesto
