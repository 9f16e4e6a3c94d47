// Notification entries, their array, clients with their send buffers and the
// client lists. A client collects stamps of samples in its buffer (the body
// of a DeviceNotification stream) and sends it when it is full or when an
// entry's maximum delay has passed.
#include "rix/watch/RixWatchClients.h"

#include "rix/watch/RixWatchServer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

namespace KwKesto {

// Entries.

void CRixWatchEntry::Init(CRixWatchServerR3* server, uint32_t handle, uint32_t indexGroup, uint32_t indexOffset,
                          const RixNotificationAttrib& attrib, uint32_t elementCount, uint32_t elementSize) {
    handle_ = handle;
    indexGroup_ = indexGroup;
    indexOffset_ = indexOffset;
    server_ = server;
    elementCount_ = elementCount;
    elementSize_ = elementSize;
    bitNumber_ = -1;
    elementData_ = nullptr;
    elementBytes_ = 0;
    length_ = 0;
    delayFactor_ = 1;
    changed_ = 0;
    maxDelay_ = attrib.maxDelay;
    transMode_ = attrib.transMode;
    compare_.reset();
    compareLength_ = 0;
    if (transMode_ == RIX_WATCH_EVERYCYCLE || transMode_ == RIX_WATCH_LISTONCHANGE) {
        cycle_ = 0;
    } else {
        const uint32_t serverCycle = server->GetServerCycle();
        // Half a server cycle is taken off so that a check arriving slightly early still samples:
        // with cycleTime 100000 and a server cycle of 10000 the entry is due after 95000. A cycle
        // time no longer than the server's gives 0, which leaves no wait between checks.
        cycle_ = attrib.cycleTime > serverCycle ? attrib.cycleTime - serverCycle / 2 : 0;
    }
    uint64_t now = 0;
    server->GetFileTime(&now);
    lastSampleTime_ = now;
    lastFlushTime_ = now;

    if (transMode_ == RIX_WATCH_ONCHANGE || transMode_ == RIX_WATCH_LISTONCHANGE) {
        // One byte at least: the version group answers one byte whatever is asked.
        const uint32_t room = std::max<uint32_t>(attrib.length, 1);
        compare_.reset(new (std::nothrow) uint8_t[room]());
        if (!compare_)
            return;
        compareLength_ = room;
        uint32_t length = attrib.length;
        if (read(&length, room, compare_.get())) {
            for (uint32_t i = 0; i < room; ++i)
                compare_[i] = uint8_t(~compare_[i]); // the first check sees a change
            // The flush time is set back by one delay and changed_ is set, so the first check
            // finds a flush due and does not suppress it.
            lastFlushTime_ = now - maxDelay_;
            changed_ = 1;
            length_ = length;
        } else {
            length_ = attrib.length; // the first check ends it as unreadable
        }
    } else if (attrib.length == 0) {
        // A length of 0 is probed with one byte of room: a group that answers a byte anyway gets
        // length 1, others stay at 0 and checkEntries passes over them.
        uint8_t scratch = 0;
        uint32_t length = 0;
        read(&length, 1, &scratch);
        length_ = length;
    } else {
        length_ = attrib.length;
    }
}

void CRixWatchEntry::Free() {
    handle_ = RIX_WATCH_FREE_HANDLE;
    compare_.reset();
    compareLength_ = 0;
}

// *length goes in as the bytes wanted and comes out as the bytes valid in destination. The server
// may report more than there is room for, so the answer is cut to room. A failure sets 0, which
// during a client's check makes checkEntries remove the entry.
bool CRixWatchEntry::read(uint32_t* length, uint32_t room, uint8_t* destination) {
    uint32_t got = *length;
    if (server_->ReadForWatch(indexGroup_, indexOffset_, &got, destination) != 0) {
        *length = 0;
        return false;
    }
    *length = std::min(got, room);
    return true;
}

// Time differences are taken modulo 2^64 and read as signed, so that a clock
// stepping back counts as "not yet".
bool CRixWatchEntry::flushDue(uint64_t now) const {
    return int64_t(now - lastFlushTime_) >= int64_t(uint64_t(delayFactor_) * maxDelay_);
}

uint32_t CRixWatchEntry::Check(uint64_t now, uint32_t* length, uint8_t* destination) {
    if (IsFree())
        return 0;
    switch (transMode_) {
    case RIX_WATCH_CYCLIC:
        return CheckCyclic(now, length, destination);
    case RIX_WATCH_ONCHANGE:
    case RIX_WATCH_LISTONCHANGE:
        return CheckOnChange(now, length, destination);
    case RIX_WATCH_EVERYCYCLE:
        return CheckEveryCycle(now, length, destination);
    default:
        return 0;
    }
}

// Start shared by the checks: true means a sample may be taken, false that *result is already the
// answer. A due flush restarts the delay here, even when the cycle time then holds the sample
// back.
bool CRixWatchEntry::startCheck(uint64_t now, uint32_t* length, bool ready, uint32_t* result) {
    *result = 0;
    if (int64_t(now - lastSampleTime_) < 0)
        return false;
    if (!ready) {
        *length = 0;
        *result = RIX_WATCH_UNREADABLE;
        return false;
    }
    if (flushDue(now)) {
        lastFlushTime_ = now;
        *result = RIX_WATCH_FLUSH;
    }
    return true;
}

uint32_t CRixWatchEntry::sample(uint64_t now, uint32_t* length, uint8_t* destination, uint32_t result) {
    lastSampleTime_ = now;
    if (!read(length, *length, destination))
        return RIX_WATCH_UNREADABLE;
    return *length != 0 ? result | RIX_WATCH_SAMPLED : result;
}

uint32_t CRixWatchEntry::CheckCyclic(uint64_t now, uint32_t* length, uint8_t* destination) {
    const int64_t since = int64_t(now - lastSampleTime_);
    uint32_t result;
    if (!startCheck(now, length, destination != nullptr, &result) || since < int64_t(cycle_))
        return result;
    return sample(now, length, destination, result);
}

uint32_t CRixWatchEntry::CheckEveryCycle(uint64_t now, uint32_t* length, uint8_t* destination) {
    uint32_t result;
    if (!startCheck(now, length, destination != nullptr, &result))
        return result;
    return sample(now, length, destination, result);
}

// The value is read straight into the send buffer; if it equals the last one sampled, no SAMPLED
// flag is set and the client reuses the space. changed_ ties flushes to changes: with a delay of
// 100 and the last flush at 0, a quiet check at 100 restarts the delay, a change sampled at 130
// waits in the buffer, and the check at 200 asks for the flush.
uint32_t CRixWatchEntry::CheckOnChange(uint64_t now, uint32_t* length, uint8_t* destination) {
    const int64_t since = int64_t(now - lastSampleTime_);
    uint32_t result;
    if (!startCheck(now, length, destination != nullptr && compare_, &result))
        return result;
    // The delay passing sends the buffer only when something changed since.
    if (result == RIX_WATCH_FLUSH) {
        if (changed_ != 0)
            changed_ = 0;
        else
            result = 0;
    }
    if (since < int64_t(cycle_))
        return result;
    lastSampleTime_ = now;
    if (!read(length, *length, destination))
        return RIX_WATCH_UNREADABLE;
    const uint32_t compared = std::min(*length, compareLength_);
    if (std::memcmp(destination, compare_.get(), compared) != 0) {
        std::memcpy(compare_.get(), destination, compared);
        result |= RIX_WATCH_SAMPLED;
        changed_ = 1;
    }
    return result;
}

// Finds where the entry's array lies in memory. The fields are cleared first, so each early return
// leaves elementData_ null and CheckElement takes no sample.
void CRixWatchEntry::resolveElementData() {
    elementData_ = nullptr;
    elementBytes_ = 0;
    bitNumber_ = -1;
    if ((indexOffset_ & RIX_DYN_HANDLE_BIT) == 0)
        return;
    const CRixWatchServerR3::HandleTarget target = server_->ResolveHandle(indexOffset_);
    if (target.fault != CRixWatchServerR3::HandleFault::none)
        return;
    const RixDynSymbol* symbol = target.dyn;
    // Elements reached through pointers lie each behind a pointer of its own:
    // the bytes at the symbol are the pointers, not the elements.
    if (symbol->chain != nullptr)
        return;
    const bool bits = symbol->dataType != nullptr && (RixTypeEntry::Flags(symbol->dataType) & RIX_TYPEFLAG_BIT);
    // For a bit type the product counts bits: 10 elements of length 1 need (10 + 7) / 8 = 2 bytes.
    // Otherwise it counts bytes: 10 of length 4 need 40. In 64 bits it cannot wrap before the test
    // against UINT32_MAX.
    const uint64_t wanted = uint64_t(elementCount_) * length_;
    const uint64_t bytes = bits ? (wanted + 7) / 8 : wanted;
    if (bytes == 0 || bytes > UINT32_MAX)
        return;
    // The symbol's cached address says nothing of the bytes behind it: the
    // server is asked for the whole array.
    uint32_t length = uint32_t(bytes);
    uint8_t* address = static_cast<uint8_t*>(server_->GetDataAddress(symbol->indexGroup, symbol->indexOffset, &length));
    if (address == nullptr || length != bytes)
        return;
    elementData_ = address;
    elementBytes_ = bytes;
    if (bits)
        bitNumber_ = int32_t(symbol->indexOffset % 8);
}

// Spreads the array's elements over the passes of one client check. An element is due where pass *
// elementCount_ divides evenly by passes: with 4 elements and 12 passes, passes 0, 3, 6 and 9 give
// elements 0, 1, 2 and 3. Entries without elements go through Check.
uint32_t CRixWatchEntry::CheckElement(uint64_t now, uint32_t* length, uint8_t* destination, uint32_t pass,
                                      uint32_t passes) {
    if (elementCount_ == 0)
        return Check(now, length, destination);
    if (pass == 0)
        resolved_ = false;
    if (IsFree() || (transMode_ != RIX_WATCH_CYCLIC && transMode_ != RIX_WATCH_EVERYCYCLE) ||
        indexGroup_ != RIXIGRP_SYM_VALBYHND)
        return 0;
    const int64_t since = int64_t(now - lastSampleTime_);
    uint32_t result;
    if (!startCheck(now, length, destination != nullptr, &result))
        return result;
    // The elements share one cycle, so the wait between two of them is a fraction of it: 95000
    // with 10 elements gives 9500.
    const uint32_t cycle = elementCount_ != 1 ? cycle_ / elementCount_ : cycle_;
    if (since < int64_t(cycle))
        return result;
    lastSampleTime_ = now;
    if (!resolved_) {
        // Once per check of the client, so that no address outlives a new table.
        resolveElementData();
        resolved_ = true;
    }
    if (passes == 0 || elementData_ == nullptr || uint64_t(pass) * elementCount_ % passes != 0)
        return result;
    const uint64_t index = uint64_t(pass) * elementCount_ / passes;
    if (bitNumber_ >= 0) {
        // Start bit 6 and index 3 give bit 9, which is bit 1 of byte 1; it is stored as a whole
        // byte of 0 or 1.
        const uint64_t bit = uint64_t(bitNumber_) + index;
        if (bit / 8 >= elementBytes_ || *length == 0)
            return result;
        destination[0] = uint8_t((elementData_[bit / 8] >> (bit % 8)) & 1);
        *length = 1;
        return result | RIX_WATCH_SAMPLED;
    }
    const uint64_t at = index * elementSize_;
    if (at + *length > elementBytes_)
        return result;
    // This copy reads the data directly instead of through ReadForWatch, so it takes the data lock
    // itself, just for the memcpy.
    server_->LockData();
    std::memcpy(destination, elementData_ + at, *length);
    server_->UnlockData();
    return result | RIX_WATCH_SAMPLED;
}

// Clients.

struct CRixWatchClient::Pass {
    uint64_t time = 0;      // of the open stamp
    uint64_t stampAt = 0;   // the open stamp's header
    uint64_t at = 0;        // where the next sample goes
    uint32_t samples = 0;   // in the open stamp
    uint32_t flags = 0;
    uint32_t invokeId = 0;  // of the next stream sent in this call
    uint64_t passes = 1;    // least common multiple of the element counts
    uint32_t last = 0;      // result of the last entry checked
    bool added = false;
    bool removed = false;
};

CRixWatchClient::CRixWatchClient(CRixWatchServerR3* server, const LumAddr& address)
    : address_(address), server_(server) {
    OsUserInitializeCriticalSection(&lock_);
}

CRixWatchClient::~CRixWatchClient() { OsUserDeleteCriticalSection(&lock_); }

bool CRixWatchClient::CreateSendBuffer(uint32_t capacity) {
    buffer_.reset(new (std::nothrow) uint8_t[uint64_t(capacity) + RIX_WATCH_BUFFER_EXTRA]());
    if (!buffer_)
        return false;
    capacity_ = capacity;
    writePosition_ = RIX_WATCH_STREAM_HEAD;
    return true;
}

bool CRixWatchClient::GrowSendBuffer(uint32_t capacity) {
    if (capacity <= capacity_)
        return true;
    // The new memory is filled before the lock is taken and the old is released after it, so the
    // lock covers just the swap. A failed allocation leaves the old buffer in use.
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[uint64_t(capacity) + RIX_WATCH_BUFFER_EXTRA]());
    if (!grown)
        return false;
    if (buffer_)
        std::memcpy(grown.get(), buffer_.get(), uint64_t(capacity_) + RIX_WATCH_BUFFER_EXTRA);
    else
        writePosition_ = RIX_WATCH_STREAM_HEAD;
    {
        OsCriticalSectionLock hold(lock_);
        buffer_.swap(grown); // the write position is an offset: it stays at its place
        capacity_ = capacity;
    }
    return true;
}

int32_t CRixWatchClient::AddEntry(uint32_t handle, uint32_t, uint32_t indexGroup, uint32_t indexOffset,
                                  uint32_t elementCount, const RixNotificationAttrib& attrib, uint32_t elementSize) {
    const int32_t index = entries_.GetSize();
    if (index == INT32_MAX || !entries_.SetSize(index + 1))
        return -1;
    CRixWatchEntry& entry = entries_[index];
    entry.Init(server_, handle, indexGroup, indexOffset, attrib, elementCount, elementSize);
    if (attrib.transMode == RIX_WATCH_CYCLIC || attrib.transMode == RIX_WATCH_EVERYCYCLE) {
        // Cyclic entries with equal delays flush together.
        for (int32_t i = 0; i <= index; ++i) {
            CRixWatchEntry& other = entries_[i];
            if (!other.IsFree() && other.GetMaxDelay() == attrib.maxDelay) {
                entry.SetLastFlushTime(other.GetLastFlushTime());
                entry.SetLastSampleTime(other.GetLastSampleTime());
                break;
            }
        }
    }
    return index;
}

int32_t CRixWatchClient::FindEntryByHandle(uint32_t handle) {
    for (int32_t i = 0; i < entries_.GetSize(); ++i)
        if (entries_[i].GetHandle() == handle)
            return i;
    return -1;
}

// Answers 8 for an unknown handle, 4 when the last entry went and 0 when others remain.
uint32_t CRixWatchClient::RemoveEntryByHandle(uint32_t handle) {
    const int32_t index = FindEntryByHandle(handle);
    if (index < 0)
        return 8;
    removeEntryAt(index);
    return entries_.GetSize() == 0 ? 4 : 0;
}

void CRixWatchClient::removeEntryAt(int32_t index) {
    entries_.RemoveAt(index);
    // The first flush entry stays the same entry.
    if (firstFlushEntry_ == index)
        firstFlushEntry_ = -1;
    else if (firstFlushEntry_ > index)
        --firstFlushEntry_;
}

// Stretches the delay of the entry that first asked for a flush in the latest CheckAndSend, so its
// later flushes come less often. False means the factor has gone past the maximum; with no such
// entry there is nothing to raise and the answer is true.
bool CRixWatchClient::RaiseFlushDelay() {
    if (firstFlushEntry_ < 0 || firstFlushEntry_ >= entries_.GetSize())
        return true;
    return entries_[firstFlushEntry_].AddDelayFactor(1) <= RIX_WATCH_MAX_DELAY_FACTOR;
}

// Writes a stamp header at writePosition_: the time, then a sample count of 0. The write position
// stays there until closeStamp keeps the stamp, so one without samples is simply overwritten by
// the next.
void CRixWatchClient::openStamp(Pass& p, uint64_t time) {
    const uint64_t total = uint64_t(capacity_) + RIX_WATCH_BUFFER_EXTRA;
    p.time = time;
    p.stampAt = writePosition_;
    p.at = p.stampAt + RIX_WATCH_STAMP_HEAD;
    p.samples = 0;
    if (total - writePosition_ < RIX_WATCH_STAMP_HEAD) {
        sendAndRestart(p); // no room for a stamp header: cannot follow a closed stamp
        return;
    }
    uint8_t* stamp = buffer_.get() + p.stampAt;
    std::memcpy(stamp, &time, sizeof time);
    RixPut32(stamp + 8, 0);
}

// Sends what is collected, then opens a stamp of the same time at the buffer's start, so one
// check's samples may be split over several streams. An open stamp with samples goes along: 2
// closed and 1 open are sent as 3. With no stamps nothing is sent.
void CRixWatchClient::sendAndRestart(Pass& p) {
    uint8_t* buffer = buffer_.get();
    uint32_t stamps = RixGet32(buffer);
    uint64_t length = p.stampAt; // without the open stamp while it is empty
    if (p.samples != 0) {
        RixPut32(buffer, ++stamps);
        length = p.at;
    }
    if (stamps != 0)
        server_->RixDeviceNotificationRequest(&address_, p.invokeId++, uint32_t(length), buffer);
    RixPut32(buffer, 0);
    writePosition_ = RIX_WATCH_STREAM_HEAD;
    p.samples = 0;
    p.stampAt = writePosition_;
    p.at = p.stampAt + RIX_WATCH_STAMP_HEAD;
    std::memcpy(buffer + p.stampAt, &p.time, sizeof p.time);
    RixPut32(buffer + p.stampAt + 8, 0);
}

void CRixWatchClient::checkEntries(Pass& p, uint32_t pass) {
    const uint64_t total = uint64_t(capacity_) + RIX_WATCH_BUFFER_EXTRA;
    // In pass 0 the least common multiple is still being built, so 1 is passed on, which makes
    // element 0 of each array due.
    const uint32_t passes = pass == 0 ? 1 : uint32_t(p.passes);
    for (int32_t i = 0; i < entries_.GetSize(); ++i) {
        CRixWatchEntry& entry = entries_[i];
        const uint32_t room = entry.GetLength();
        if (room == 0)
            continue;
        // Counts 4 and 6 give 12 passes, the fewest that reach each element of both. The limit
        // keeps the next multiple within 64 bits; CheckAndSend runs no further passes when the
        // total exceeds its base.
        if (pass == 0 && entry.GetElementCount() != 0 && p.passes <= UINT32_MAX)
            p.passes = std::lcm(p.passes, uint64_t(entry.GetElementCount()));
        if (p.at + RIX_WATCH_SAMPLE_HEAD + room > total) {
            // Without this exit the retry below would repeat forever for a value larger than the
            // buffer: after a restart both counts are 0.
            if (p.samples == 0 && RixGet32(buffer_.get()) == 0)
                continue; // does not fit even into an empty buffer
            sendAndRestart(p);
            --i; // the same entry again, into the new buffer
            continue;
        }
        // The entry writes its value straight behind the place of the sample header; the header is
        // filled and p.at moves on only if it reports a sample.
        uint8_t* sample = buffer_.get() + p.at;
        uint32_t length = room;
        const uint32_t result = entry.CheckElement(p.time, &length, sample + RIX_WATCH_SAMPLE_HEAD, pass, passes);
        p.last = result;
        if (result == 0)
            continue;
        length = std::min(length, room);
        p.flags |= result;
        if ((result & RIX_WATCH_FLUSH) && firstFlushEntry_ < 0)
            firstFlushEntry_ = i;
        if (result & RIX_WATCH_SAMPLED) {
            RixPut32(sample, entry.GetHandle());
            RixPut32(sample + 4, length);
            p.at += RIX_WATCH_SAMPLE_HEAD + length;
            RixPut32(buffer_.get() + p.stampAt + 8, ++p.samples);
            p.added = true;
            p.flags &= ~RIX_WATCH_SAMPLED;
        }
        if (length == 0) {
            // The value cannot be read: its last sample (size 0) ends the notification.
            removeEntryAt(i);
            p.removed = true;
        }
    }
}

// Counts a stamp that has samples and moves the write position behind it. When no further stamp
// header fits, the buffer is sent at once, as the next openStamp needs that room. A flush with no
// stamps sends nothing and keeps its flag, so a later pass of the same call can still act on it.
void CRixWatchClient::closeStamp(Pass& p) {
    const uint64_t total = uint64_t(capacity_) + RIX_WATCH_BUFFER_EXTRA;
    uint8_t* buffer = buffer_.get();
    uint32_t stamps = RixGet32(buffer);
    if (p.samples != 0) {
        RixPut32(buffer, ++stamps);
        writePosition_ = p.at;
        p.samples = 0;
    }
    if (total - writePosition_ < RIX_WATCH_STAMP_HEAD)
        p.flags |= RIX_WATCH_FLUSH;
    if ((p.flags & RIX_WATCH_FLUSH) && stamps != 0) {
        server_->RixDeviceNotificationRequest(&address_, p.invokeId, uint32_t(writePosition_), buffer);
        RixPut32(buffer, 0);
        writePosition_ = RIX_WATCH_STREAM_HEAD;
        p.flags &= ~RIX_WATCH_FLUSH;
        p.invokeId = 0;
    }
}

// Each pass runs openStamp, checkEntries and closeStamp in this order, since each relies on the
// positions the one before left. The answer holds a flush not yet sent and whether samples were
// added or entries removed.
uint32_t CRixWatchClient::CheckAndSend(uint64_t now) {
    firstFlushEntry_ = -1;
    if (!buffer_)
        return 0;
    Pass p;
    openStamp(p, now);
    if (entries_.GetSize() == 0)
        return 0;
    checkEntries(p, 0);
    closeStamp(p);
    const uint32_t base = server_->GetSubCycleBase();
    if (p.last != 0 && p.passes > 1 && p.passes <= base) {
        // With base 10000 and 12 passes the step is 833. The loop does not wait: the passes run at
        // once and just carry times 833 apart. Passes beyond the base are excluded, which keeps
        // the step at 1 or more.
        const uint64_t step = base / p.passes;
        for (uint32_t k = 1; k < p.passes; ++k) {
            openStamp(p, p.time + step);
            checkEntries(p, k);
            closeStamp(p);
        }
    }
    return (p.flags & ~RIX_WATCH_SAMPLED) | (p.added ? RIX_WATCH_SAMPLED : 0) | (p.removed ? RIX_WATCH_REMOVED : 0);
}

// Client lists.

CRixWatchClients::~CRixWatchClients() {
    for (int32_t i = 0; i < GetSize(); ++i)
        delete GetAt(i);
}

int32_t CRixWatchClients::FindClient(const LumAddr& address) const {
    for (int32_t i = 0; i < GetSize(); ++i) {
        const CRixWatchClient* client = GetAt(i);
        if (client != nullptr && LumAddrEqual(client->GetAddress(), address))
            return i;
    }
    return -1;
}

// The client is deleted first, because its pointer is reached through the slot that RemoveAt takes
// away.
void CRixWatchClients::DeleteAt(int32_t index) {
    delete GetAt(index);
    RemoveAt(index);
}

} // namespace KwKesto
