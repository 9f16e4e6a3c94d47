// Symbol table of the watch server: checking and installing a download, full
// download and online change, uploads, name searches, elementary types and
// the layout services over data types.
#include "rix/watch/RixWatchInternal.h"

#include <algorithm>
#include <new>

namespace KwKesto {

namespace {

// Rounds up to the next multiple of 8: 13 gives 16, and 16 stays 16. AllocSymbolData sizes the
// byte areas with it, so that the pointer and slot arrays placed behind them start on an 8-byte
// boundary.
constexpr uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

// The three texts of an entry starting at fixed, each with its NUL, inside
// length bytes; answers the offset behind them, 0 when they do not fit.
uint64_t textsEnd(const uint8_t* e, uint64_t fixed, uint64_t length, uint16_t name, uint16_t typeName,
                  uint16_t comment) {
    // The sums are 64-bit, so three 16-bit text lengths cannot wrap them. With fixed = 100, a name
    // of 3, a type name of 4 and an empty comment, the NULs must lie at 103, 108 and 109, and the
    // answer is 110.
    const uint64_t nameEnd = fixed + name;
    const uint64_t typeEnd = nameEnd + 1 + typeName;
    const uint64_t commentEnd = typeEnd + 1 + comment;
    // The length test comes first: commentEnd is the largest of the three offsets, so once it lies
    // inside the entry the three reads for the NULs do too.
    if (commentEnd + 1 > length || e[nameEnd] != 0 || e[typeEnd] != 0 || e[commentEnd] != 0)
        return 0;
    return commentEnd + 1;
}

// The fixed part must be present before the length fields in it can be read, and the entry's own
// length must fit what is left of the area. Bytes behind the texts are allowed, so an entry may be
// longer than its contents need.
bool symbolEntryValid(const uint8_t* e, uint64_t available) {
    if (available < RIX_SYMENTRY_FIXED)
        return false;
    const uint32_t length = RixSymEntry::Length(e);
    if (length < RIX_SYMENTRY_FIXED || length > available)
        return false;
    uint64_t end = textsEnd(e, RIX_SYMENTRY_FIXED, length, RixSymEntry::NameLength(e), RixSymEntry::TypeNameLength(e),
                            RixSymEntry::CommentLength(e));
    // With this flag 16 more bytes follow the texts and have to fit into the entry as well.
    if (end != 0 && (RixSymEntry::Flags(e) & RIX_SYMFLAG_TYPEGUID) != 0)
        end += 16;
    return end != 0 && end <= length;
}

// A data type entry and its nested members, at most RIX_WATCH_TYPE_DEPTH deep.
bool typeEntryValid(const uint8_t* e, uint64_t available, uint32_t depth) {
    // The depth limit also bounds the recursion: received data decides how deep members nest, and
    // without the limit it would decide how much stack is used.
    if (available < RIX_TYPEENTRY_FIXED || depth >= RIX_WATCH_TYPE_DEPTH)
        return false;
    const uint32_t length = RixTypeEntry::Length(e);
    if (length < RIX_TYPEENTRY_FIXED || length > available)
        return false;
    uint64_t at = textsEnd(e, RIX_TYPEENTRY_FIXED, length, RixTypeEntry::NameLength(e),
                           RixTypeEntry::TypeNameLength(e), RixTypeEntry::CommentLength(e));
    if (at == 0)
        return false;
    // The length covers the fixed part, so an identifier lies inside the entry.
    const uint8_t* guid = CRixWatchServerR3::GetTypeGuid(e);
    // Bounds and members have to end before the identifier, which takes the last 16 bytes. Without
    // one they may reach up to the end of the entry.
    const uint64_t limit = guid != nullptr ? uint64_t(guid - e) : length;
    // Each dimension takes 8 bytes, a 32-bit lower bound and a 32-bit element count. The check
    // behind it keeps limit - at from wrapping below zero in the member loop.
    at += 8u * RixTypeEntry::Dimensions(e);
    if (at > limit)
        return false;
    // A member is checked against the rest of its parent before its length is used to step on, so
    // at cannot pass limit. That makes it possible for the layout code further down to walk
    // members by their lengths without checking again.
    for (uint32_t m = 0; m < RixTypeEntry::Members(e); ++m) {
        if (!typeEntryValid(e + at, limit - at, depth + 1))
            return false;
        at += RixTypeEntry::Length(e + at);
    }
    return true;
}

// Walks count entries of an area by their lengths. 0: the entries fill the
// area exactly; 1: an entry runs past it or is malformed; 2: they end short.
int areaCheck(const uint8_t* area, uint32_t size, uint32_t count, bool types) {
    // A valid entry is never longer than available, so offset stays within size and the
    // subtraction cannot wrap. An empty area with a count of 0 passes. With a count above 0 it
    // answers 1 before a byte is read, so a null area of size 0 does no harm here.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t available = size - offset;
        if (!(types ? typeEntryValid(area + offset, available, 0) : symbolEntryValid(area + offset, available)))
            return 1;
        offset += RixGet32(area + offset);
    }
    return offset == size ? 0 : 2;
}

// The element count of an elementary string type name with its "(n)": n,
// or -1 when it cannot be read. The bare word is the caller's.
int64_t stringLength(const char* name, size_t word) {
    // For "STRING(80)" and a word of 6 the digits start at index 7 and the result is 80.
    // "STRING()" is refused by the length test, since it has no digit between the parentheses.
    const size_t length = std::strlen(name);
    if (length <= word + 2 || name[word] != '(' || name[length - 1] != ')')
        return -1;
    uint64_t n = 0;
    for (size_t i = word + 1; i + 1 < length; ++i) {
        // The limit is tested before the multiplication, so n ends at 0x10000000 * 10 + 9 =
        // 2684354569 at the most. That still fits 32 bits with one added, which the STRING case of
        // GetElementarySize relies on.
        if (name[i] < '0' || name[i] > '9' || n > 0x10000000)
            return -1;
        n = n * 10 + uint64_t(name[i] - '0');
    }
    return int64_t(n);
}

struct Elementary {
    const char* name;
    uint32_t size;
    uint32_t typeId;
};
// Names are compared whole and with their case. The two string rows agree with the formulas in
// GetElementarySize: 80 characters and a NUL make 81 bytes, and 81 units of 4 bytes make 324.
// Names with a length in parentheses are not found here and go through stringLength.
constexpr Elementary kElementary[] = {
    {"BOOL", 1, 33},   {"BYTE", 1, 17},  {"USINT", 1, 17}, {"SINT", 1, 16},  {"WORD", 2, 18},
    {"UINT", 2, 18},   {"INT", 2, 2},    {"DWORD", 4, 19}, {"UDINT", 4, 19}, {"DINT", 4, 3},
    {"LWORD", 8, 21},  {"ULINT", 8, 21}, {"LINT", 8, 20},  {"REAL", 4, 4},   {"LREAL", 8, 5},
    {"LTIME", 8, 65},
    // The bare words at their default lengths.
    {"STRING", 81, 30}, {"WSTRING", 324, 31},
};

// Moves the entries of one list to another (both sentinel-headed).
void takeList(RixDynLink& to, RixDynLink& from) {
    // The first and last entry point back at their list head, so both have to be turned to the new
    // head. What was in the target list before is dropped without being released.
    to.Reset();
    if (from.Empty())
        return;
    to.next = from.next;
    to.prev = from.prev;
    to.next->prev = &to;
    to.prev->next = &to;
    from.Reset();
}

} // namespace

// Builds the table, both areas, the slots and dynamic pool 0 in a single zeroed block, so one
// FreeSymbolMemory call gives all of it back. The areas are copied, and the caller's buffers are
// not referenced afterwards. It only reads the server's current table and counters;
// RixSymbolDownload2 installs the result. Null means refused or out of memory, with nothing left
// allocated.
RixSymbolTable* CRixWatchServerR3::AllocSymbolData(const RixDownloadHeader& header, const uint8_t* symbolArea,
                                                   const uint8_t* typeArea) {
    // Every entry is checked before anything is allocated or copied.
    if (header.typeAreaSize != 0 && typeArea == nullptr)
        return nullptr;
    if (header.symbolAreaSize != 0 && symbolArea == nullptr)
        return nullptr;
    // Types are checked before symbols, and both before any size is computed. The loops below that
    // set up types and slots trust the entry lengths because of this.
    switch (areaCheck(typeArea, header.typeAreaSize, header.typeCount, true)) {
    case 1:
        RixWatchLog(*this, RIX_WATCH_LOG_ERROR, "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!");
        return nullptr;
    case 2:
        RixWatchLog(*this, RIX_WATCH_LOG_ERROR, "CRixWatchServerR3::AllocSymbolData, offs != m_nDataTSize!");
        return nullptr;
    }
    switch (areaCheck(symbolArea, header.symbolAreaSize, header.symbolCount, false)) {
    case 1:
        RixWatchLog(*this, RIX_WATCH_LOG_ERROR, "CRixWatchServerR3::AllocSymbolData, offs > m_nSymSize!");
        return nullptr;
    case 2:
        RixWatchLog(*this, RIX_WATCH_LOG_ERROR, "CRixWatchServerR3::AllocSymbolData, offs != m_nSymSize!");
        return nullptr;
    }

    // Pool 0 gives every dynamic handle of the table being replaced a place.
    const uint32_t pool0 = std::max(header.dynamicWanted, table_ != nullptr ? table_->dynamicTotal : 0u);
    if (pool0 >= RIX_DYN_TOTAL_LIMIT)
        return nullptr;
    // In an online change new symbols are numbered on from staticHandleCount_, and in the worst
    // case no symbol keeps its old handle. With 100 numbers used and 20 symbols downloaded,
    // handles up to 119 can appear, so 120 slots are needed.
    uint64_t handleSlots = uint64_t(staticHandleCount_) + header.symbolCount;
    // Handle numbers are 23 bits. A full download numbers from 0 again, so
    // the numbers used up by online changes do not stop it.
    if (header.onlineChange == 0 && handleSlots > RIX_HANDLE_INDEX_MASK + 1)
        handleSlots = header.symbolCount;
    // The offsets are summed in 64 bits, so counts from the header cannot wrap them. Each byte
    // area gets 4 spare bytes, which the memset leaves zero, and is then rounded up: an area of 13
    // bytes takes 24.
    const uint64_t symbolAt = align8(sizeof(RixSymbolTable));
    const uint64_t typeAt = symbolAt + align8(uint64_t(header.symbolAreaSize) + 4);
    const uint64_t typePointersAt = typeAt + align8(uint64_t(header.typeAreaSize) + 4);
    const uint64_t slotsAt = typePointersAt + 8 * uint64_t(header.typeCount);
    const uint64_t handleSlotsAt = slotsAt + sizeof(RixSymbolSlot) * uint64_t(header.symbolCount);
    const uint64_t poolAt = handleSlotsAt + sizeof(RixSymbolSlot) * handleSlots;
    const uint64_t poolPointersAt = poolAt + sizeof(RixDynSymbol) * uint64_t(pool0);
    const uint64_t bytes = poolPointersAt + sizeof(RixDynSymbol*) * uint64_t(pool0);
    // Catches an online change that would run out of 23-bit handle numbers, and a download that
    // has too many symbols on its own. Nothing has been allocated at this point.
    if (handleSlots > RIX_HANDLE_INDEX_MASK + 1)
        return nullptr;
    uint8_t* block = AllocSymbolMemory(bytes);
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, bytes);

    // The table and the arrays behind it are constructed in place. FreeSymbolData returns the
    // block without running destructors, so a member added to these types must not own anything
    // that needs one.
    RixSymbolTable* table = new (block) RixSymbolTable;
    table->symbolCount = header.symbolCount;
    table->symbolAreaSize = header.symbolAreaSize;
    table->typeCount = header.typeCount;
    table->typeAreaSize = header.typeAreaSize;
    table->dynamicWanted = header.dynamicWanted;
    table->pool0Size = pool0;
    table->onlineChange = header.onlineChange;
    table->symbolArea = block + symbolAt;
    table->typeArea = block + typeAt;
    if (header.symbolAreaSize != 0)
        std::memcpy(table->symbolArea, symbolArea, header.symbolAreaSize);
    if (header.typeAreaSize != 0)
        std::memcpy(table->typeArea, typeArea, header.typeAreaSize);

    table->types = reinterpret_cast<const uint8_t**>(block + typePointersAt);
    // The entries lie back to back, so adding up their lengths finds each start. areaCheck has
    // shown that exactly this many entries fill the area.
    for (uint32_t i = 0, offset = 0; i < header.typeCount; ++i) {
        table->types[i] = table->typeArea + offset;
        offset += RixTypeEntry::Length(table->types[i]);
    }
    table->symbols = reinterpret_cast<RixSymbolSlot*>(block + slotsAt);
    for (uint32_t i = 0, offset = 0; i < header.symbolCount; ++i) {
        RixSymbolSlot* slot = new (&table->symbols[i]) RixSymbolSlot;
        // The slot refers to the copy inside the block, so it lives exactly as long as the table.
        slot->entry = table->symbolArea + offset;
        offset += RixSymEntry::Length(slot->entry);
    }
    table->handleSlots = reinterpret_cast<RixSymbolSlot*>(block + handleSlotsAt);
    table->handleSlotCount = uint32_t(handleSlots);
    // The handle slots start out without a symbol. RixSymbolDownload2 fills those whose number is
    // in use, and the others stay empty.
    for (uint64_t i = 0; i < handleSlots; ++i)
        new (&table->handleSlots[i]) RixSymbolSlot;

    // Pool 0 is part of the block, unlike the later pools, which have blocks of their own. Its
    // entries are neither numbered nor linked into the free list yet; RixSymbolDownload2 does
    // both.
    RixDynPool& pool = table->pools[0];
    pool.block = block + poolAt;
    pool.entries = reinterpret_cast<RixDynSymbol**>(block + poolPointersAt);
    pool.size = pool0;
    for (uint32_t i = 0; i < pool0; ++i)
        pool.entries[i] = new (pool.block + sizeof(RixDynSymbol) * i) RixDynSymbol;
    return table;
}

// Gives back the pools that have their own blocks, then the table, and clears the caller's
// pointer. A null table is accepted, which lets RixSymbolDownload2 call it when there was no old
// one.
void CRixWatchServerR3::FreeSymbolData(RixSymbolTable** table) {
    if (table == nullptr || *table == nullptr)
        return;
    const LumAddr memoryService = RixLocalMemoryService();
    // Starts at 1 because pool 0 goes with the table's own block. The loop has to run before that
    // block is released, as the pool records are stored in it.
    for (uint32_t p = 1; p < RIX_DYN_POOLS; ++p) {
        RixDynPool& pool = (*table)->pools[p];
        if (pool.block == nullptr)
            continue;
        // The address travels as 8 bytes whatever the pointer size of the platform, which is why
        // it is widened to 64 bits before the copy.
        uint8_t address[8];
        const uint64_t value = reinterpret_cast<uintptr_t>(pool.block);
        std::memcpy(address, &value, sizeof address);
        RixWriteRequest(&memoryService, RIX_WATCH_OWN_INVOKEID, RIX_POOL_MEMORY_GROUP, 0, sizeof address, address);
    }
    FreeSymbolMemory(reinterpret_cast<uint8_t*>(*table));
    *table = nullptr;
}

// Takes over the table, so the caller's pointer is cleared whatever the result. The new table
// becomes table_ first, because carrying dynamic symbols over looks names up in it, and the old
// one is freed last. A full download starts a new symbol version and numbers handles from 0; an
// online change keeps the version and as many handles as it can.
uint32_t CRixWatchServerR3::RixSymbolDownload2(RixSymbolTable** tablePointer) {
    RixSymbolTable* table = *tablePointer;
    *tablePointer = nullptr;
    if (table == nullptr)
        return RIXERR_NOMEMORY;
    RixSymbolTable* old = table_;
    table_ = table;
    downloadBusy_ = 1;
    table->dynamicTotal = std::max(table->dynamicWanted, old != nullptr ? old->dynamicTotal : 0u);

    // Every pool-0 entry is free; the old inactive symbols wait aside.
    freeDynSymbols_.Reset();
    // These entries still live in the old table's pools, so the list can be used only until that
    // table is freed at the end.
    RixDynLink oldInactive;
    takeList(oldInactive, inactiveDynSymbols_);
    for (uint32_t i = 0; i < table->pools[0].size; ++i)
        table->pools[0].entries[i]->LinkBefore(&freeDynSymbols_);
    usedDynCount_ = 0;
    inactiveDynCount_ = 0;
    poolGrowthRefused_ = 0;

    uint32_t result = RIXERR_NOERROR;
    // A table without symbols gets no handles and leaves the symbol version as it was.
    if (table->symbolCount != 0) {
        // A dynamic handle is the version in the top byte, the dynamic bit, and the entry's index
        // in the pool. Entry 5 in version 3 becomes (3 << 24) + RIX_DYN_HANDLE_BIT + 5.
        auto numberPool = [&](uint8_t version) {
            for (uint32_t i = 0; i < table->pools[0].size; ++i)
                table->pools[0].entries[i]->handle = (uint32_t(version) << 24) + RIX_DYN_HANDLE_BIT + i;
        };
        if (table->onlineChange == 0) {
            // The version counts 1 to 255 and then starts again at 1. It skips 0, the value the
            // server has before its first full download.
            symbolVersion_ = symbolVersion_ == 255 ? 1 : uint8_t(symbolVersion_ + 1);
            OnSymbolVersionChanged();
            staticHandleCount_ = 0;
            for (uint32_t i = 0; i < table->symbolCount; ++i) {
                // In a full download the handle number is simply the symbol's index, so handle
                // slot i and symbol i share one entry. AllocSymbolData provides at least
                // symbolCount slots for this.
                table->symbols[i].handle = (uint32_t(symbolVersion_) << 24) + i;
                table->handleSlots[i].entry = table->symbols[i].entry;
                table->handleSlots[i].handle = table->symbols[i].handle;
            }
            staticHandleCount_ = table->symbolCount;
            numberPool(symbolVersion_);
            // The clients of list 0 are checked only now, when the version, the static handles and
            // the pool numbers all belong to the new table.
            uint64_t now = 0;
            GetFileTime(&now);
            CheckVersionClients(now);
        } else if (old == nullptr) {
            // No handles for the symbols; the pool entries are numbered all
            // the same, so that a dynamic symbol made now has a handle.
            numberPool(symbolVersion_);
        } else {
            // Both tables are sorted by name: a symbol that stays keeps its handle.
            uint32_t o = 0;
            // A merge in one pass, with o only moving forward; it depends on both tables having
            // strcmp order. With old A, B, D as 0, 1, 2 and new A, C, D, A keeps 0, C gets the
            // next unused number 3 and D keeps 2. Number 1 is not given out again and its slot
            // stays empty, so a handle to B does not reach another symbol.
            for (uint32_t i = 0; i < table->symbolCount; ++i) {
                RixSymbolSlot& slot = table->symbols[i];
                const char* name = RixSymEntry::Name(slot.entry);
                int order = 1;
                while (o < old->symbolCount &&
                       (order = std::strcmp(RixSymEntry::Name(old->symbols[o].entry), name)) < 0)
                    ++o;
                if (o < old->symbolCount && order == 0)
                    slot.handle = old->symbols[o].handle;
                else
                    slot.handle = (uint32_t(symbolVersion_) << 24) + staticHandleCount_++;
                // The slot index is the number part of the handle, without the version. A number
                // beyond the array gets no slot, which keeps the write inside the block.
                const uint32_t index = slot.handle & RIX_HANDLE_INDEX_MASK;
                if (index < table->handleSlotCount) {
                    table->handleSlots[index].entry = slot.entry;
                    table->handleSlots[index].handle = slot.handle;
                }
            }
            numberPool(symbolVersion_);
            // Has to follow numberPool, because old handles find their new pool entries by number,
            // and has to come before the old table is freed, because names are rebuilt from its
            // types.
            result = CarryDynSymbols(old, oldInactive);
            if (result != RIXERR_NOERROR)
                old = nullptr; // freed with the new table
        }
    }
    // Only now does nothing refer to the old table any more: its symbols, its dynamic entries and
    // the list set aside above have all been dealt with.
    FreeSymbolData(&old);
    downloadBusy_ = 0;
    return result;
}

// Keeps dynamic handles usable over an online change. For each old symbol in use it rebuilds the
// full name from the old types, resolves it in the new table through a temporary handle, copies
// that result, and fills the pool entry with the old number from it. A name that is gone or has
// changed its shape leaves its handle inactive. Without memory for the copies both tables are
// freed and the server is left with none.
uint32_t CRixWatchServerR3::CarryDynSymbols(RixSymbolTable* old, RixDynLink& oldInactive) {
    // Room for one head and 17 chain elements. An old chain with more entries cannot match the
    // number copied, so its handle goes inactive.
    constexpr uint32_t scratchEntries = 18;
    uint8_t* scratchBlock = RixAllocBuffer(scratchEntries * sizeof(RixDynSymbol));
    if (scratchBlock == nullptr) {
        RixWatchLog(*this, RIX_WATCH_LOG_ERROR, "CRixWatchServerR3::RixSymbolDownload2, failed!");
        FreeSymbolData(&table_);
        FreeSymbolData(&old);
        freeDynSymbols_.Reset();
        inactiveDynSymbols_.Reset();
        usedDynCount_ = inactiveDynCount_ = 0;
        return RIXERR_NOMEMORY;
    }
    RixDynSymbol* scratch = reinterpret_cast<RixDynSymbol*>(scratchBlock);

    // The free pool entry of an old handle's number, taken off the free list.
    auto takeNumber = [&](uint32_t handle, uint32_t refCount) -> RixDynSymbol* {
        // The lookup goes to the new table, whose pool entries carry the same numbers. A count
        // other than 0 means the entry is already taken, and the old handle is then not carried
        // over.
        RixDynSymbol* entry = RixGetDynSymbolArrayEntry(handle);
        if (entry == nullptr || entry->refCount != 0)
            return nullptr;
        entry->Unlink();
        entry->refCount = refCount;
        // The address is cleared so that none from an earlier use of the entry remains.
        entry->dataAddress = nullptr;
        ++usedDynCount_;
        return entry;
    };
    // The entry keeps its number and reference count, so the client's handle still leads to it,
    // while the null symbol marks it as having nothing behind it.
    auto makeInactive = [&](RixDynSymbol* entry) {
        // The chain behind the head goes back to the free list.
        DynPoolAccess().give(entry->chain);
        entry->chain = nullptr;
        entry->symbol = nullptr;
        entry->LinkBefore(&inactiveDynSymbols_);
        ++inactiveDynCount_;
    };

    char name[513];
    for (uint32_t s = 0; s < old->symbolCount; ++s) {
        // The users list holds the heads only; further elements hang on each head through chain.
        // Walking it is unaffected by the work below, which links and unlinks entries of the new
        // table.
        RixDynLink& users = old->symbols[s].users;
        for (RixDynLink* link = users.next; link != &users; link = link->next) {
            const RixDynSymbol* dyn = static_cast<const RixDynSymbol*>(link);
            const uint32_t nameLength = GetDynSymbolName(dyn, name, sizeof name, old->types, old->typeCount);
            if (nameLength == 0)
                continue;
            // The name in the new table, copied with its chain.
            uint32_t copied = 0;
            uint32_t error = RIXERR_SYMBOLNOTFOUND;
            const uint32_t handle = GetHandleByName(name, nameLength, &error);
            // Without the dynamic bit the name now belongs to a static symbol. copied then stays
            // 0, as it does for a removed name, and the old handle ends up inactive.
            if (handle == 0 || (handle & RIX_DYN_HANDLE_BIT) == 0) {
                if (handle != 0)
                    RixWatchLog(*this, RIX_WATCH_LOG_WARNING,
                                "CRixWatchServerR3::RixSymbolDownload2 (Online Change) Symbol '%s' changed from "
                                "dynamic to static",
                                name);
                else
                    RixWatchLog(*this, RIX_WATCH_LOG_WARNING,
                                "CRixWatchServerR3::RixSymbolDownload2 (Online Change) Symbol '%s' removed", name);
            } else {
                for (const RixDynSymbol* e = RixGetDynSymbolArrayEntry(handle); e != nullptr && copied < scratchEntries;
                     e = e->chain)
                    std::memcpy(static_cast<void*>(&scratch[copied++]), static_cast<const void*>(e),
                                sizeof(RixDynSymbol));
                // Released before takeNumber runs, because the temporary handle may occupy the
                // very number the old handle needs. The copies in scratch remain usable, since
                // only their plain values are read and their links are not followed.
                ReleaseHandle(handle);
            }

            RixDynSymbol* entry = takeNumber(dyn->handle, dyn->refCount);
            if (entry == nullptr)
                continue;
            // Stays true only when the name gives as many entries as before and each has its old
            // size. If an element grew from 40 to 48 bytes, the handle goes inactive instead of
            // leading to a value of another size.
            bool same = copied != 0;
            auto adopt = [&](RixDynSymbol* to, const RixDynSymbol* from, uint32_t index) {
                if (index >= copied)
                    return;
                const RixDynSymbol& copy = scratch[index];
                to->symbol = copy.symbol;
                to->dataType = copy.dataType;
                to->indexGroup = copy.indexGroup;
                to->indexOffset = copy.indexOffset;
                to->size = copy.size;
                to->nameLength = copy.nameLength;
                // Kept from the old symbol: its sampling and name bookkeeping.
                to->elementCount = from->elementCount;
                to->elementSize = from->elementSize;
                to->memberProduct = copy.memberProduct;
                to->memberIndex = copy.memberIndex;
                if (copy.size != from->size)
                    same = false;
            };
            adopt(entry, dyn, 0);
            // Counts the old entries, the head being 0. After a complete walk it equals the length
            // of the old chain, and comparing it with copied finds a new chain that is shorter or
            // longer.
            uint32_t index = 1;
            RixDynSymbol* last = entry;
            for (const RixDynSymbol* element = dyn->chain; element != nullptr; element = element->chain, ++index) {
                RixDynSymbol* carried = takeNumber(element->handle, element->refCount);
                // When one element's number cannot be had, the chain ends here. makeInactive then
                // gives back the elements already attached.
                if (carried == nullptr) {
                    same = false;
                    break;
                }
                last->chain = carried;
                last = carried;
                adopt(carried, element, index);
            }
            if (index != copied)
                same = false;
            if (!same || entry->symbol == nullptr) {
                makeInactive(entry);
            } else {
                entry->LinkBefore(&entry->symbol->users);
            }
        }
    }
    // Symbols that were inactive before have no symbol left to rebuild a name from, so they only
    // keep their number and count and stay inactive.
    for (RixDynLink* link = oldInactive.next; link != &oldInactive; link = link->next) {
        const RixDynSymbol* dyn = static_cast<const RixDynSymbol*>(link);
        if (RixDynSymbol* entry = takeNumber(dyn->handle, dyn->refCount))
            makeInactive(entry);
    }
    RixFreeBuffer(scratchBlock);
    return RIXERR_NOERROR;
}

// The lists are reset because the entries linked in them went away with the table. symbolVersion_
// is left alone, so the next full download counts on from it and handles from before carry a
// different version.
void CRixWatchServerR3::ResetSymbolTable() {
    FreeSymbolData(&table_);
    staticHandleCount_ = 0;
    usedDynCount_ = 0;
    inactiveDynCount_ = 0;
    poolGrowthRefused_ = 0;
    freeDynSymbols_.Reset();
    inactiveDynSymbols_.Reset();
}

// Upload of one area: all of it, entry o, or the entries from o' that fit.
// entryAt(i) answers entry i (from 0); the entries lie one after the other.
template <class EntryAt>
static uint32_t uploadEntries(EntryAt entryAt, uint32_t count, const uint8_t* area, uint32_t areaSize, uint32_t offset,
                       const uint8_t** data, uint32_t* length) {
    // The requested length is saved before the outputs are cleared, so each error path leaves null
    // and 0 behind. On success data points into the area itself and nothing is copied.
    const uint32_t wanted = *length;
    *data = nullptr;
    *length = 0;
    if (offset == 0) {
        // The whole area is given out complete or not at all; it is never cut to the buffer.
        if (wanted < areaSize)
            return RIXERR_INVALIDSIZE;
        *data = area;
        *length = areaSize;
        return RIXERR_NOERROR;
    }
    // Single entries are numbered from 1, because 0 asks for the whole area: offset 3 answers the
    // entry with index 2.
    if (offset <= count) {
        const uint8_t* entry = entryAt(offset - 1);
        if (RixGet32(entry) > wanted)
            return RIXERR_INVALIDSIZE;
        *data = entry;
        *length = RixGet32(entry);
        return RIXERR_NOERROR;
    }
    // With the top bit set, the rest is an index from 0: 0x80000005 starts at index 5, and
    // 0x80000000 at the first entry. A start beyond count succeeds with no data, while a start
    // equal to count answers RIXERR_INVALIDSIZE.
    const uint32_t first = offset & 0x7FFFFFFF;
    if (first > count)
        return RIXERR_NOERROR;
    if (first == count)
        return RIXERR_INVALIDSIZE;
    // Adds whole entries while they fit. With lengths 40, 60 and 50 and room for 110 bytes it
    // answers the first two, 100 bytes. If not even the first fits, the size is refused.
    uint64_t total = 0;
    for (uint32_t i = first; i < count && total + RixGet32(entryAt(i)) <= wanted; ++i)
        total += RixGet32(entryAt(i));
    if (total == 0)
        return RIXERR_INVALIDSIZE;
    *data = entryAt(first);
    *length = uint32_t(total);
    return RIXERR_NOERROR;
}

// The answer points into table_, so it must be used or copied before a download or reset frees
// that table.
uint32_t CRixWatchServerR3::GetSymbolUpload(uint32_t offset, const uint8_t** data, uint32_t* length) {
    if (table_ == nullptr) {
        *data = nullptr;
        *length = 0;
        return RIXERR_INVALIDOFFSET;
    }
    const RixSymbolSlot* slots = table_->symbols;
    return uploadEntries([slots](uint32_t i) { return slots[i].entry; }, table_->symbolCount, table_->symbolArea,
                         table_->symbolAreaSize, offset, data, length);
}

uint32_t CRixWatchServerR3::GetDataTypeUpload(uint32_t offset, const uint8_t** data, uint32_t* length) {
    if (table_ == nullptr) {
        *data = nullptr;
        *length = 0;
        return RIXERR_INVALIDOFFSET;
    }
    const uint8_t* const* types = table_->types;
    return uploadEntries([types](uint32_t i) { return types[i]; }, table_->typeCount, table_->typeArea, table_->typeAreaSize, offset, data,
                         length);
}

// The key is built in workArea_, scratch space shared by the whole server, so it must not be
// relied on after other code has used that area. A name that RixUpperKey does not accept finds
// nothing.
RixSymbolSlot* CRixWatchServerR3::FindSymbol(const char* name) {
    if (table_ == nullptr || name == nullptr)
        return nullptr;
    char* key = reinterpret_cast<char*>(workArea_);
    if (!RixUpperKey(name, RIX_WATCH_NAME_MAX + 1, key))
        return nullptr;
    return RixFindSymbolKey(table_, key);
}

// Searches by bisection, so the types have to be sorted by name. A caller may pass another list
// with its count, as the online change does with the old table's types when it rebuilds names;
// without a list, typeCount is ignored and the current table is used.
const uint8_t* CRixWatchServerR3::FindDataType(const char* name, const uint8_t* const* types, uint32_t typeCount) {
    if (name == nullptr)
        return nullptr;
    if (types == nullptr) {
        if (table_ == nullptr)
            return nullptr;
        types = table_->types;
        typeCount = table_->typeCount;
    }
    const uint32_t at = RixBisectByName(typeCount, name, [&](uint32_t i) { return RixTypeEntry::Name(types[i]); });
    return at < typeCount ? types[at] : nullptr;
}

// Table names first, then strings with a length; an unknown name counts as 4 bytes.
uint32_t CRixWatchServerR3::GetElementarySize(const char* name) {
    for (const Elementary& e : kElementary)
        if (std::strcmp(name, e.name) == 0)
            return e.size;
    // "(0)" is a string of no characters.
    if (RixStartsWith(name, "WSTRING")) {
        // "WSTRING(10)" gives (10 + 1) * 4 = 44 bytes. An unreadable length, or a size beyond 32
        // bits, falls back to 4.
        const int64_t n = stringLength(name, 7);
        return n < 0 || (n + 1) * 4 > int64_t(UINT32_MAX) ? 4 : uint32_t((n + 1) * 4);
    }
    if (RixStartsWith(name, "STRING")) {
        const int64_t n = stringLength(name, 6);
        return n < 0 ? 4 : uint32_t(n + 1);
    }
    return 4;
}

// For strings the prefix alone decides, so the length in parentheses does not matter here. An
// unknown name answers 65.
uint32_t CRixWatchServerR3::GetElementaryTypeId(const char* name) {
    for (const Elementary& e : kElementary)
        if (std::strcmp(name, e.name) == 0)
            return e.typeId;
    if (RixStartsWith(name, "WSTRING"))
        return 31;
    if (RixStartsWith(name, "STRING"))
        return 30;
    return 65;
}

// A type in the downloaded table takes precedence over an elementary type of the same name.
uint32_t CRixWatchServerR3::GetTypeSizeByName(const char* name) {
    if (const uint8_t* type = FindDataType(name))
        return RixTypeEntry::Size(type);
    return GetElementarySize(name);
}

// The identifier is found from the end of the entry, so neither texts nor members have to be
// walked. This needs an entry of at least 16 bytes, which typeEntryValid ensures for downloaded
// ones.
const uint8_t* CRixWatchServerR3::GetTypeGuid(const uint8_t* type) {
    if ((RixTypeEntry::Flags(type) & RIX_TYPEFLAG_GUID) == 0)
        return nullptr;
    return type + RixTypeEntry::Length(type) - 16;
}

// Layout services. Types named by their type name are followed at most
// RIX_WATCH_TYPE_DEPTH steps deep, so a type that names itself ends.

static uint32_t typeAlignment(CRixWatchServerR3& server, const uint8_t* type, uint32_t maxAlign, uint32_t depth) {
    type = RixResolveType(server, type);
    // The answer is never 0, not even for a maxAlign of 0, because layoutSize divides by it.
    if (depth >= RIX_WATCH_TYPE_DEPTH || maxAlign == 0)
        return 1;
    // A structure is aligned like its strictest member. Members of 1 and 8 bytes under a maxAlign
    // of 4 give 4, and the loop can stop as soon as that maximum is reached.
    if (RixTypeEntry::Members(type) != 0) {
        uint32_t alignment = 1;
        const uint8_t* member = RixTypeFirstMember(type);
        for (uint32_t m = 0; m < RixTypeEntry::Members(type) && alignment < maxAlign; ++m) {
            alignment = std::max(alignment, typeAlignment(server, member, maxAlign, depth + 1));
            member += RixTypeEntry::Length(member);
        }
        return std::min(alignment, maxAlign);
    }
    // The element counts, not the whole array: ten elements of 2 bytes are aligned to 2, although
    // the array is 20 bytes long.
    if (RixTypeEntry::Dimensions(type) != 0) {
        if (const uint8_t* element = server.FindDataType(RixTypeEntry::TypeName(type)))
            return typeAlignment(server, element, maxAlign, depth + 1);
        const uint64_t elementSize = RixTypeElementSize(type);
        return uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(elementSize, maxAlign)));
    }
    return std::max(1u, std::min(RixTypeEntry::Size(type), maxAlign));
}

static uint64_t layoutSize(CRixWatchServerR3& server, const uint8_t* type, uint32_t maxAlign, uint32_t depth) {
    type = RixResolveType(server, type);
    if (depth >= RIX_WATCH_TYPE_DEPTH)
        return RixTypeEntry::Size(type);
    if (RixTypeEntry::Members(type) != 0) {
        uint64_t size = 0;
        uint32_t largest = 1;
        const uint8_t* member = RixTypeFirstMember(type);
        for (uint32_t m = 0; m < RixTypeEntry::Members(type); ++m) {
            const uint32_t alignment = typeAlignment(server, member, maxAlign, depth + 1);
            largest = std::max(largest, alignment);
            // Each member is moved up to its alignment before its size is added. Members of 1, 4
            // and 2 bytes under a maxAlign of 4 end at 1, 8 and 10, and rounding to the largest
            // alignment gives 12. Under a maxAlign of 1 the same members take 7.
            size = (size + alignment - 1) / alignment * alignment + layoutSize(server, member, maxAlign, depth + 1);
            member += RixTypeEntry::Length(member);
        }
        if (largest >= 2)
            size = (size + largest - 1) / largest * largest;
        return size;
    }
    if (RixTypeEntry::Dimensions(type) != 0) {
        if (const uint8_t* element = server.FindDataType(RixTypeEntry::TypeName(type)))
            return RixTypeElementTotal(type) * layoutSize(server, element, maxAlign, depth + 1);
    }
    return RixTypeEntry::Size(type);
}

uint32_t CRixWatchServerR3::GetTypeAlignment(const uint8_t* type, uint32_t maxAlign) {
    return type == nullptr ? 1 : typeAlignment(*this, type, maxAlign, 0);
}

uint32_t CRixWatchServerR3::GetLayoutSize(const uint8_t* type, uint32_t maxAlign) {
    if (type == nullptr)
        return 0;
    // Sizes are computed in 64 bits and capped at UINT32_MAX, so a very large type does not come
    // out as a small one.
    const uint64_t size = layoutSize(*this, type, maxAlign, 0);
    return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

// Copies a value from the layout of one maximum alignment to that of another. No buffer sizes are
// passed, so each buffer must cover the type's layout at its own alignment. The walk leaves its
// last run uncopied, and it is moved here.
void CRixWatchServerR3::AlignMemberOffsets(const uint8_t* type, uint8_t* destination, const uint8_t* source,
                                           uint32_t destinationMaxAlign, uint32_t sourceMaxAlign) {
    uint32_t destinationOffset = 0, sourceOffset = 0, run = 0;
    AlignMemberOffset(type, destination, source, destinationMaxAlign, sourceMaxAlign, &destinationOffset,
                      &sourceOffset, &run);
    if (run != 0)
        std::memmove(destination + destinationOffset - run, source + sourceOffset - run, run);
}

namespace {

// Walks a type with one position in each buffer and gathers bytes that are contiguous in both, so
// they move in one piece. The run bytes directly before both offsets are still to be copied.
// Offsets and run are references to the caller's variables, so they remain available after the
// walk.
struct AlignWalk {
    CRixWatchServerR3& server;
    uint8_t* destination;
    const uint8_t* source;
    uint32_t destinationMax, sourceMax;
    uint32_t& destinationOffset;
    uint32_t& sourceOffset;
    uint32_t& run;

    // The outer modulo turns a full step into none: for an alignment of 4, offset 5 needs 3 bytes
    // and offset 8 needs 0.
    static uint32_t padding(uint32_t alignment, uint32_t offset) {
        return alignment == 0 ? 0 : (alignment - offset % alignment) % alignment;
    }
    void flush() {
        // Must run before the offsets move on, because the start of the run is computed back from
        // them.
        if (run != 0)
            std::memmove(destination + destinationOffset - run, source + sourceOffset - run, run);
        run = 0;
    }
    // Applies the paddings of two alignments to both offsets.
    void pad(uint32_t destinationAlign, uint32_t sourceAlign) {
        const uint32_t pd = padding(destinationAlign, destinationOffset);
        const uint32_t ps = padding(sourceAlign, sourceOffset);
        // Equal padding on both sides keeps the run contiguous, so the padding bytes are simply
        // copied along. Unequal padding shifts the two positions against each other, and the run
        // has to end.
        if (pd == ps) {
            run += pd;
        } else {
            flush();
        }
        destinationOffset += pd;
        sourceOffset += ps;
    }
    void value(uint32_t destinationAlign, uint32_t sourceAlign, uint32_t size) {
        // Take 1 byte and then 4, from an alignment of 4 to one of 1. The first leaves both
        // offsets at 1. For the second the source needs 3 bytes of padding and the destination
        // none, so the first byte is copied, a new run of 4 starts, and the offsets become 5 and
        // 8.
        const uint32_t pd = padding(destinationAlign, destinationOffset);
        const uint32_t ps = padding(sourceAlign, sourceOffset);
        if (pd == ps) {
            run += pd + size;
        } else {
            flush();
            run = size;
        }
        destinationOffset += pd + size;
        sourceOffset += ps + size;
    }
    void walk(const uint8_t* type, uint32_t depth) {
        if (depth >= RIX_WATCH_TYPE_DEPTH)
            return;
        const uint8_t* resolved = RixResolveType(server, type);
        if (RixTypeEntry::Members(resolved) != 0) {
            const uint32_t ad = server.GetTypeAlignment(resolved, destinationMax);
            const uint32_t as = server.GetTypeAlignment(resolved, sourceMax);
            // Aligns the start of the structure. The same call behind the members adds the padding
            // at its end, so the next element of an array starts where layoutSize puts it.
            pad(ad, as);
            const uint8_t* member = RixTypeFirstMember(resolved);
            for (uint32_t m = 0; m < RixTypeEntry::Members(resolved); ++m) {
                walk(member, depth + 1);
                member += RixTypeEntry::Length(member);
            }
            pad(ad, as);
            return;
        }
        if (RixTypeEntry::Dimensions(resolved) != 0) {
            const uint64_t total = RixTypeElementTotal(resolved);
            if (const uint8_t* element = server.FindDataType(RixTypeEntry::TypeName(resolved))) {
                // Elements with a type entry are walked one by one, since padding inside them can
                // differ between the two layouts.
                for (uint64_t i = 0; i < total; ++i)
                    walk(element, depth + 1);
                return;
            }
            // Without a type entry the elements have no inner layout to adjust, so the array moves
            // as one value, aligned by its element size.
            const uint32_t elementSize = uint32_t(RixTypeElementSize(resolved));
            value(std::max(1u, std::min(elementSize, destinationMax)), std::max(1u, std::min(elementSize, sourceMax)),
                  RixTypeEntry::Size(resolved));
            return;
        }
        if (resolved == type && (RixTypeEntry::Flags(type) & RIX_TYPEFLAG_LAYOUTBYNAME) == 0)
            return; // neither members nor dimensions nor a named elementary type
        value(server.GetTypeAlignment(resolved, destinationMax), server.GetTypeAlignment(resolved, sourceMax),
              RixTypeEntry::Size(resolved));
    }
};

} // namespace

// The offsets and the run are carried in and out, so a caller can continue with them. The last run
// is not copied here; the caller has to do that, as AlignMemberOffsets does.
void CRixWatchServerR3::AlignMemberOffset(const uint8_t* type, uint8_t* destination, const uint8_t* source,
                                          uint32_t destinationMaxAlign, uint32_t sourceMaxAlign,
                                          uint32_t* destinationOffset, uint32_t* sourceOffset, uint32_t* run) {
    if (type == nullptr)
        return;
    AlignWalk walk{*this, destination, source, destinationMaxAlign, sourceMaxAlign, *destinationOffset,
                   *sourceOffset, *run};
    walk.walk(type, 0);
}

// Mode 0 compares sizeOrType with the size in the entry, any other mode with its type id.
static bool typeMatches(const uint8_t* type, uint32_t sizeOrType, uint32_t mode) {
    return mode == 0 ? RixTypeEntry::Size(type) == sizeOrType : RixTypeEntry::TypeId(type) == sizeOrType;
}

const uint8_t* CRixWatchServerR3::FindDataTypeAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t sizeOrType,
                                                 uint32_t mode) {
    const uint8_t* symbol = RixFindSymbolAt(table_, indexGroup, indexOffset);
    if (symbol == nullptr)
        return nullptr;
    const uint8_t* type = FindDataType(RixSymEntry::TypeName(symbol));
    if (type == nullptr)
        return nullptr;
    if (typeMatches(type, sizeOrType, mode))
        return type;
    // The member search counts from the start of the symbol: for a symbol at offset 100, a request
    // for 108 looks at offset 8.
    return FindMemberTypeAt(type, indexOffset - RixSymEntry::Offset(symbol), sizeOrType, mode);
}

// Goes down one level per pass, into the member that covers offset or into the array's element
// type, and answers the first match, so an outer type wins over an inner one of the same size. The
// result may be a member entry inside its parent. An offset in a gap between members finds
// nothing.
const uint8_t* CRixWatchServerR3::FindMemberTypeAt(const uint8_t* type, uint32_t offset, uint32_t sizeOrType,
                                                   uint32_t mode) {
    for (uint32_t depth = 0; type != nullptr && depth < RIX_WATCH_TYPE_DEPTH; ++depth) {
        type = RixResolveType(*this, type);
        const uint8_t* next = nullptr;
        if (RixTypeEntry::Members(type) != 0) {
            const uint8_t* member = RixTypeFirstMember(type);
            for (uint32_t m = 0; m < RixTypeEntry::Members(type); ++m, member += RixTypeEntry::Length(member)) {
                const uint32_t at = RixTypeEntry::Offset(member);
                // Members that are single bits are passed over. Testing offset >= at first keeps
                // the unsigned subtraction from wrapping.
                if ((RixTypeEntry::Flags(member) & RIX_TYPEFLAG_BIT) == 0 && offset >= at &&
                    offset - at < RixTypeEntry::Size(member)) {
                    offset -= at;
                    next = member;
                    break;
                }
            }
        } else if (RixTypeEntry::Dimensions(type) != 0) {
            const uint64_t elementSize = RixTypeElementSize(type);
            next = FindDataType(RixTypeEntry::TypeName(type));
            if (elementSize == 0 || next == nullptr)
                return nullptr;
            // Only the position within one element matters from here on: offset 26 in an array of
            // 8-byte elements becomes 2.
            offset = uint32_t(offset % elementSize);
        }
        if (next == nullptr)
            return nullptr;
        if (typeMatches(next, sizeOrType, mode))
            return next;
        type = next;
    }
    return nullptr;
}

} // namespace KwKesto
