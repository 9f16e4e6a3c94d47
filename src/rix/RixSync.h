// CRixSync: the synchronous Rix client. It sends a request from its own
// router port and blocks the calling thread until the matching response has
// arrived or the time-out has passed. A response is taken only from the
// address the request went to, with the request's invoke id and command.
// It also keeps a table of device notifications with their callbacks.
#pragma once

#include "platform/OsSync.h"
#include "rix/Rix.h"
#include "rix/RixLog.h"
#include "rix/RixReqMap.h"
#include "rix/lum/LumR3Port.h"

#include <cstddef>
#include <cstdint>

namespace KwKesto {

inline constexpr uint32_t RIX_SYNC_TIMEOUT_MS = 5000;   // response wait and port lock
inline constexpr uint32_t RIX_SYNC_PORT_FLAGS = LUM_PORT_FLAG_RIX | LUM_PORT_FLAG_SYNC;
inline constexpr uint32_t RIX_SYNC_MAX_NOTIFICATIONS = 1024;
inline constexpr uint32_t RIX_SYNC_NOTIFICATION_BUCKETS = 19;

// One sample handed to a notification callback, in a buffer made for the
// call: u32 handle, u64 time stamp, u32 sample size, then the sample bytes.
#pragma pack(push, 1)
struct RixNotificationHeader {
    uint32_t handle;
    uint64_t timeStamp;
    uint32_t sampleSize;

    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(RixNotificationHeader); }
};
#pragma pack(pop)
static_assert(sizeof(RixNotificationHeader) == 16);

using RixNotificationFunc = void (*)(const LumAddr* source, const RixNotificationHeader* header, uint32_t user);
using RixNotificationFuncEx = void (*)(const LumAddr* source, const RixNotificationHeader* header, uint64_t user);

// An object that takes notifications; the user value is widened to 64 bits.
class IRixNotificationSink {
public:
    virtual void OnRixNotification(const LumAddr* source, const RixNotificationHeader* header, uint64_t user) = 0;

protected:
    ~IRixNotificationSink() = default;
};

// How a notification's callback is called.
enum RixCallbackKind : uint32_t {
    rixCallbackFunc = 0,      // RixNotificationFunc, u32 user value
    rixCallbackFuncAlt = 1,   // as 0; no operation registers it
    rixCallbackObject = 2,    // sink, u32 user value
    rixCallbackFuncEx = 3,    // RixNotificationFuncEx, u64 user value
    rixCallbackObjectEx = 4,  // sink, u64 user value
};

struct RixNotificationCallback {
    uint32_t kind = rixCallbackFunc;
    RixNotificationFunc func = nullptr;
    RixNotificationFuncEx funcEx = nullptr;
    IRixNotificationSink* sink = nullptr;
    uint64_t user = 0;
};

// A request waiting for its response; lives on the requesting thread's stack
// for one call and is reached by the receive thread only while registered.
struct RixPendingRecord {
    OS_USER_EVENT_HANDLE event = nullptr;
    uint32_t result = 0;
    uint16_t command = 0;
    LumAddr target{};      // only a response from here is taken
    bool answered = false; // the first matching response wins
    bool started = false;  // the port lock was taken: bytes read are reported
    // Read and ReadWrite: the caller's buffer; length is lowered to the bytes received.
    uint8_t* data = nullptr;
    uint32_t length = 0;
    // ReadDeviceInfo.
    char* name = nullptr; // 16 bytes
    uint32_t* version = nullptr;
    // ReadState.
    uint16_t* rixState = nullptr;
    uint16_t* deviceState = nullptr;
    // AddDeviceNotification.
    uint32_t* handle = nullptr;
    RixNotificationCallback callback;
};

class CRixSync : public CRix, public CRixLog, public CLumR3Port {
public:
    // A nonzero open flag opens the port at once. The port is named "RixSync".
    CRixSync(uint16_t port, uint32_t openFlag, const char* name);
    // portFlags are combined with the client's own flags.
    CRixSync(uint16_t port, uint32_t openFlag, const char* name, uint32_t portFlags);
    ~CRixSync() override;

    // Each returns 0 or a Rix error code: 20 port lock not taken, 1861 no
    // response in time, 1873 no free invoke id, a send error, or the target's
    // result. Outputs are written only on success, except bytes read and the
    // data of ReadWrite.
    uint32_t RixSyncRead(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                         void* data);
    // bytesRead: the requested length lowered to the response's length.
    uint32_t RixSyncReadEx(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                           void* data, uint32_t* bytesRead);
    uint32_t RixSyncWrite(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                          const void* data);
    uint32_t RixSyncReadWrite(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t readLength,
                              void* readData, uint32_t writeLength, const void* writeData);
    uint32_t RixSyncReadWriteEx(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t readLength, void* readData, uint32_t writeLength, const void* writeData,
                                uint32_t* bytesRead);
    uint32_t RixSyncReadDeviceInfo(const LumAddr* target, char name[16], uint32_t* version);
    uint32_t RixSyncWriteControl(const LumAddr* target, uint16_t rixState, uint16_t deviceState, uint32_t length,
                                 const void* data);
    uint32_t RixSyncReadState(const LumAddr* target, uint16_t* rixState, uint16_t* deviceState);
    // Registers a notification; 1873 without sending when the table is full.
    uint32_t RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                          RixNotificationAttrib attrib, RixNotificationFunc callback, uint32_t user,
                                          uint32_t* handle);
    uint32_t RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                          RixNotificationAttrib attrib, IRixNotificationSink* sink, uint32_t user,
                                          uint32_t* handle);
    uint32_t RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                          RixNotificationAttrib attrib, RixNotificationFuncEx callback,
                                          uint64_t user, uint32_t* handle);
    uint32_t RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                          RixNotificationAttrib attrib, IRixNotificationSink* sink, uint64_t user,
                                          uint32_t* handle);
    // Forgets the notification and asks the target to delete it; 1874
    // without sending when it is not in the table.
    uint32_t RixSyncDelDeviceNotification(const LumAddr* target, uint32_t handle);

    // Receive thread: calls the callbacks of the stream's samples.
    void RixDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t length,
                                         const uint8_t* stream) override;

    // Receive thread: complete the waiting request they answer.
    void RixReadDeviceInfoConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, const char* name,
                                       uint32_t version) override;
    void RixWriteControlConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) override;
    void RixReadStateConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint16_t rixState,
                                  uint16_t deviceState) override;
    void RixWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) override;
    void RixReadConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                             const uint8_t* data) override;
    void RixReadWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                  const uint8_t* data) override;
    void RixAddDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                              uint32_t handle) override;
    void RixDelDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) override;

    uint32_t RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override;
    uint32_t RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId, uint16_t commandId,
                              uint32_t length, const uint8_t* data) override;
    uint32_t RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                             const uint8_t* data) override;

    // A received frame: not Rix to the port's own handling, responses to the
    // confirmations, requests to the indications.
    virtual void OnRixFrame(LumHeader* frame);
    virtual void GetFileTime(uint64_t* fileTime);
    virtual uint64_t GetFileTime64();
    // Sends the stamped record to the logger on the own node.
    uint32_t LogOutput(RixLogRecord& record) override;
    // Waits for the response of invokeId and unregisters it, whatever the
    // outcome: 0, 1861 (time-out), 1862 or the wait's error, 20 (lock).
    virtual uint32_t WaitResponse(uint32_t invokeId, OS_USER_EVENT_HANDLE event);

    void OnReceiveFrame(LumHeader* frame) override;

    uint32_t GetResponseTimeout() const { return timeout_; }
    // Requests registered now, and notifications in the table.
    size_t PendingRequests();
    uint32_t NotificationCount();

protected:
    // The end of a wait with the event's wait result: takes the port lock,
    // maps the result and unregisters invokeId. The record is unregistered
    // also when the lock is not taken (then 20).
    uint32_t FinishWait(uint32_t invokeId, uint32_t waitResult);

private:
    struct NotificationEntry;
    struct NotificationTable;
    class PortLock;

    // The common road of every request; send gets the invoke id.
    template <class Send> uint32_t request(RixPendingRecord& record, const LumAddr* target, uint16_t command,
                                           Send&& send);
    uint32_t addNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                             const RixNotificationAttrib& attrib, const RixNotificationCallback& callback,
                             uint32_t* handle);
    // Under mapLock_: the pending record that a response from source with
    // this invoke id and command answers, else null.
    RixPendingRecord* matchResponse(const LumAddr* source, uint32_t invokeId, uint16_t command);
    template <class Fill> void confirm(const LumAddr* source, uint32_t invokeId, uint16_t command, uint32_t result,
                                       Fill&& fill);
    // The address with the local node's alias 127.0.0.1.1.1 replaced by the own net id.
    LumAddr normalised(const LumAddr& address);

    uint32_t timeout_ = RIX_SYNC_TIMEOUT_MS;
    CRixReqMap requests_;
    OS_USER_MUTEX_HANDLE portLock_ = nullptr;
    // Guards the request map, the records while registered and the
    // notification table. Taken after the port lock, held only briefly:
    // never while sending, waiting or calling a callback.
    OsCriticalSection mapLock_;
    NotificationTable* notifications_ = nullptr;
};

} // namespace KwKesto
