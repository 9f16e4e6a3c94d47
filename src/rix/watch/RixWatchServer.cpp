// Requests of the watch server by index group, access to values by handle,
// the sum-up reads, answers to the server itself and the hooks' defaults.
#include "rix/watch/RixWatchServer.h"
#include "rix/watch/RixWatchInternal.h"

#include <algorithm>
#include <cstring>

namespace KwKesto {

namespace {

// A request whose source carries this net id came from the server itself. Its answer goes to
// RixInternalResponse instead of out through CRix.
constexpr LumNetId INTERNAL_NET_ID{{255, 255, 0, 0, 0, 0}};
// One sum-up entry is three 32-bit fields: index group at byte 0, index offset at byte 4 and
// wanted length at byte 8. A request of 36 bytes therefore holds three entries.
constexpr uint32_t SUMUP_ENTRY = 12;
constexpr uint32_t TYPE_NAME_MAX = 499;

// Compares the net id alone, not the rest of the address. A null target counts as not internal and
// takes the CRix way.
bool isInternal(const LumAddr* target) { return target != nullptr && LumNetIdEqual(target->netId, INTERNAL_NET_ID); }

// The top byte of a handle carries the symbol version it was made for: 0x05000012 belongs to
// version 5. The lower bits hold the index and the mark of a dynamic handle.
uint8_t handleVersion(uint32_t handle) { return uint8_t(handle >> 24); }

// Copies a value of 1, 2 or 4 bytes as one machine word when it is aligned.
void copyValue(void* destination, const void* source, uint32_t length) {
    // Joining both addresses by OR lets one test check both, since a low bit set in either stays
    // set. Source 0x1004 and destination 0x2002 give 0x3006, which is 2 modulo 4, so a 4-byte copy
    // falls through to memcpy.
    const uintptr_t at = reinterpret_cast<uintptr_t>(source) | reinterpret_cast<uintptr_t>(destination);
    if (length == 4 && at % 4 == 0)
        *static_cast<volatile uint32_t*>(destination) = *static_cast<const volatile uint32_t*>(source);
    else if (length == 2 && at % 2 == 0)
        *static_cast<volatile uint16_t*>(destination) = *static_cast<const volatile uint16_t*>(source);
    else if (length != 0)
        std::memcpy(destination, source, length);
}

// Lengths that the callers hand to copyValue without taking LockData. Lengths such as 3 or 8 are
// not words and are copied from or to symbol memory under the lock; 0 is not a word either.
bool isWord(uint32_t length) { return length == 1 || length == 2 || length == 4; }

} // namespace

// dataLock_ guards the change of single bits and the watch's reads of static ones. It is separate
// from LockData and UnlockData, which guard longer values and are hooks.
CRixWatchServerR3::CRixWatchServerR3() { OsUserInitializeCriticalSection(&dataLock_); }

CRixWatchServerR3::~CRixWatchServerR3() { OsUserDeleteCriticalSection(&dataLock_); }

// ---- Access by handle ----

CRixWatchServerR3::HandleTarget CRixWatchServerR3::ResolveHandle(uint32_t handle, bool anyVersion) {
    // Checks run from the table over the version to the single slot or dynamic symbol, and the
    // first failure names the fault. On success the fault keeps its initial value, which callers
    // test as none.
    HandleTarget target;
    auto fail = [&](HandleFault fault) {
        target.fault = fault;
        return target;
    };
    if (table_ == nullptr)
        return fail(HandleFault::noTable);
    // A handle made before the symbols changed is refused here, because its index could now name
    // another symbol. symbolEntryOf passes anyVersion to skip this test.
    if (!anyVersion && handleVersion(handle) != symbolVersion_)
        return fail(HandleFault::otherVersion);
    // With the dynamic bit clear the handle is static, and its masked low bits index the slots of
    // the table directly.
    if ((handle & RIX_DYN_HANDLE_BIT) == 0) {
        const uint32_t index = handle & RIX_HANDLE_INDEX_MASK;
        // Beyond the handle count is a different fault from an index inside it that has no entry.
        // The first is answered as an invalid offset, while a notification still accepts the
        // second.
        if (index >= staticHandleCount_)
            return fail(HandleFault::outOfRange);
        if (table_->handleSlots == nullptr || index >= table_->handleSlotCount ||
            table_->handleSlots[index].entry == nullptr)
            return fail(HandleFault::noSlot);
        // Points into the table itself, not to a copy, so that findHandleValue can keep the
        // resolved address in the slot. It must not be used after the table is gone.
        target.slot = &table_->handleSlots[index];
        target.entry = target.slot->entry;
        return target;
    }
    // An array entry with reference count 0 is treated like one that does not exist, even if its
    // memory is still there.
    RixDynSymbol* dyn = RixGetDynSymbolArrayEntry(handle);
    if (dyn == nullptr || dyn->refCount == 0)
        return fail(HandleFault::noDynSymbol);
    // Set before the next check, so an inactive dynamic symbol is returned with dyn filled but
    // without an entry. Callers must look at the fault before they use either.
    target.dyn = dyn;
    if (dyn->symbol == nullptr || dyn->symbol->entry == nullptr)
        return fail(HandleFault::inactive);
    target.entry = dyn->symbol->entry;
    return target;
}

// Gives null both for an unknown address and for one with too few bytes behind it. With size 8 and
// a hook that lowers the count to 4, the address is dropped, so callers need only the null test.
void* CRixWatchServerR3::wholeValueAddress(uint32_t indexGroup, uint32_t indexOffset, uint32_t size) {
    // The size comes from the downloaded table: an address is kept only when
    // the server vouches for that many bytes behind it.
    uint32_t behind = size;
    void* address = GetDataAddress(indexGroup, indexOffset, &behind);
    return behind >= size ? address : nullptr;
}

// Counterpart of wholeValueAddress for a place reached through a pointer. It asks
// GetTargetAddress, so a chain can be followed only where that hook accepts the target group and
// address.
void* CRixWatchServerR3::wholeTargetAddress(uint32_t targetGroup, uintptr_t target, uint32_t size) {
    // The place came from a pointer in symbol memory: as for a symbol, only
    // with all its bytes vouched for.
    uint32_t behind = size;
    void* address = GetTargetAddress(targetGroup, reinterpret_cast<void*>(target), &behind);
    return behind >= size ? address : nullptr;
}

// Turns a handle into address, size and bit position for reading and writing alike. Success does
// not promise an address: for a dynamic symbol it may be null, and the caller must test for that
// and go through value->dyn. A static symbol without an address is an error instead.
uint32_t CRixWatchServerR3::findHandleValue(uint32_t handle, bool forWrite, HandleValue* value) {
    const HandleTarget named = ResolveHandle(handle);
    // The default covers a missing table, an empty static slot and a released or unknown dynamic
    // symbol, which a client all sees as symbol not found.
    switch (named.fault) {
    case HandleFault::none:
        break;
    case HandleFault::otherVersion:
        return RIXERR_SYMBOLVERSIONINVALID;
    case HandleFault::outOfRange:
        return RIXERR_INVALIDOFFSET;
    case HandleFault::inactive:
        return RIXERR_SYMBOLNOTACTIVE;
    default:
        return RIXERR_SYMBOLNOTFOUND;
    }
    const uint8_t* entry = named.entry;
    // Tested before any address is looked up, for static and dynamic symbols alike, since both
    // have an entry by now.
    if (forWrite && (RixSymEntry::Flags(entry) & RIX_SYMFLAG_READONLY) != 0)
        return RIXERR_ACCESSDENIED;
    // A one-bit value reads its byte whatever size the table gives it.
    auto bytesOf = [](uint32_t size, bool oneBit) { return oneBit ? std::max(size, 1u) : size; };
    if (named.slot != nullptr) {
        RixSymbolSlot& slot = *named.slot;
        value->size = RixSymEntry::Size(entry);
        value->oneBit = (RixSymEntry::Flags(entry) & RIX_SYMFLAG_BIT) != 0;
        // The offset of a one-bit symbol counts bits, so the remainder by 8 is the place in its
        // byte: offset 19 is bit 3. The full bit offset still goes to GetDataAddress below.
        value->bit = uint8_t(RixSymEntry::Offset(entry) % 8);
        value->isStatic = true;
        // The address is looked up once and kept in the slot for later requests. A null result
        // leaves the slot empty, so the next request asks the hook again.
        if (slot.dataAddress == nullptr)
            slot.dataAddress = wholeValueAddress(RixSymEntry::Group(entry), RixSymEntry::Offset(entry),
                                                 bytesOf(value->size, value->oneBit));
        if (slot.dataAddress == nullptr)
            return RIXERR_INVALIDDATA; // 1798: no data address
        value->address = static_cast<uint8_t*>(slot.dataAddress);
        return RIXERR_NOERROR;
    }
    RixDynSymbol* dyn = named.dyn;
    value->isStatic = false;
    value->dyn = dyn;
    value->size = dyn->size;
    // For a dynamic symbol the bit mark and the bit position come from its data type, not from its
    // entry. Without a data type it is handled as whole bytes.
    if (dyn->dataType != nullptr && (RixTypeEntry::Flags(dyn->dataType) & RIX_TYPEFLAG_BIT) != 0) {
        value->oneBit = true;
        value->bit = uint8_t(RixTypeEntry::Offset(dyn->dataType) % 8);
    }
    // Without a chain the place is fixed, so it is kept in the dynamic symbol. A null address is
    // still returned as success, which lets readHandleValue and writeHandleValue try the symbol's
    // index group instead.
    if (dyn->chain == nullptr) {
        if (dyn->dataAddress == nullptr)
            dyn->dataAddress = wholeValueAddress(dyn->indexGroup, dyn->indexOffset, bytesOf(dyn->size, value->oneBit));
        value->address = static_cast<uint8_t*>(dyn->dataAddress);
        return RIXERR_NOERROR;
    }
    // The pointers of the chain lie in symbol memory; each is read anew, and
    // each place it leads to is served only as far as the server vouches for
    // it: the next pointer, or at the end the whole value.
    uint32_t wanted = dyn->size;
    uint8_t* at = static_cast<uint8_t*>(GetDataAddress(dyn->indexGroup, dyn->indexOffset, &wanted));
    // The start of the chain cannot be addressed: the null address goes back as success, as for a
    // symbol without a chain.
    if (at == nullptr)
        return RIXERR_NOERROR;
    if (wanted < sizeof(void*))
        return RIXERR_INVALIDDATA; // the first pointer does not lie behind the address
    // Each pass reads the pointer at the current place, adds the step's offset and has the new
    // place checked. If the pointer holds 0x5000 and the step's offset is 16, the next place is
    // 0x5010. There the next pointer must fit if another step follows, otherwise the whole value.
    for (const RixDynSymbol* step = dyn->chain; step != nullptr; step = step->chain) {
        uintptr_t target = 0;
        // Copied byte by byte because a pointer in symbol memory need not be aligned for a direct
        // read.
        std::memcpy(&target, at, sizeof target);
        // Must come before the offset is added: a null pointer with offset 16 would otherwise turn
        // into address 16 and no longer look null.
        if (target == 0)
            return RIXERR_INVALIDACCESS;
        const uint32_t needed = step->chain != nullptr ? uint32_t(sizeof(void*)) : bytesOf(step->size, value->oneBit);
        at = static_cast<uint8_t*>(wholeTargetAddress(step->indexGroup, target + step->indexOffset, needed));
        if (at == nullptr)
            return RIXERR_INVALIDDATA; // as a value without an address
        // Overwritten in each pass, so after the loop the size is that of the last step, the value
        // itself, and not the one taken from the dynamic symbol above.
        value->size = step->size;
    }
    value->address = at;
    return RIXERR_NOERROR;
}

// Delivers the value in one of three ways: in out->local, in out->heap or, with inMemory set, as a
// pointer into symbol memory that the caller must copy with the right locking. The caller must
// free out->heap on failure too, as an error can follow the allocation, and must keep out alive
// while it uses data.
uint32_t CRixWatchServerR3::readHandleValue(uint32_t handle, uint32_t length, bool inWatch, ReadValue* out) {
    HandleValue value;
    const uint32_t found = findHandleValue(handle, false, &value);
    if (found != RIXERR_NOERROR)
        return found;
    if (value.oneBit && length == 0)
        return RIXERR_INVALIDSIZE;
    // Only a dynamic symbol gets here, so value.dyn is set. ReadForWatch calls this method with
    // inWatch set; refusing that case, and a symbol that itself names the value-by-handle group,
    // keeps the two from calling each other without end.
    if (value.address == nullptr) {
        // A dynamic symbol whose memory the server cannot address.
        if (inWatch || value.dyn->indexGroup == RIXIGRP_SYM_VALBYHND)
            return RIXERR_INVALIDDATA;
        // The first try uses the small buffer inside out and asks for no more than it holds, which
        // spares short values an allocation.
        uint32_t got = std::min<uint32_t>(length, sizeof out->local);
        uint32_t result = ReadForWatch(value.dyn->indexGroup, value.dyn->indexOffset, &got, out->local);
        out->data = out->local;
        // An invalid size is taken to mean that the local buffer was too small. The read is then
        // repeated once with the full length in a buffer of its own.
        if (result == RIXERR_INVALIDSIZE) {
            // No more than one response can carry.
            if (length > RIX_MAX_ANSWER_DATA)
                return RIXERR_INVALIDSIZE;
            out->heap = RixAllocBuffer(length);
            if (out->heap == nullptr)
                return RIXERR_NOMEMORY;
            // Set again because the first try passed a shortened length, which the call may also
            // have changed.
            got = length;
            result = ReadForWatch(value.dyn->indexGroup, value.dyn->indexOffset, &got, out->heap);
            out->data = out->heap;
        }
        if (result != RIXERR_NOERROR)
            return result;
        // A read can report more than was asked: the version group sets the length to 1 even for
        // 0. The smaller of the two keeps the answer within the request.
        out->length = std::min(got, length);
        return RIXERR_NOERROR;
    }
    if (value.oneBit) {
        const bool lock = inWatch && value.isStatic;
        if (lock)
            OsUserEnterCriticalSection(&dataLock_);
        // Shifts the wanted bit down to bit 0 and answers it as a whole byte: 0x28 with bit 3
        // gives 5, and masked 1.
        out->local[0] = uint8_t((value.address[0] >> value.bit) & 1);
        if (lock)
            OsUserLeaveCriticalSection(&dataLock_);
        out->data = out->local;
        out->length = 1;
        return RIXERR_NOERROR;
    }
    // A read longer than the value is cut, not refused: 10 bytes asked of a 4-byte value give 4,
    // and 2 asked give its first two. Nothing is copied here.
    out->length = std::min(length, value.size);
    out->data = value.address;
    out->inMemory = true;
    return RIXERR_NOERROR;
}

// Shares findHandleValue with the read path, but with forWrite set, so read-only symbols are
// turned away. Unlike a read, a write that is too long is an error.
uint32_t CRixWatchServerR3::writeHandleValue(uint32_t handle, uint32_t length, const uint8_t* data, bool inWatch) {
    HandleValue value;
    const uint32_t found = findHandleValue(handle, true, &value);
    if (found != RIXERR_NOERROR)
        return found;
    // A dynamic symbol without an address is written through its index group. The same test as in
    // readHandleValue stops WriteForWatch and this method from calling each other endlessly.
    if (value.address == nullptr) {
        if (inWatch || value.dyn->indexGroup == RIXIGRP_SYM_VALBYHND)
            return RIXERR_INVALIDDATA;
        return WriteForWatch(value.dyn->indexGroup, value.dyn->indexOffset, length, data);
    }
    if (value.oneBit) {
        if (length != 1)
            return RIXERR_INVALIDSIZE;
        // The watch form takes any nonzero byte, the write request bit 0.
        const bool set = inWatch ? data[0] != 0 : (data[0] & 1) != 0;
        // Up to eight one-bit values share the byte, and changing one means reading and writing
        // back all of them. Without the lock, two writers of neighbouring bits could undo each
        // other. Setting bit 1 in 0x05 gives 0x07, clearing bit 0 gives 0x04.
        OsCriticalSectionLock hold(dataLock_);
        if (set)
            value.address[0] = uint8_t(value.address[0] | (1u << value.bit));
        else
            value.address[0] = uint8_t(value.address[0] & ~(1u << value.bit));
        return RIXERR_NOERROR;
    }
    // A shorter write is allowed and changes only the first bytes of the value; the rest keep what
    // they held.
    if (length > value.size)
        return RIXERR_INVALIDSIZE;
    // Word lengths are stored without LockData. Other lengths take several accesses, so they are
    // copied under the lock. Length 0 changes nothing and still succeeds.
    if (isWord(length)) {
        copyValue(value.address, data, length);
    } else if (length != 0) {
        LockData();
        std::memcpy(value.address, data, length);
        UnlockData();
    }
    return RIXERR_NOERROR;
}

// The length goes in as the room in the buffer and comes back as the bytes delivered; on failure
// it is left as it was. Besides the version, only values by handle are served here. The sum-up
// requests read every entry through this method.
uint32_t CRixWatchServerR3::ReadForWatch(uint32_t indexGroup, uint32_t indexOffset, uint32_t* length, void* buffer) {
    if (indexGroup == RIXIGRP_SYM_VERSION) {
        // One byte whatever is asked, also for length 0: the buffer has room for it.
        *length = 1;
        *static_cast<uint8_t*>(buffer) = symbolVersion_;
        return RIXERR_NOERROR;
    }
    if (indexGroup != RIXIGRP_SYM_VALBYHND)
        return RIXERR_INVALIDGRP;
    ReadValue value;
    const uint32_t result = readHandleValue(indexOffset, *length, true, &value);
    if (result == RIXERR_NOERROR) {
        // Bytes that lie in the ReadValue itself belong to this call and need no lock. Of the
        // values still in symbol memory, only those that are not words do.
        if (!value.inMemory || isWord(value.length)) {
            copyValue(buffer, value.data, value.length);
        } else {
            LockData();
            std::memcpy(buffer, value.data, value.length);
            UnlockData();
        }
        *length = value.length;
    }
    RixFreeBuffer(value.heap);
    return result;
}

// Differs from a write request in how a one-bit value is taken: the byte 2 sets the bit here,
// while through RixWriteIndication it clears it, because there only bit 0 counts.
uint32_t CRixWatchServerR3::WriteForWatch(uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                                          const void* data) {
    if (indexGroup != RIXIGRP_SYM_VALBYHND)
        return RIXERR_INVALIDGRP;
    return writeHandleValue(indexOffset, length, static_cast<const uint8_t*>(data), true);
}

// ---- Answers ----

uint32_t CRixWatchServerR3::answerData(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                       uint32_t result, uint32_t length, const void* data) {
    // Reading by handle and reading by name share one path, and the command decides which kind of
    // response the client gets. Any command other than RixCmdRead is answered as a read-write.
    return commandId == RixCmdRead ? RixReadResponse(source, invokeId, result, length, data)
                                   : RixReadWriteResponse(source, invokeId, result, length, data);
}

void CRixWatchServerR3::answerHandleRead(const LumAddr* source, uint32_t invokeId, uint16_t commandId,
                                         uint32_t handle, uint32_t length, bool lockAll) {
    // With lockAll set, even a word is answered under LockData straight from memory; otherwise
    // only other lengths are. The read by name sets it, the read by handle does not.
    ReadValue value;
    const uint32_t result = readHandleValue(handle, length, false, &value);
    if (result != RIXERR_NOERROR) {
        answerData(source, invokeId, commandId, result, 0, nullptr);
    } else if (value.inMemory && (lockAll || !isWord(value.length))) {
        // Straight from symbol memory.
        LockData();
        // The lock has to cover the whole response call, because the data pointer leads into live
        // symbol memory until that call returns.
        answerData(source, invokeId, commandId, RIXERR_NOERROR, value.length, value.data);
        UnlockData();
    } else {
        // A word is first taken over in a local copy, so the response works on bytes that no
        // longer change and needs no lock. A value already held in the ReadValue is passed on as
        // it is.
        uint8_t word[4] = {};
        if (value.inMemory)
            copyValue(word, value.data, value.length);
        answerData(source, invokeId, commandId, RIXERR_NOERROR, value.length, value.inMemory ? word : value.data);
    }
    // Runs on every path and only after the answer, since the answered data may lie in this
    // buffer.
    RixFreeBuffer(value.heap);
}

// Skips the version check but no other, and gives null for any fault. The entry belongs to the
// symbol table or the dynamic symbol and is not to be freed.
const uint8_t* CRixWatchServerR3::symbolEntryOf(uint32_t handle) { return ResolveHandle(handle, true).entry; }

// The name comes with its length. On success the caller holds the handle and must either give it
// to the client or call ReleaseHandle.
uint32_t CRixWatchServerR3::handleByName(const uint8_t* name, uint32_t length, uint32_t* handle) {
    *handle = 0;
    if (table_ == nullptr)
        return RIXERR_SYMBOLNOTFOUND;
    uint32_t error = RIXERR_SYMBOLNOTFOUND;
    *handle = GetHandleByName(reinterpret_cast<const char*>(name), length, &error);
    // A zero handle is a failure even if the lookup reported no error, so a caller never gets
    // success together with handle 0.
    if (*handle == 0)
        return error != RIXERR_NOERROR ? error : uint32_t(RIXERR_SYMBOLNOTFOUND);
    return RIXERR_NOERROR;
}

void CRixWatchServerR3::answerExtendedHandle(const LumAddr* source, uint32_t invokeId, uint32_t handle,
                                             uint32_t readLength) {
    const uint8_t* entry = symbolEntryOf(handle);
    // Without an entry there is no type to describe, as with an inactive dynamic symbol. The
    // client then gets just the 4 bytes of the handle, although it asked for more.
    if (entry == nullptr) {
        uint8_t bytes[4];
        RixPut32(bytes, handle);
        RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, 4, bytes);
        return;
    }
    const char* typeName = RixSymEntry::TypeName(entry);
    const uint16_t nameLength = RixSymEntry::TypeNameLength(entry);
    const uint8_t* type = FindDataType(typeName);
    // With a known type: 4 bytes handle, 4 size, 2 name length, the name and its closing zero, so
    // 11 plus the name. Without one, 4 zero bytes follow the size, which makes 15. A three-letter
    // type name takes 14 or 18 bytes.
    const uint32_t answerLength = nameLength + (type != nullptr ? 11u : 15u);
    if (readLength < answerLength) {
        // The client will not learn this handle and could not release it, so it is given back
        // before the refusal. The same holds when memory runs out below.
        ReleaseHandle(handle);
        RixReadWriteResponse(source, invokeId, RIXERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    // A type name too long for the work area is built in a buffer of its own.
    uint8_t* answer = answerLength <= RIX_WATCH_WORK_AREA ? workArea_ : RixAllocBuffer(answerLength);
    if (answer == nullptr) {
        ReleaseHandle(handle);
        RixReadWriteResponse(source, invokeId, RIXERR_NOMEMORY, 0, nullptr);
        return;
    }
    uint32_t at = 0;
    RixPut32(answer, handle);
    at += 4;
    if (type != nullptr) {
        // The size is that of the data type if it is known, else that of the symbol itself.
        RixPut32(answer + at, RixTypeEntry::Size(type));
        at += 4;
    } else {
        RixPut32(answer + at, RixSymEntry::Size(entry));
        RixPut32(answer + at + 4, 0);
        at += 8;
    }
    RixPut16(answer + at, nameLength);
    at += 2;
    std::memcpy(answer + at, typeName, nameLength);
    // The name is copied without its end, so the closing zero is set here. The length field above
    // does not count it.
    answer[at + nameLength] = 0;
    RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, answerLength, answer);
    // workArea_ is a member used again by other requests and must not be freed; only a buffer made
    // for this answer is.
    if (answer != workArea_)
        RixFreeBuffer(answer);
}

void CRixWatchServerR3::answerSumUp(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                    uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                    const uint8_t* data) {
    // Both forms put fixed heads first, then the values in the order of the entries. This one adds
    // the delivered length to each head.
    const bool withLengths = indexGroup == RIXIGRP_SUMUP_READ_LENGTHS;
    if (writeLength == 0 || writeLength % SUMUP_ENTRY != 0) {
        RixReadWriteResponse(source, invokeId, RIXERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    const uint32_t count = writeLength / SUMUP_ENTRY;
    // The index offset chooses the form. Equal to the number of entries, it asks for a result per
    // entry; 0 asks for bare values, which the form with lengths does not allow. Three entries
    // with offset 5 are refused.
    const bool results = indexOffset == count;
    if ((indexOffset != 0 && !results) || (withLengths && indexOffset == 0)) {
        RixReadWriteResponse(source, invokeId, RIXERR_INVALIDOFFSET, 0, nullptr);
        return;
    }
    const uint32_t headSize = results ? (withLengths ? 8u : 4u) : 0u;
    // Summed in 64 bits, so that huge entry lengths cannot wrap around to a small total that
    // happens to match. Three entries wanting 4, 2 and 1 bytes, with results and lengths, give 8 *
    // 3 + 7 = 31, which must be the read length exactly.
    uint64_t total = uint64_t(headSize) * count;
    for (uint32_t i = 0; i < count; ++i)
        total += RixGet32(data + i * SUMUP_ENTRY + 8);
    // Refused before anything is allocated: the answer must fit one response.
    if (total != readLength || total > RIX_MAX_ANSWER_DATA) {
        RixReadWriteResponse(source, invokeId, RIXERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    // With offset 0 and only empty entries the read length is 0. One byte is then asked for, so
    // that the null test does not hang on what an allocation of 0 bytes returns.
    uint8_t* answer = RixAllocBuffer(readLength != 0 ? readLength : 1);
    if (answer == nullptr) {
        RixReadWriteResponse(source, invokeId, RIXERR_NOMEMORY, 0, nullptr);
        return;
    }
    // A read may deliver less than its entry wanted. The rest of that place then goes out as zeros
    // instead of old buffer contents.
    std::memset(answer, 0, readLength);
    uint8_t* slot = answer + uint64_t(headSize) * count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* request = data + i * SUMUP_ENTRY;
        const uint32_t wanted = RixGet32(request + 8);
        uint32_t got = wanted;
        // A read answers at least one byte (the version byte): an empty slot reads into scratch.
        uint8_t scratch = 0;
        const uint32_t result = ReadForWatch(RixGet32(request), RixGet32(request + 4), &got,
                                             wanted != 0 ? slot : &scratch);
        if (result != RIXERR_NOERROR) {
            // Without heads there is nowhere to report a single failure, so the first one fails
            // the whole request.
            if (!results) {
                RixFreeBuffer(answer);
                RixReadWriteResponse(source, invokeId, result, 0, nullptr);
                return;
            }
            // Wipes whatever the failed read may have left in its place. With lengths asked for,
            // the head then carries the error together with the wanted length.
            std::memset(slot, 0, wanted);
            got = wanted;
        }
        if (results) {
            RixPut32(answer + i * headSize, result);
            // Reading the version reports 1 byte even for an entry that wanted 0, hence the
            // smaller value.
            if (withLengths)
                RixPut32(answer + i * headSize + 4, std::min(got, wanted));
        }
        // Moves on by the wanted length, not the delivered one, so the client can work out each
        // place from its own request. With 4-byte heads, two entries wanting 4 and 2 bytes have
        // their values at 8 and 12.
        slot += wanted;
    }
    RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, readLength, answer);
    RixFreeBuffer(answer);
}

// ---- Indications ----

void CRixWatchServerR3::RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                          uint32_t indexOffset, uint32_t length) {
    // Works in two stages: groups that need no table are answered at once or passed to CRix, and
    // those that do break out to the second switch once the table is known to exist.
    switch (indexGroup) {
    case RIXIGRP_SYM_VALBYHND:
        answerHandleRead(source, invokeId, RixCmdRead, indexOffset, length, false);
        return;
    case RIXIGRP_SYM_VERSION:
    case RIXIGRP_SYM_UPLOAD:
    case RIXIGRP_SYM_UPLOADINFO:
    case RIXIGRP_SYM_DT_UPLOAD:
    case RIXIGRP_SYM_UPLOADINFO2:
        if (table_ == nullptr) {
            RixReadResponse(source, invokeId, RIXERR_SYMBOLNOTFOUND, 0, nullptr);
            return;
        }
        break;
    case RIXIGRP_SYM_ADDRBYHND: {
        HandleValue value;
        uint32_t result = findHandleValue(indexOffset, false, &value);
        // findHandleValue reports success for a dynamic symbol without an address. Here the
        // address is the answer itself, so that case becomes an error.
        if (result == RIXERR_NOERROR && value.address == nullptr)
            result = RIXERR_INVALIDDATA;
        uint8_t bytes[8] = {};
        // Widened to 64 bits first, so the answer has 8 bytes whatever the pointer size of the
        // platform.
        const uint64_t address = reinterpret_cast<uintptr_t>(value.address);
        std::memcpy(bytes, &address, sizeof bytes);
        RixReadResponse(source, invokeId, result, result == RIXERR_NOERROR ? 8 : 0,
                        result == RIXERR_NOERROR ? bytes : nullptr);
        return;
    }
    case RIXIGRP_SYM_SET_13:
    case RIXIGRP_SYM_SET_15:
        RixReadResponse(source, invokeId, RIXERR_NOERROR, 0, nullptr);
        return;
    case RIXIGRP_SYM_POINTER_TARGET:
    case RIXIGRP_SYM_REFERENCE_TARGET:
        // Pointer targets are not open to direct requests of any of the three kinds. They are
        // reached only through a handle, whose chain findHandleValue follows with its checks.
        RixReadResponse(source, invokeId, RIXERR_INVALIDACCESS, 0, nullptr);
        return;
    default:
        CRix::RixReadIndication(source, invokeId, indexGroup, indexOffset, length);
        return;
    }
    // Groups that need the symbol table, which is there.
    switch (indexGroup) {
    case RIXIGRP_SYM_VERSION:
        RixReadResponse(source, invokeId, RIXERR_NOERROR, 1, &symbolVersion_);
        return;
    case RIXIGRP_SYM_UPLOAD:
    case RIXIGRP_SYM_DT_UPLOAD: {
        const uint8_t* data = nullptr;
        // Goes in as the length the client asked for and comes back as the length of the part
        // found.
        uint32_t got = length;
        const uint32_t result = indexGroup == RIXIGRP_SYM_UPLOAD ? GetSymbolUpload(indexOffset, &data, &got)
                                                                 : GetDataTypeUpload(indexOffset, &data, &got);
        // No data means a length of 0, so that the response is not told to read from a null
        // pointer.
        if (data == nullptr)
            got = 0;
        RixReadResponse(source, invokeId, result, got, data);
        return;
    }
    case RIXIGRP_SYM_UPLOADINFO: {
        if (length < 8) {
            RixReadResponse(source, invokeId, RIXERR_INVALIDSIZE, 0, nullptr);
            return;
        }
        uint8_t bytes[8];
        RixPut32(bytes, table_->symbolCount);
        RixPut32(bytes + 4, table_->symbolAreaSize);
        RixReadResponse(source, invokeId, RIXERR_NOERROR, 8, bytes);
        return;
    }
    default: { // RIXIGRP_SYM_UPLOADINFO2
        if (length < 24) {
            RixReadResponse(source, invokeId, RIXERR_INVALIDSIZE, 0, nullptr);
            return;
        }
        // There are just two answer sizes: a request for 24 to 63 bytes gets 24, one for 64 or
        // more gets 64. In the long form everything from byte 28 on stays zero.
        uint8_t bytes[64] = {};
        RixPut32(bytes, table_->symbolCount);
        RixPut32(bytes + 4, table_->symbolAreaSize);
        RixPut32(bytes + 8, table_->typeCount);
        RixPut32(bytes + 12, table_->typeAreaSize);
        RixPut32(bytes + 16, table_->dynamicTotal);
        RixPut32(bytes + 20, usedDynCount_);
        const bool full = length >= 64;
        if (full)
            RixPut32(bytes + 24, inactiveDynCount_);
        RixReadResponse(source, invokeId, RIXERR_NOERROR, full ? 64 : 24, bytes);
        return;
    }
    }
}

void CRixWatchServerR3::RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                           uint32_t indexOffset, uint32_t length, const uint8_t* data) {
    // Cases handled here leave their result for the one response at the end. The default returns
    // instead, because CRix answers those requests itself and a second response must not follow.
    uint32_t result = RIXERR_NOERROR;
    switch (indexGroup) {
    case RIXIGRP_SYM_VALBYHND:
        result = writeHandleValue(indexOffset, length, data, false);
        break;
    case RIXIGRP_SYM_RELEASEHND: {
        // The handle comes either in 4 bytes of data or, with no data, as the index offset. Any
        // other length is refused.
        uint32_t handle = indexOffset;
        if (length == 4)
            handle = RixGet32(data);
        if (length != 4 && length != 0)
            result = RIXERR_INVALIDSIZE;
        else if (handleVersion(handle) != symbolVersion_)
            result = RIXERR_SYMBOLVERSIONINVALID;
        else
            result = ReleaseHandle(handle);
        break;
    }
    case RIXIGRP_SYM_DOWNLOAD2: {
        // Refused before anything is copied unless the areas the header
        // announces lie inside the received bytes.
        RixDownloadHeader header{};
        if (length >= RIX_DOWNLOAD_HEADER_SIZE) {
            header = {RixGet32(data), RixGet32(data + 4), RixGet32(data + 8),
                      RixGet32(data + 12), RixGet32(data + 16), RixGet32(data + 20)};
        }
        // Added in 64 bits: area sizes of 0xFFFFFFF0 and 0x20 would wrap to 0x10 in 32 bits and
        // seem to fit. A request too short for the header fails on the first test, so the zeroed
        // header is not used.
        if (length < RIX_DOWNLOAD_HEADER_SIZE ||
            uint64_t(RIX_DOWNLOAD_HEADER_SIZE) + header.symbolAreaSize + header.typeAreaSize > length) {
            result = RIXERR_INVALIDDATA;
            break;
        }
        // The symbol area follows the header directly and the type area follows the symbol area,
        // both still in the received bytes. AllocSymbolData gets them only after the size check.
        const uint8_t* symbolArea = data + RIX_DOWNLOAD_HEADER_SIZE;
        RixSymbolTable* fresh = AllocSymbolData(header, symbolArea, symbolArea + header.symbolAreaSize);
        result = fresh == nullptr ? uint32_t(RIXERR_NOMEMORY) : RixSymbolDownload2(&fresh);
        break;
    }
    case RIXIGRP_SYM_POINTER_TARGET:
    case RIXIGRP_SYM_REFERENCE_TARGET:
        result = RIXERR_INVALIDACCESS;
        break;
    default:
        CRix::RixWriteIndication(source, invokeId, indexGroup, indexOffset, length, data);
        return;
    }
    RixWriteResponse(source, invokeId, result);
}

void CRixWatchServerR3::RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                               const uint8_t* data) {
    auto refuse = [&](uint32_t result) { RixReadWriteResponse(source, invokeId, result, 0, nullptr); };
    uint32_t handle = 0;
    switch (indexGroup) {
    case RIXIGRP_SYM_HNDBYNAME: {
        // Checked before the name is looked up, so no handle exists yet that would have to be
        // released.
        if (readLength < 4)
            return refuse(RIXERR_INVALIDSIZE);
        if (const uint32_t result = handleByName(data, writeLength, &handle); result != RIXERR_NOERROR)
            return refuse(result);
        // Exactly 4 bytes asks for the plain handle; more asks for the form with size and type
        // name. In both the client keeps the handle and gives it back with a release request.
        if (readLength == 4) {
            uint8_t bytes[4];
            RixPut32(bytes, handle);
            RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, 4, bytes);
            return;
        }
        answerExtendedHandle(source, invokeId, handle, readLength);
        return;
    }
    case RIXIGRP_SYM_VALBYNAME:
        if (const uint32_t result = handleByName(data, writeLength, &handle); result != RIXERR_NOERROR)
            return refuse(result);
        answerHandleRead(source, invokeId, RixCmdReadWrite, handle, readLength, true);
        // Released only after the answer, which may read straight from the symbol's memory. The
        // client does not get to see this handle.
        ReleaseHandle(handle);
        return;
    case RIXIGRP_SYM_INFOBYNAME: {
        if (const uint32_t result = handleByName(data, writeLength, &handle); result != RIXERR_NOERROR)
            return refuse(result);
        uint32_t result = RIXERR_NOERROR;
        uint8_t bytes[12] = {};
        // A read length that is too short is noted rather than refused at once, so that the
        // release at the end is reached on every path.
        if (readLength < 12) {
            result = RIXERR_INVALIDSIZE;
        } else if ((handle & RIX_DYN_HANDLE_BIT) == 0) {
            const uint8_t* entry = symbolEntryOf(handle);
            if (entry == nullptr) {
                result = RIXERR_INVALIDOFFSET;
            } else {
                RixPut32(bytes, RixSymEntry::Group(entry));
                RixPut32(bytes + 4, RixSymEntry::Offset(entry));
                RixPut32(bytes + 8, RixSymEntry::Size(entry));
            }
        } else if (const RixDynSymbol* dyn = RixGetDynSymbolArrayEntry(handle); dyn == nullptr) {
            result = RIXERR_SYMBOLNOTFOUND;
        } else {
            // For a dynamic symbol the place and size come from the symbol itself, not from an
            // entry, so this also works while it is inactive.
            RixPut32(bytes, dyn->indexGroup);
            RixPut32(bytes + 4, dyn->indexOffset);
            RixPut32(bytes + 8, dyn->size);
        }
        // The handle was made for this answer only.
        ReleaseHandle(handle);
        RixReadWriteResponse(source, invokeId, result, result == RIXERR_NOERROR ? 12 : 0,
                             result == RIXERR_NOERROR ? bytes : nullptr);
        return;
    }
    case RIXIGRP_SYM_INFOBYNAMEEX: {
        if (const uint32_t result = handleByName(data, writeLength, &handle); result != RIXERR_NOERROR)
            return refuse(result);
        // A static symbol's entry is sent straight from the table, while that of a dynamic symbol
        // is built first. Both are cut to the read length, so a client may ask for just the
        // beginning.
        if ((handle & RIX_DYN_HANDLE_BIT) == 0) {
            const uint8_t* entry = symbolEntryOf(handle);
            if (entry == nullptr)
                refuse(RIXERR_SYMBOLNOTFOUND);
            else
                RixReadWriteResponse(source, invokeId, RIXERR_NOERROR,
                                     std::min(readLength, RixSymEntry::Length(entry)), entry);
        } else {
            uint8_t* entry = nullptr;
            uint32_t entryLength = 0;
            const uint32_t result = BuildDynSymbolEntry(handle, &entry, &entryLength);
            if (result != RIXERR_NOERROR)
                refuse(result);
            else
                RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, std::min(readLength, entryLength), entry);
            // The built entry belongs to this request and is freed once the response call is done.
            RixFreeBuffer(entry);
        }
        ReleaseHandle(handle);
        return;
    }
    case RIXIGRP_DATATYPEINFOBYNAMEEX: {
        if (writeLength > TYPE_NAME_MAX)
            return refuse(RIXERR_INVALIDDATA);
        // The key is built in the shared work area and lasts only until its next use, so the
        // lookup must follow at once.
        char* key = reinterpret_cast<char*>(workArea_);
        static_assert(TYPE_NAME_MAX <= RIX_WATCH_NAME_MAX, "the key always fits");
        RixUpperKey(reinterpret_cast<const char*>(data), writeLength, key);
        const uint8_t* type = FindDataType(key);
        if (type == nullptr)
            return refuse(RIXERR_SYMBOLNOTFOUND);
        const uint32_t entryLength = RixTypeEntry::Length(type);
        // Exactly 4 bytes asks for just the start of the entry. For an entry of 80 bytes, a read
        // length of 4 gets 4, 60 is refused and 100 gets 80.
        if (readLength == 4) {
            RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, 4, type);
            return;
        }
        if (readLength < entryLength)
            return refuse(RIXERR_INVALIDSIZE);
        RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, entryLength, type);
        return;
    }
    case RIXIGRP_SYM_POINTER_TARGET:
    case RIXIGRP_SYM_REFERENCE_TARGET:
        return refuse(RIXERR_INVALIDACCESS);
    case RIXIGRP_SUMUP_READ:
    case RIXIGRP_SUMUP_READ_LENGTHS:
        answerSumUp(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
        return;
    case RIXIGRP_CLIENT_QUERY: {
        if (writeLength != sizeof(LumAddr))
            return refuse(RIXERR_INVALIDSIZE);
        LumAddr client{};
        // Copied into a local address because the received bytes need not be aligned for the
        // structure. The length check before it makes sure that all its bytes are there.
        std::memcpy(&client, data, sizeof client);
        uint8_t bytes[4];
        RixPut32(bytes, HasNotificationClient(client) ? 1 : 0);
        RixReadWriteResponse(source, invokeId, RIXERR_NOERROR, 4, bytes);
        return;
    }
    default:
        CRix::RixReadWriteIndication(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
        return;
    }
}

void CRixWatchServerR3::RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId,
                                                           uint32_t indexGroup, uint32_t indexOffset,
                                                           RixNotificationAttrib attrib) {
    uint32_t handle = 0;
    uint32_t result = RIXERR_NOERROR;
    // The version belongs to no single symbol, so there is no handle to resolve, and element count
    // and size are 0.
    if (indexGroup == RIXIGRP_SYM_VERSION) {
        result = RixAddNotification(source, invokeId, indexGroup, indexOffset, &handle, attrib, 0, 0);
    } else if (indexGroup == RIXIGRP_SYM_VALBYHND) {
        // A static handle without a symbol is accepted: its checks find nothing to read.
        const HandleTarget target = ResolveHandle(indexOffset);
        switch (target.fault) {
        case HandleFault::none:
        case HandleFault::noSlot:
            break;
        case HandleFault::noTable:
            result = RIXERR_SYMBOLNOTFOUND;
            break;
        case HandleFault::otherVersion:
            result = RIXERR_SYMBOLVERSIONINVALID;
            break;
        case HandleFault::inactive:
            result = RIXERR_SYMBOLNOTACTIVE;
            break;
        default:
            // Reached for a static index out of range and for a dynamic symbol that is gone. The
            // latter is an invalid offset here, whereas reading it gives symbol not found.
            result = RIXERR_INVALIDOFFSET;
        }
        // Only a dynamic symbol brings an element count and size. For a static handle, with or
        // without a symbol behind it, both are 0.
        if (result == RIXERR_NOERROR)
            result = RixAddNotification(source, invokeId, indexGroup, indexOffset, &handle, attrib,
                                        target.dyn != nullptr ? target.dyn->elementCount : 0,
                                        target.dyn != nullptr ? target.dyn->elementSize : 0);
    } else {
        CRix::RixAddDeviceNotificationIndication(source, invokeId, indexGroup, indexOffset, attrib);
        return;
    }
    RixAddDeviceNotificationResponse(source, invokeId, result, result == RIXERR_NOERROR ? handle : 0);
}

void CRixWatchServerR3::RixDelDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId,
                                                           uint32_t handle) {
    RixDelDeviceNotificationResponse(source, invokeId, RixDelNotification(source, handle));
}

// ---- Responses and confirmations ----

uint32_t CRixWatchServerR3::RixWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result) {
    if (isInternal(target))
        return RixInternalResponse(invokeId, result, 0, nullptr);
    return CRix::RixWriteResponse(target, invokeId, result);
}

uint32_t CRixWatchServerR3::RixReadResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                            uint32_t length, const void* data) {
    if (isInternal(target))
        return RixInternalResponse(invokeId, result, length, data);
    return CRix::RixReadResponse(target, invokeId, result, length, data);
}

uint32_t CRixWatchServerR3::RixReadWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                                 uint32_t length, const void* data) {
    if (isInternal(target))
        return RixInternalResponse(invokeId, result, length, data);
    return CRix::RixReadWriteResponse(target, invokeId, result, length, data);
}

void CRixWatchServerR3::RixWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) {
    // Confirmations of the server's own writes end here. The invoke id alone decides, so other
    // requests must not use this id or their confirmation is lost.
    if (invokeId == RIX_WATCH_OWN_INVOKEID)
        return;
    CRix::RixWriteConfirmation(source, invokeId, result);
}

void CRixWatchServerR3::RixReadConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                            uint32_t length, const uint8_t* data) {
    if (invokeId == RIX_WATCH_OWN_INVOKEID) {
        // Answers to the server's own reads all go to the pool of dynamic symbols, with the result
        // passed on, so failures have to be handled there.
        OnDynSymPoolAnswer(result, length, data);
        return;
    }
    CRix::RixReadConfirmation(source, invokeId, result, length, data);
}

// ---- Hooks and their defaults ----

uint32_t CRixWatchServerR3::RixReservedOperation1() { return RIXERR_SRVNOTSUPP; }
uint32_t CRixWatchServerR3::RixReservedOperation2() { return RIXERR_SRVNOTSUPP; }
uint32_t CRixWatchServerR3::GetServerCycle() { return serverCycle_; }
void CRixWatchServerR3::SetServerCycle(uint32_t cycle) { serverCycle_ = cycle; }
uint32_t CRixWatchServerR3::GetSubCycleBase() { return 0; }
uint32_t CRixWatchServerR3::RixInternalResponse(uint32_t, uint32_t, uint32_t, const void*) {
    return RIXERR_SRVNOTSUPP;
}
// With this default, values of static symbols fail as invalid data, while dynamic ones fall back
// to their index group. An override must set the count to the bytes really available, since
// callers compare it with the size they need.
void* CRixWatchServerR3::GetDataAddress(uint32_t, uint32_t, uint32_t*) { return nullptr; }
void* CRixWatchServerR3::GetTargetAddress(uint32_t, void*, uint32_t*) { return nullptr; }
CRixLog* CRixWatchServerR3::GetLogger() { return nullptr; }
void CRixWatchServerR3::OnSymbolVersionChanged() {}
bool CRixWatchServerR3::HasSymbolTable() { return table_ != nullptr; }
// Empty by default, so longer values are copied without any guard unless a derived class supplies
// one. An override must allow for being held during a whole response call, as answerHandleRead
// does.
void CRixWatchServerR3::LockData() {}
void CRixWatchServerR3::UnlockData() {}
uint8_t* CRixWatchServerR3::AllocSymbolMemory(uint64_t bytes) {
    // RixAllocBuffer gets a 32-bit size. Without this test a request for 0x100000010 bytes would
    // be cut to 16 and seem to succeed.
    return bytes > UINT32_MAX ? nullptr : RixAllocBuffer(uint32_t(bytes));
}
// Forms a pair with AllocSymbolMemory: a derived class that takes its memory elsewhere has to
// replace both.
void CRixWatchServerR3::FreeSymbolMemory(uint8_t* memory) { RixFreeBuffer(memory); }

} // namespace KwKesto
