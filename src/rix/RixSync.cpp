// The synchronous client: one road for every request (register, send, wait,
// unregister), the confirmations that complete a waiting request, and the
// notification table.
#include "rix/RixSync.h"

#include "platform/OsErrno.h"
#include "rix/RixR3.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace KwKesto {

namespace {

// Net id by which a caller can name its own node; normalised replaces it with the port's real one.
constexpr LumNetId localNode{{127, 0, 0, 1, 1, 1}};
constexpr int32_t noEntry = -1;

// A failure of the platform layer that left no error number must not read as success.
uint32_t lastOsError(uint32_t fallback) {
    const uint32_t error = OsUserGetLastError();
    return error != 0 ? error : fallback;
}

} // namespace

// The port lock for one scope, taken with the client's lock time-out.
class CRixSync::PortLock {
public:
    // A missing mutex and a time-out both leave the lock not held, so each user has to ask Held
    // before going on.
    explicit PortLock(OS_USER_MUTEX_HANDLE mutex)
        : mutex_(mutex), held_(mutex != nullptr && OsUserWaitForMutex(mutex, RIX_SYNC_TIMEOUT_MS) == OS_WAIT_OBJECT_0) {}
    ~PortLock() { Release(); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool Held() const { return held_; }
    // May be called before the scope ends; clearing held_ keeps the destructor from releasing the
    // mutex a second time.
    void Release() {
        if (held_)
            OsUserReleaseMutex(mutex_);
        held_ = false;
    }

private:
    OS_USER_MUTEX_HANDLE mutex_;
    bool held_;
};

// Entries link to each other by index, not by pointer. An entry is either on the free list through
// freeNext or in a bucket through chainNext, and noEntry ends both kinds of list.
struct CRixSync::NotificationEntry {
    int32_t chainNext = noEntry;
    int32_t freeNext = noEntry;
    LumAddr address{};
    uint32_t handle = 0;
    RixNotificationCallback callback;
};

// A fixed block of entries: free entries on a list taken from the head and
// given back at the tail, used ones chained in 19 buckets by address and handle.
struct CRixSync::NotificationTable {
    // Links every entry to the one after it, so the free list starts at entry 0 and ends at the
    // last one, as freeHead and freeTail are initialised.
    NotificationTable() {
        for (int32_t i = 0; i < int32_t(RIX_SYNC_MAX_NOTIFICATIONS); ++i)
            entries[i].freeNext = i + 1 < int32_t(RIX_SYNC_MAX_NOTIFICATIONS) ? i + 1 : noEntry;
        std::fill(std::begin(buckets), std::end(buckets), noEntry);
    }

    // Adds port, handle and the six net id bytes taken as one 32-bit and one 16-bit word. Net id
    // bytes 1, 0, 0, 0, 1, 0 with port 100 and handle 7 give, on a little-endian machine, 100 + 1
    // + 7 + 1 = 109, and 109 % 19 is bucket 14. Overflow of the sum does no harm, since entering
    // and finding compute it alike.
    static uint32_t BucketOf(const LumAddr& address, uint32_t handle) {
        uint32_t w = 0;
        uint16_t v = 0;
        std::memcpy(&w, address.netId.b, sizeof w);
        std::memcpy(&v, address.netId.b + 4, sizeof v);
        return (uint32_t(address.port) + w + handle + v) % RIX_SYNC_NOTIFICATION_BUCKETS;
    }

    // Both parts of the key are compared, because different sources can hand out the same handle.
    // The caller passes a normalised address and holds the map lock, as for Enter and Remove.
    int32_t Find(const LumAddr& address, uint32_t handle) const {
        for (int32_t i = buckets[BucketOf(address, handle)]; i != noEntry; i = entries[i].chainNext)
            if (entries[i].handle == handle && LumAddrEqual(entries[i].address, address))
                return i;
        return noEntry;
    }

    bool Enter(const LumAddr& address, uint32_t handle, const RixNotificationCallback& callback) {
        // A known address and handle only get the new callback; the count stays and no entry is
        // used up.
        if (const int32_t found = Find(address, handle); found != noEntry) {
            entries[found].callback = callback;
            return true;
        }
        if (freeHead == noEntry)
            return false;
        const int32_t taken = freeHead;
        freeHead = entries[taken].freeNext;
        // Taking the last free entry must empty the tail too, or Remove would link a returned
        // entry behind one that is in use.
        if (freeHead == noEntry)
            freeTail = noEntry;
        NotificationEntry& entry = entries[taken];
        entry.freeNext = noEntry;
        entry.chainNext = noEntry;
        entry.address = address;
        entry.handle = handle;
        entry.callback = callback;
        // link points at the index to be changed, either the bucket head or the chainNext of an
        // entry, so an empty bucket needs no case of its own.
        int32_t* link = &buckets[BucketOf(address, handle)];
        while (*link != noEntry)
            link = &entries[*link].chainNext;
        *link = taken;
        ++count;
        return true;
    }

    // Walks with the same kind of link as Enter, so the first entry of a chain is unlinked like
    // any other. Answers false when the pair is not in the table.
    bool Remove(const LumAddr& address, uint32_t handle) {
        int32_t* link = &buckets[BucketOf(address, handle)];
        while (*link != noEntry &&
               (entries[*link].handle != handle || !LumAddrEqual(entries[*link].address, address)))
            link = &entries[*link].chainNext;
        if (*link == noEntry)
            return false;
        const int32_t removed = *link;
        *link = entries[removed].chainNext;
        entries[removed].chainNext = noEntry;
        entries[removed].freeNext = noEntry;
        // With an empty free list the returned entry becomes head and tail at once; otherwise it
        // goes behind the tail and is reused after all entries freed earlier.
        if (freeTail == noEntry)
            freeHead = removed;
        else
            entries[freeTail].freeNext = removed;
        freeTail = removed;
        --count;
        return true;
    }

    NotificationEntry entries[RIX_SYNC_MAX_NOTIFICATIONS];
    int32_t freeHead = 0;
    int32_t freeTail = int32_t(RIX_SYNC_MAX_NOTIFICATIONS) - 1;
    int32_t buckets[RIX_SYNC_NOTIFICATION_BUCKETS];
    // Number of entries in use; addNotification compares it with the table size before it sends a
    // request.
    uint32_t count = 0;
};

CRixSync::CRixSync(uint16_t port, uint32_t openFlag, const char* name)
    : CRixSync(port, openFlag, name, 0) {}

CRixSync::CRixSync(uint16_t port, uint32_t openFlag, const char* name, uint32_t portFlags)
    : CLumR3Port(port, false, name, portFlags | RIX_SYNC_PORT_FLAGS) {
    SetPortName("RixSync");
    OsUserInitializeCriticalSection(&mapLock_);
    // If no mutex can be created the handle is null and PortLock never holds, so requests end with
    // RIXERR_LOCKTIMEOUT.
    portLock_ = OsUserCreateMutex(nullptr, 0, nullptr);
    // Owned by the client and deleted in the destructor, once the port is closed.
    notifications_ = new NotificationTable;
    // Opened only now, so that the receive thread meets a whole client.
    if (openFlag != 0 && openableAfterConstruction())
        OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
}

CRixSync::~CRixSync() {
    // The receive thread ends first: it reaches the table, the lock and the map.
    ClosePort();
    delete notifications_;
    OsUserCloseMutex(portLock_);
    OsUserDeleteCriticalSection(&mapLock_);
}

// A request sent to the local net id is answered under the node's real one. Targets, sources and
// table keys all pass through here, so that the two forms compare equal; the port number is kept.
LumAddr CRixSync::normalised(const LumAddr& address) {
    LumAddr result = address;
    if (LumNetIdEqual(result.netId, localNode))
        result.netId = GetNetId();
    return result;
}

// The common road of the synchronous calls. The caller fills record with the places for its
// outputs, and send issues the request under the given invoke id and answers the send error. The
// record is a local variable of the caller, so it must be out of the map on every return. Where
// both locks are held, the port lock is taken before the map lock.
template <class Send>
uint32_t CRixSync::request(RixPendingRecord& record, const LumAddr* target, uint16_t command, Send&& send) {
    if (target == nullptr)
        return RIXERR_INVALIDPARM;
    // Created before the request goes out, because the response can arrive before the wait begins.
    record.event = OsUserCreateEvent(nullptr, 0, 0, nullptr);
    if (record.event == nullptr)
        return lastOsError(RIXERR_NOMEMORY);
    // Closed on every way out, after the port lock (declared later) is released.
    struct EventCloser {
        OS_USER_EVENT_HANDLE event;
        ~EventCloser() { OsUserCloseEvent(event); }
    } closeEvent{record.event};
    record.command = command;
    record.target = normalised(*target);
    PortLock lock(portLock_);
    if (!lock.Held())
        return RIXERR_LOCKTIMEOUT;
    // From here on the Ex calls report a length to their caller; an earlier return leaves the
    // caller's variable untouched.
    record.started = true;
    uint32_t invokeId = 0;
    {
        // The map needs its own lock besides the port lock, since FinishWait removes an id even
        // when it could not get the port lock.
        OsCriticalSectionLock hold(mapLock_);
        // Registered before sending, as a response is matched only against ids already in the map.
        invokeId = requests_.Add(&record);
    }
    if (invokeId == 0)
        return RIXERR_NOINVOKEID;
    const uint32_t sent = send(invokeId);
    if (sent != RIXERR_NOERROR) {
        {
            // No response is expected after a failed send, and an entry left behind would point to
            // a record that is gone.
            OsCriticalSectionLock hold(mapLock_);
            requests_.Remove(invokeId);
        }
        return sent;
    }
    // confirm takes the same lock to deliver the response, so holding it during the wait would
    // shut the answer out.
    lock.Release();
    // Unregistered when this returns, so nothing reaches the record any more.
    const uint32_t waited = WaitResponse(invokeId, record.event);
    // A failed wait wins over the stored result. A response that slips in between the time-out and
    // the removal may have filled the outputs, yet the call still reports the time-out.
    if (waited != RIXERR_NOERROR)
        record.result = waited;
    return record.result;
}

uint32_t CRixSync::RixSyncRead(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                               void* data) {
    return RixSyncReadEx(target, indexGroup, indexOffset, length, data, nullptr);
}

uint32_t CRixSync::RixSyncReadEx(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                                 void* data, uint32_t* bytesRead) {
    RixPendingRecord record;
    record.data = static_cast<uint8_t*>(data);
    record.length = length; // lowered to what arrives; copied only into a buffer
    const uint32_t result = request(record, target, RixCmdRead, [&](uint32_t invokeId) {
        return RixReadRequest(target, invokeId, indexGroup, indexOffset, length);
    });
    // The length is the smaller of the one asked for and the one received. Without an answer it is
    // still the length asked for, so the result has to be looked at first.
    if (bytesRead != nullptr && record.started)
        *bytesRead = record.length;
    return result;
}

uint32_t CRixSync::RixSyncWrite(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                                const void* data) {
    RixPendingRecord record;
    // A write has no outputs; only the result comes back through the record.
    return request(record, target, RixCmdWrite, [&](uint32_t invokeId) {
        return RixWriteRequest(target, invokeId, indexGroup, indexOffset, length, data);
    });
}

uint32_t CRixSync::RixSyncReadWrite(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                    uint32_t readLength, void* readData, uint32_t writeLength,
                                    const void* writeData) {
    return RixSyncReadWriteEx(target, indexGroup, indexOffset, readLength, readData, writeLength, writeData,
                              nullptr);
}

uint32_t CRixSync::RixSyncReadWriteEx(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                      uint32_t readLength, void* readData, uint32_t writeLength,
                                      const void* writeData, uint32_t* bytesRead) {
    RixPendingRecord record;
    // The buffer and its size travel in the record, because the response is copied on the
    // receiving side, in RixReadWriteConfirmation.
    record.data = static_cast<uint8_t*>(readData);
    record.length = readLength;
    const uint32_t result = request(record, target, RixCmdReadWrite, [&](uint32_t invokeId) {
        return RixReadWriteRequest(target, invokeId, indexGroup, indexOffset, readLength, writeLength, writeData);
    });
    // Same rule as in RixSyncReadEx: no length is reported when the call ended before it held the
    // port lock.
    if (bytesRead != nullptr && record.started)
        *bytesRead = record.length;
    return result;
}

uint32_t CRixSync::RixSyncReadDeviceInfo(const LumAddr* target, char name[16], uint32_t* version) {
    RixPendingRecord record;
    // Either pointer may be null; the confirmation then leaves that output out.
    record.name = name;
    record.version = version;
    return request(record, target, RixCmdReadDeviceInfo,
                   [&](uint32_t invokeId) { return RixReadDeviceInfoRequest(target, invokeId); });
}

uint32_t CRixSync::RixSyncWriteControl(const LumAddr* target, uint16_t rixState, uint16_t deviceState,
                                       uint32_t length, const void* data) {
    RixPendingRecord record;
    return request(record, target, RixCmdWriteControl, [&](uint32_t invokeId) {
        return RixWriteControlRequest(target, invokeId, rixState, deviceState, length, data);
    });
}

uint32_t CRixSync::RixSyncReadState(const LumAddr* target, uint16_t* rixState, uint16_t* deviceState) {
    RixPendingRecord record;
    // Both states are optional and are written only when the device answers without an error.
    record.rixState = rixState;
    record.deviceState = deviceState;
    return request(record, target, RixCmdReadState,
                   [&](uint32_t invokeId) { return RixReadStateRequest(target, invokeId); });
}

uint32_t CRixSync::addNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                   const RixNotificationAttrib& attrib, const RixNotificationCallback& callback,
                                   uint32_t* handle) {
    {
        // Turns the call away before anything is sent when the table is full. This reserves no
        // entry: another call may take the last one meanwhile, and then Enter decides.
        OsCriticalSectionLock hold(mapLock_);
        if (notifications_->count >= RIX_SYNC_MAX_NOTIFICATIONS)
            return RIXERR_NOINVOKEID;
    }
    RixPendingRecord record;
    record.handle = handle;
    // The callback travels in the record, and the confirmation enters it in the table before the
    // caller wakes, so the entry is there when this call returns.
    record.callback = callback;
    return request(record, target, RixCmdAddDeviceNotification, [&](uint32_t invokeId) {
        return RixAddDeviceNotificationRequest(target, invokeId, indexGroup, indexOffset, attrib);
    });
}

uint32_t CRixSync::RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                                RixNotificationAttrib attrib, RixNotificationFunc callback,
                                                uint32_t user, uint32_t* handle) {
    // The braces fill kind, func, funcEx, sink and user. The kind decides which of the three
    // targets is called, and the other two stay null.
    return addNotification(target, indexGroup, indexOffset, attrib, {rixCallbackFunc, callback, nullptr, nullptr, user}, handle);
}

uint32_t CRixSync::RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                                RixNotificationAttrib attrib, IRixNotificationSink* sink,
                                                uint32_t user, uint32_t* handle) {
    // The 32-bit user value is widened to 64 bits here; the sink receives it in that form.
    return addNotification(target, indexGroup, indexOffset, attrib, {rixCallbackObject, nullptr, nullptr, sink, user}, handle);
}

uint32_t CRixSync::RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                                RixNotificationAttrib attrib, RixNotificationFuncEx callback,
                                                uint64_t user, uint32_t* handle) {
    // This form keeps all 64 bits of user up to the callback.
    return addNotification(target, indexGroup, indexOffset, attrib, {rixCallbackFuncEx, nullptr, callback, nullptr, user}, handle);
}

uint32_t CRixSync::RixSyncAddDeviceNotification(const LumAddr* target, uint32_t indexGroup, uint32_t indexOffset,
                                                RixNotificationAttrib attrib, IRixNotificationSink* sink,
                                                uint64_t user, uint32_t* handle) {
    // Differs from the other sink overload in the kind and the width of user; both kinds end in
    // the same OnRixNotification call.
    return addNotification(target, indexGroup, indexOffset, attrib, {rixCallbackObjectEx, nullptr, nullptr, sink, user}, handle);
}

uint32_t CRixSync::RixSyncDelDeviceNotification(const LumAddr* target, uint32_t handle) {
    // Tested here as well as in request, because normalised reads the target first.
    if (target == nullptr)
        return RIXERR_INVALIDPARM;
    {
        OsCriticalSectionLock hold(mapLock_);
        // The entry goes before the request is sent, so later samples find no callback whatever
        // the device answers. A callback already copied out by the indication can still run once.
        // Deleting the same handle again answers RIXERR_NOTIFYUNKNOWN.
        if (!notifications_->Remove(normalised(*target), handle))
            return RIXERR_NOTIFYUNKNOWN;
    }
    RixPendingRecord record;
    return request(record, target, RixCmdDelDeviceNotification,
                   [&](uint32_t invokeId) { return RixDelDeviceNotificationRequest(target, invokeId, handle); });
}

// Waits with no lock held, so that confirmations can get in, and leaves the clean-up to
// FinishWait.
uint32_t CRixSync::WaitResponse(uint32_t invokeId, OS_USER_EVENT_HANDLE event) {
    return FinishWait(invokeId, OsUserWaitForEventEx(event, timeout_, 0));
}

// Turns the wait's outcome into an error code and ends the registration. Taking the locks also
// lets a confirmation that is just filling the record finish first. Outcomes not named below keep
// RIXERR_CLIENTWAIT.
uint32_t CRixSync::FinishWait(uint32_t invokeId, uint32_t waitResult) {
    PortLock lock(portLock_);
    uint32_t code = RIXERR_CLIENTWAIT;
    if (!lock.Held())
        code = RIXERR_LOCKTIMEOUT;
    else if (waitResult == OS_WAIT_OBJECT_0)
        code = RIXERR_NOERROR;
    else if (waitResult == OS_WAIT_TIMEOUT)
        code = RIXERR_CLIENTTIMEOUT;
    else if (waitResult == OS_WAIT_FAILED)
        code = lastOsError(RIXERR_CLIENTWAIT);
    // Also without the port lock: a late response must not reach a finished call.
    OsCriticalSectionLock hold(mapLock_);
    // Erasing an id that is not in the map does nothing, so this holds for each outcome.
    requests_.Remove(invokeId);
    return code;
}

// Needs the map lock, since the record may vanish once it is released. A response counts only if
// its id is pending and not yet answered, and its command and source are those of the request;
// otherwise the caller goes on waiting.
RixPendingRecord* CRixSync::matchResponse(const LumAddr* source, uint32_t invokeId, uint16_t command) {
    RixPendingRecord* record = requests_.Find(invokeId);
    if (record == nullptr || record->answered || record->command != command || source == nullptr)
        return nullptr;
    if (!LumAddrEqual(normalised(*source), record->target))
        return nullptr;
    return record;
}

// Every confirmation: the port lock (else the response is dropped and the
// caller times out), then under the map lock the record it answers, its
// result, its outputs (fill) and the signal.
template <class Fill>
void CRixSync::confirm(const LumAddr* source, uint32_t invokeId, uint16_t command, uint32_t result, Fill&& fill) {
    PortLock lock(portLock_);
    if (!lock.Held())
        return;
    OsCriticalSectionLock hold(mapLock_);
    RixPendingRecord* record = matchResponse(source, invokeId, command);
    if (record == nullptr)
        return;
    // Set before fill, which may replace it: the add confirmation does so when the table is full.
    record->result = result;
    // Runs with both locks held, so a fill only copies values and touches the table, and must not
    // start a request.
    fill(*record);
    record->answered = true;
    // Signalled last and still under the map lock: the woken caller cannot get through FinishWait,
    // and so cannot close the event or drop the record, until this scope ends.
    OsUserSetEvent(record->event);
}

void CRixSync::RixReadDeviceInfoConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                             const char* name, uint32_t version) {
    confirm(source, invokeId, RixCmdReadDeviceInfo, result, [&](RixPendingRecord& record) {
        if (result != RIXERR_NOERROR)
            return;
        // Copies the whole 16-byte field and adds no NUL, so a name that fills the field arrives
        // without a terminator.
        if (name != nullptr && record.name != nullptr)
            std::memcpy(record.name, name, 16);
        if (record.version != nullptr)
            *record.version = version;
    });
}

void CRixSync::RixReadStateConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                        uint16_t rixState, uint16_t deviceState) {
    // With an error result the caller's variables keep their old values.
    confirm(source, invokeId, RixCmdReadState, result, [&](RixPendingRecord& record) {
        if (result != RIXERR_NOERROR)
            return;
        if (record.rixState != nullptr)
            *record.rixState = rixState;
        if (record.deviceState != nullptr)
            *record.deviceState = deviceState;
    });
}

// Read and ReadWrite: at most the bytes received and never beyond the caller's buffer.
void CRixSync::RixReadConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                   const uint8_t* data) {
    confirm(source, invokeId, RixCmdRead, result, [&](RixPendingRecord& record) {
        // Asked for 100 bytes and given 40, the length becomes 40; asked for 4 and given 40, it
        // stays 4. It is lowered for an error result too, though nothing is copied then.
        record.length = std::min(record.length, length);
        if (result == RIXERR_NOERROR && data != nullptr && record.data != nullptr && record.length != 0)
            std::memcpy(record.data, data, record.length);
    });
}

void CRixSync::RixReadWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result, uint32_t length,
                                        const uint8_t* data) {
    confirm(source, invokeId, RixCmdReadWrite, result, [&](RixPendingRecord& record) {
        record.length = std::min(record.length, length);
        // Unlike the Read confirmation this does not look at the result, so data that comes with
        // an error also reaches the buffer.
        if (data != nullptr && record.data != nullptr && record.length != 0)
            std::memcpy(record.data, data, record.length);
    });
}

void CRixSync::RixWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) {
    // Nothing to copy: the empty fill leaves only the result and the signal.
    confirm(source, invokeId, RixCmdWrite, result, [](RixPendingRecord&) {});
}

void CRixSync::RixWriteControlConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) {
    confirm(source, invokeId, RixCmdWriteControl, result, [](RixPendingRecord&) {});
}

void CRixSync::RixDelDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) {
    // The table is not touched here, as RixSyncDelDeviceNotification removed the entry before
    // sending.
    confirm(source, invokeId, RixCmdDelDeviceNotification, result, [](RixPendingRecord&) {});
}

void CRixSync::RixAddDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                                    uint32_t handle) {
    confirm(source, invokeId, RixCmdAddDeviceNotification, result, [&](RixPendingRecord& record) {
        if (result != RIXERR_NOERROR)
            return;
        if (record.handle != nullptr)
            *record.handle = handle;
        // source is not null here, because matchResponse has turned a null one away. The key is
        // normalised just as the indication and the delete call do it. A full table changes the
        // result that confirm stored before calling fill.
        if (!notifications_->Enter(normalised(*source), handle, record.callback))
            record.result = RIXERR_NOINVOKEID;
    });
}

// Handles each sample of the stream by itself and takes the map lock only for the lookup, never
// the port lock. A return inside the lambda skips one sample, not the rest of the stream.
void CRixSync::RixDeviceNotificationIndication(const LumAddr* source, uint32_t, uint32_t length,
                                               const uint8_t* stream) {
    if (source == nullptr)
        return;
    const LumAddr from = normalised(*source);
    RixNotificationStreamWalk(stream, length, [&](const RixNotificationSample& sample) {
        RixNotificationCallback callback;
        {
            OsCriticalSectionLock hold(mapLock_);
            const int32_t found = notifications_->Find(from, sample.handle);
            if (found == noEntry)
                return;
            // Copied under the lock, because the entry may be removed or reused as soon as the
            // lock is released.
            callback = notifications_->entries[found].callback;
        }
        // An unknown kind is dropped before a buffer is allocated for it.
        if (callback.kind > rixCallbackObjectEx)
            return;
        // The callback expects header and data in one piece, so a sample of 4 bytes needs the
        // header size plus 4. When memory runs out the sample is lost, but no exception is raised.
        uint8_t* buffer = new (std::nothrow) uint8_t[sizeof(RixNotificationHeader) + sample.size];
        if (buffer == nullptr)
            return;
        RixNotificationHeader head{sample.handle, sample.timeStamp, sample.size};
        std::memcpy(buffer, &head, sizeof head);
        // The data starts directly behind the header, where a callback finds it by the header's
        // size.
        if (sample.size != 0)
            std::memcpy(buffer + sizeof head, sample.data, sample.size);
        const auto* header = reinterpret_cast<const RixNotificationHeader*>(buffer);
        // Called outside the lock: a callback may use this client.
        switch (callback.kind) {
        case rixCallbackFunc:
        case rixCallbackFuncAlt:
            // The callback gets the source as received, not the normalised address. Narrowing user
            // loses nothing for rixCallbackFunc, whose value came in as 32 bits.
            if (callback.func != nullptr)
                callback.func(source, header, uint32_t(callback.user));
            break;
        case rixCallbackObject:
        case rixCallbackObjectEx:
            // Both sink kinds share this call, since the sink takes the 64-bit user value in
            // either case.
            if (callback.sink != nullptr)
                callback.sink->OnRixNotification(source, header, callback.user);
            break;
        case rixCallbackFuncEx:
            if (callback.funcEx != nullptr)
                callback.funcEx(source, header, callback.user);
            break;
        }
        // The header and data live only during the call, so a callback that needs them later has
        // to copy them.
        delete[] buffer;
    });
}

uint32_t CRixSync::RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                  const uint8_t* data) {
    // The lambdas given to request get here through the Rix request methods, while the port lock
    // is held.
    return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
}

uint32_t CRixSync::RixSendRequestEx(const LumAddr* source, const LumAddr* target, uint32_t invokeId,
                                    uint16_t commandId, uint32_t length, const uint8_t* data) {
    return RixSendThroughPort(*this, source, target, invokeId, commandId, RIX_FLAGS_REQUEST, length, data);
}

uint32_t CRixSync::RixSendResponse(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                                   const uint8_t* data) {
    return RixSendThroughPort(*this, nullptr, target, invokeId, commandId, RIX_FLAGS_RESPONSE, length, data);
}

void CRixSync::OnReceiveFrame(LumHeader* frame) { OnRixFrame(frame); }

// Uses the routing shared with CRixR3, which brings responses to the confirmations above.
void CRixSync::OnRixFrame(LumHeader* frame) { RixRouteReceivedFrame(*this, *this, frame); }

void CRixSync::GetFileTime(uint64_t* fileTime) {
    // A null pointer is accepted and ignored here.
    if (fileTime != nullptr)
        *fileTime = GetFileTime64();
}

uint64_t CRixSync::GetFileTime64() { return RixFileTimeNow(); }

uint32_t CRixSync::LogOutput(RixLogRecord& record) {
    StampRecord(record, GetFileTime64());
    return RixSendLogRecord(*this, *this, record);
}

size_t CRixSync::PendingRequests() {
    // The map is changed by callers and by the receive thread, so even the count is read under its
    // lock.
    OsCriticalSectionLock hold(mapLock_);
    return requests_.Count();
}

uint32_t CRixSync::NotificationCount() {
    // The count changes in Enter and Remove, which run under this same lock.
    OsCriticalSectionLock hold(mapLock_);
    return notifications_->count;
}

} // namespace KwKesto
