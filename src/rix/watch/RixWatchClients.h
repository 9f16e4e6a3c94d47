// Device notifications of the watch server: one client per requesting Lum
// address with its notification entries and one send buffer in which samples
// are collected into DeviceNotification streams, and the lists of clients.
// Adding, deleting and checking come from one thread at a time; the locks
// only guard storage while it is replaced.
#pragma once

#include "platform/OsSync.h"
#include "rix/IrqMem.h"
#include "rix/RixArray.h"
#include "rix/RixCommands.h"
#include "rix/RixPtrArray.h"
#include "rix/lum/LumFrame.h"

#include <cstdint>
#include <memory>

namespace KwKesto {

class CRixWatchServerR3;

inline constexpr uint32_t RIX_WATCH_FREE_HANDLE = 0xFFFFFFFF;
inline constexpr uint32_t RIX_WATCH_FREE_BIT = 0x80000000;
// Bytes of a send buffer beyond its sample capacity B: stamp count, stamp
// header, sample header and one spare byte.
inline constexpr uint32_t RIX_WATCH_BUFFER_EXTRA = 25;
inline constexpr uint32_t RIX_WATCH_STREAM_HEAD = 4;
inline constexpr uint32_t RIX_WATCH_STAMP_HEAD = 12;
inline constexpr uint32_t RIX_WATCH_SAMPLE_HEAD = 8;
// Largest watched length a notification may ask for (bytes).
inline constexpr uint32_t RIX_WATCH_MAX_LENGTH = 1u << 20;
// The back-off gives up on a client when a delay factor passes this.
inline constexpr uint32_t RIX_WATCH_MAX_DELAY_FACTOR = 1000;
// The router's answer for a stream it could not deliver for now.
inline constexpr uint32_t RIX_ROUTER_TARGET_BUSY = 1282;

// Transmission modes the server samples.
inline constexpr uint32_t RIX_WATCH_CYCLIC = 3;
inline constexpr uint32_t RIX_WATCH_ONCHANGE = 4;
inline constexpr uint32_t RIX_WATCH_EVERYCYCLE = 5;
inline constexpr uint32_t RIX_WATCH_LISTONCHANGE = 6;

// Results of an entry's check.
inline constexpr uint32_t RIX_WATCH_SAMPLED = 0x1;    // a sample of the returned length is in the destination
inline constexpr uint32_t RIX_WATCH_FLUSH = 0x2;      // the maximum delay passed: send the buffer
inline constexpr uint32_t RIX_WATCH_UNREADABLE = 0x3; // the value cannot be read (length 0)
// Result bit of CheckAndSend: an entry was removed.
inline constexpr uint32_t RIX_WATCH_REMOVED = 0x10;

// One notification.
class CRixWatchEntry : public CIrqMem {
public:
    CRixWatchEntry() = default; // a free entry
    virtual ~CRixWatchEntry() = default;
    CRixWatchEntry(CRixWatchEntry&&) noexcept = default;
    CRixWatchEntry& operator=(CRixWatchEntry&&) noexcept = default;

    virtual void Init(CRixWatchServerR3* server, uint32_t handle, uint32_t indexGroup, uint32_t indexOffset,
                      const RixNotificationAttrib& attrib, uint32_t elementCount, uint32_t elementSize);
    // length: in the room at destination, out the sample's length.
    virtual uint32_t Check(uint64_t now, uint32_t* length, uint8_t* destination);
    // Pass k of K: array element notifications sample one element per pass.
    virtual uint32_t CheckElement(uint64_t now, uint32_t* length, uint8_t* destination, uint32_t pass,
                                  uint32_t passes);
    virtual bool IsFree() const { return (handle_ & RIX_WATCH_FREE_BIT) != 0; }
    virtual void SetHandle(uint32_t handle) { handle_ = handle; }
    virtual void Free();
    virtual uint32_t GetHandle() const { return handle_; }
    virtual uint32_t GetLength() const { return length_; }
    virtual uint32_t AddDelayFactor(uint32_t add) { return delayFactor_ += add; }
    virtual uint64_t GetLastSampleTime() const { return lastSampleTime_; }
    virtual void SetLastSampleTime(uint64_t time) { lastSampleTime_ = time; }
    virtual uint64_t GetLastFlushTime() const { return lastFlushTime_; }
    virtual void SetLastFlushTime(uint64_t time) { lastFlushTime_ = time; }
    virtual uint32_t GetMaxDelay() const { return maxDelay_; }
    virtual uint32_t GetElementCount() const { return elementCount_; }
    virtual uint32_t CheckCyclic(uint64_t now, uint32_t* length, uint8_t* destination);
    virtual uint32_t CheckEveryCycle(uint64_t now, uint32_t* length, uint8_t* destination);
    virtual uint32_t CheckOnChange(uint64_t now, uint32_t* length, uint8_t* destination);

    uint32_t GetTransMode() const { return transMode_; }
    uint32_t GetDelayFactor() const { return delayFactor_; }

private:
    bool flushDue(uint64_t now) const;
    // The common start of a check: the result so far (flush when the delay
    // passed), false when the check ends here (too early, or not ready).
    bool startCheck(uint64_t now, uint32_t* length, bool ready, uint32_t* result);
    // Takes the sample into destination.
    uint32_t sample(uint64_t now, uint32_t* length, uint8_t* destination, uint32_t result);
    // Reads *length bytes of the value into destination, which has room
    // bytes; false (length 0) when it cannot be read.
    bool read(uint32_t* length, uint32_t room, uint8_t* destination);
    void resolveElementData();

    uint32_t handle_ = RIX_WATCH_FREE_HANDLE;
    uint32_t transMode_ = 0;
    uint32_t length_ = 0;
    uint32_t cycle_ = 0;
    uint32_t delayFactor_ = 0;
    uint64_t lastSampleTime_ = 0;
    uint32_t maxDelay_ = 0;
    uint64_t lastFlushTime_ = 0;
    uint32_t indexGroup_ = 0;
    uint32_t indexOffset_ = 0;
    std::unique_ptr<uint8_t[]> compare_; // mode 4 and 6: the last value sent
    uint32_t compareLength_ = 0;
    uint8_t changed_ = 0;
    CRixWatchServerR3* server_ = nullptr;
    uint32_t elementCount_ = 0;
    uint32_t elementSize_ = 0;
    int32_t bitNumber_ = -1;
    uint8_t* elementData_ = nullptr; // the watched array, as the server resolved it
    uint64_t elementBytes_ = 0;      // bytes behind elementData_
    bool resolved_ = false;          // elementData_ resolved in this check of the client
};

// The entries of a client, stored by value; new places are free entries.
class CRixWatchArray : public CRixArray<CRixWatchEntry, CRixWatchEntry&>, public CIrqMem {};

// One requester with its notifications and send buffer.
class CRixWatchClient : public CIrqMem {
public:
    CRixWatchClient(CRixWatchServerR3* server, const LumAddr& address);
    virtual ~CRixWatchClient();
    CRixWatchClient(const CRixWatchClient&) = delete;
    CRixWatchClient& operator=(const CRixWatchClient&) = delete;

    // The zero-filled send buffer for capacity samples bytes; false without memory.
    bool CreateSendBuffer(uint32_t capacity);
    // The index of the new entry, or -1 when the entries cannot grow.
    virtual int32_t AddEntry(uint32_t handle, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t elementCount, const RixNotificationAttrib& attrib, uint32_t elementSize);
    // Checks every entry and sends what is due; RIX_WATCH_* result bits.
    virtual uint32_t CheckAndSend(uint64_t now);

    // Larger capacity keeping the collected samples; false without memory.
    bool GrowSendBuffer(uint32_t capacity);
    // 4: removed and the client is empty; 0: removed, entries remain; 8: not there.
    uint32_t RemoveEntryByHandle(uint32_t handle);
    int32_t FindEntryByHandle(uint32_t handle);
    // False when the first flush entry's delay factor passes the limit.
    bool RaiseFlushDelay();

    const LumAddr& GetAddress() const { return address_; }
    uint32_t GetCapacity() const { return capacity_; }
    int32_t GetEntryCount() const { return entries_.GetSize(); }
    int32_t GetFirstFlushEntry() const { return firstFlushEntry_; }
    CRixWatchEntry& GetEntry(int32_t index) { return entries_[index]; }

private:
    struct Pass;
    // Removes entry index; the first flush entry index follows the entries.
    void removeEntryAt(int32_t index);
    void openStamp(Pass& p, uint64_t time);
    // Sends the buffer (with the open stamp when it has samples) and restarts it.
    void sendAndRestart(Pass& p);
    void checkEntries(Pass& p, uint32_t pass);
    void closeStamp(Pass& p);

    LumAddr address_;
    CRixWatchArray entries_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;      // B: the send buffer holds B + 25 bytes
    uint64_t writePosition_ = 0; // where the next stamp starts
    CRixWatchServerR3* server_;
    int32_t firstFlushEntry_ = -1;
    OsCriticalSection lock_;
};

// One list of clients; deleting the list deletes its clients.
class CRixWatchClients : public CRixTypedPtrArray<CRixPtrArray, CRixWatchClient*> {
public:
    CRixWatchClients() = default;
    ~CRixWatchClients();

    // Index of the client of that address, or -1.
    int32_t FindClient(const LumAddr& address) const;
    // Deletes the client at index and removes it from the list.
    void DeleteAt(int32_t index);
};

} // namespace KwKesto
