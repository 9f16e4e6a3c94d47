// Device notifications of the watch server: adding and deleting them, the
// client lists, the per-list check and the back-off when the router returns
// a stream undelivered. List 0 holds the clients checked after a download,
// list 1 those of modes 3 and 4, list i + 1 those of modes 5 and 6 with the
// cycle-time word i.
#include "rix/watch/RixWatchClients.h"
#include "rix/watch/RixWatchServer.h"

#include <algorithm>
#include <new>

namespace KwKesto {

namespace {

// Creates count empty lists at lists[from..count); false (and none made) without memory.
bool createLists(CRixWatchClients** lists, uint64_t from, uint64_t count) {
    // Slots below from are left alone, so GrowClientLists can pass a block whose first part it
    // fills later.
    for (uint64_t i = from; i < count; ++i) {
        lists[i] = new (std::nothrow) CRixWatchClients;
        if (lists[i] == nullptr) {
            // Only the lists made by this call are deleted. Their pointers stay behind in the
            // block, so the caller must discard it after a false.
            for (uint64_t j = from; j < i; ++j)
                delete lists[j];
            return false;
        }
    }
    return true;
}

} // namespace

// Picks the list by transmission mode, then finds or creates the requester's client in it and adds
// the entry under a new handle. *handle stays 0 on every error return.
uint32_t CRixWatchServerR3::RixAddNotification(const LumAddr* requester, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, uint32_t* handle, RixNotificationAttrib attrib,
                                               uint32_t elementCount, uint32_t elementSize) {
    *handle = 0;
    if (clientLists_ == nullptr)
        return RIXERR_NOTINIT;
    // The modes not tested below all go to list 1. For the other two, cycleTime is a list number,
    // not a time: 2 selects list 3, so at least 4 lists must exist. The 64-bit sum keeps
    // 0xFFFFFFFF from wrapping round to list 0.
    uint64_t listIndex = 1;
    if (attrib.transMode == RIX_WATCH_EVERYCYCLE || attrib.transMode == RIX_WATCH_LISTONCHANGE) {
        listIndex = uint64_t(attrib.cycleTime) + 1;
        if (listIndex >= clientListCount_)
            return RIXERR_INVALIDPARM;
    }
    // List 1 has not been range-checked yet: after InitClientLists with count 0 only list 0
    // exists, and this yields null.
    CRixWatchClients* list = listIndex < clientListCount_ ? clientLists_[listIndex] : nullptr;
    if (list == nullptr)
        return RIXERR_NOTINIT;
    const uint32_t length = attrib.length;
    if (length > RIX_WATCH_MAX_LENGTH)
        return RIXERR_INVALIDWATCHSIZE;

    int32_t at = list->FindClient(*requester);
    CRixWatchClient* client = nullptr;
    bool created = false;
    if (at >= 0) {
        client = list->GetAt(at);
        if (length == 0)
            return RIXERR_INVALIDWATCHSIZE;
        // The client's send buffer is enlarged only when this length exceeds its capacity.
        if (length > client->GetCapacity() && !client->GrowSendBuffer(length))
            return RIXERR_INVALIDWATCHSIZE;
    } else {
        // With a default of 1024, a length of 10 gives 1024 bytes and a length of 5000 gives 5000.
        const uint32_t capacity = std::max(length, defaultClientBufferSize_);
        if (capacity == 0)
            return RIXERR_INVALIDWATCHSIZE;
        client = new (std::nothrow) CRixWatchClient(this, *requester);
        if (client == nullptr || !client->CreateSendBuffer(capacity)) {
            delete client;
            return RIXERR_NOMEMORY;
        }
        at = list->GetSize();
        // Until SetAtGrow succeeds the client belongs to this method, which must delete it;
        // afterwards it is removed through the list's DeleteAt.
        if (list->SetAtGrow(at, client) != 0) {
            delete client;
            return RIXERR_NOMEMORY;
        }
        created = true;
    }

    // A handle with bit 31 would read as a free entry: the handles are used up.
    const uint32_t next = NextNotificationHandle();
    uint32_t result = RIXERR_NOERROR;
    if (next == 0 || (next & RIX_WATCH_FREE_BIT) != 0)
        result = RIXERR_NOMOREHDLS;
    else if (client->AddEntry(next, invokeId, indexGroup, indexOffset, elementCount, attrib, elementSize) < 0)
        result = RIXERR_NOMEMORY;
    if (result != RIXERR_NOERROR) {
        // A client made for this request would remain without entries, so it goes again. One that
        // existed before keeps its other notifications.
        if (created)
            list->DeleteAt(at);
        return result;
    }
    *handle = next;
    return RIXERR_NOERROR;
}

// One address can have a client in several lists, as each mode group has its own, so the search
// goes on until a client knows the handle.
uint32_t CRixWatchServerR3::RixDelNotification(const LumAddr* requester, uint32_t handle) {
    if (clientLists_ == nullptr)
        return RIXERR_NOTINIT;
    for (uint32_t l = 0; l < clientListCount_; ++l) {
        CRixWatchClients* list = clientLists_[l];
        if (list == nullptr)
            continue;
        for (int32_t i = 0; i < list->GetSize(); ++i) {
            CRixWatchClient* client = list->GetAt(i);
            if (client == nullptr || !LumAddrEqual(client->GetAddress(), *requester))
                continue;
            const uint32_t removed = client->RemoveEntryByHandle(handle);
            // 8 means this client does not hold the handle; 4 has the whole client deleted.
            if (removed == 8)
                continue;
            if (removed == 4)
                list->DeleteAt(i);
            return RIXERR_NOERROR;
        }
    }
    return RIXERR_NOTIFYHNDINVALID;
}

void CRixWatchServerR3::RixDeviceNotificationConfirmation(const LumAddr* source, uint32_t, uint32_t result) {
    if (clientLists_ == nullptr)
        return;
    for (uint32_t l = 0; l < clientListCount_; ++l) {
        CRixWatchClients* list = clientLists_[l];
        const int32_t at = list != nullptr ? list->FindClient(*source) : -1;
        if (at < 0)
            continue;
        // Undelivered for now: the entry that asked for the flush waits longer.
        if (result != RIX_ROUTER_TARGET_BUSY || !list->GetAt(at)->RaiseFlushDelay())
            list->DeleteAt(at);
        return;
    }
}

// Makes count + 1 lists, the extra one being list 0. When lists already exist the call succeeds
// but changes neither their number nor the cycle; GrowClientLists adds more.
uint32_t CRixWatchServerR3::InitClientLists(uint32_t cycle, uint32_t count) {
    if (clientLists_ != nullptr)
        return RIXERR_NOERROR;
    const uint64_t lists = uint64_t(count) + 1;
    if (lists > UINT32_MAX)
        return RIXERR_INVALIDPARM;
    auto** block = new (std::nothrow) CRixWatchClients*[lists]();
    // createLists has already deleted its lists on failure, so only the pointer array is left to
    // free.
    if (block == nullptr || !createLists(block, 0, lists)) {
        delete[] block;
        return RIXERR_NOMEMORY;
    }
    nextNotificationHandle_ = 1;
    clientLists_ = block;
    clientListCount_ = uint32_t(lists);
    serverCycle_ = cycle;
    return RIXERR_NOERROR;
}

// Never shrinks: a smaller count succeeds without change. With 3 lists, a count of 5 creates lists
// 3 to 5.
uint32_t CRixWatchServerR3::GrowClientLists(uint32_t count) {
    const uint64_t lists = uint64_t(count) + 1;
    if (lists <= clientListCount_)
        return RIXERR_NOERROR;
    if (lists > UINT32_MAX)
        return RIXERR_INVALIDPARM;
    auto** block = new (std::nothrow) CRixWatchClients*[lists]();
    if (block == nullptr || !createLists(block, clientListCount_, lists)) {
        delete[] block;
        return RIXERR_NOMEMORY;
    }
    // Only pointers move, so existing clients and handles stay valid. The members are switched
    // last, which leaves the old lists in use after a failure.
    std::copy(clientLists_, clientLists_ + clientListCount_, block);
    delete[] clientLists_;
    clientLists_ = block;
    clientListCount_ = uint32_t(lists);
    return RIXERR_NOERROR;
}

// Also frees the symbol table and resets both dynamic symbol lists. With the pointer null and the
// count 0, InitClientLists can build anew.
uint32_t CRixWatchServerR3::FreeClientLists() {
    nextNotificationHandle_ = 1;
    uint32_t result = RIXERR_NOERROR;
    for (uint32_t l = 0; l < clientListCount_; ++l) {
        // A missing list is reported in the result, but the clean-up still runs to the end.
        if (clientLists_[l] == nullptr)
            result = RIXERR_NOMEMORY;
        delete clientLists_[l];
    }
    delete[] clientLists_;
    clientLists_ = nullptr;
    clientListCount_ = 0;
    FreeSymbolData(&table_);
    freeDynSymbols_.Reset();
    inactiveDynSymbols_.Reset();
    return result;
}

// listIndex counts from list 1, so 0 checks list 1; list 0 is left to CheckVersionClients. Refused
// while a download is busy.
uint32_t CRixWatchServerR3::CheckNotificationList(uint64_t now, uint32_t listIndex) {
    if (downloadBusy_ != 0)
        return RIXERR_BUSY;
    if (uint64_t(listIndex) + 1 >= clientListCount_)
        return RIXERR_INVALIDPARM;
    CRixWatchClients* list = clientLists_ != nullptr ? clientLists_[listIndex + 1] : nullptr;
    if (list == nullptr || clientLists_[0] == nullptr)
        return RIXERR_NOTINIT;
    if (list->GetSize() == 0)
        return RIXERR_NOERROR;
    // A zero now stands for the current time, read once so that all clients of this pass get the
    // same value.
    if (now == 0)
        GetFileTime(&now);
    for (int32_t i = 0; i < list->GetSize(); ++i)
        list->GetAt(i)->CheckAndSend(now);
    return RIXERR_NOERROR;
}

bool CRixWatchServerR3::HasNotificationClient(const LumAddr& address) const {
    for (uint32_t l = 0; l < clientListCount_; ++l)
        if (clientLists_[l] != nullptr && clientLists_[l]->FindClient(address) >= 0)
            return true;
    return false;
}

// Unlike CheckNotificationList, this does not test downloadBusy_ and passes now on unchanged, even
// when it is 0.
void CRixWatchServerR3::CheckVersionClients(uint64_t now) {
    CRixWatchClients* list = clientListCount_ != 0 ? clientLists_[0] : nullptr;
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->GetSize(); ++i)
        list->GetAt(i)->CheckAndSend(now);
}

} // namespace KwKesto
