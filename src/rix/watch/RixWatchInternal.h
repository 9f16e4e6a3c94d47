// Pieces shared by the symbol table and the dynamic symbols of the watch
// server: limits, the log helper, and small readers of table entries.
#pragma once

#include "rix/RixLog.h"
#include "rix/watch/RixWatchServer.h"

#include <cstdint>
#include <cstring>

namespace KwKesto {

// Longest name looked up; the upper-cased key goes into the work area.
inline constexpr uint32_t RIX_WATCH_NAME_MAX = 529;
// Nesting of member entries in a data type, and steps through types named by
// their type name: a table deeper than this is refused, walks stop there.
inline constexpr uint32_t RIX_WATCH_TYPE_DEPTH = 64;
// A pool element and its pointer.
inline constexpr uint32_t RIX_DYN_ENTRY_BYTES = sizeof(RixDynSymbol) + sizeof(RixDynSymbol*);
inline constexpr uint32_t RIX_DYN_TOTAL_LIMIT = 0x800000;
// Index group of the router's memory service on port 1 of the local node.
inline constexpr uint32_t RIX_POOL_MEMORY_GROUP = 4;

// Severities of the server's messages.
inline constexpr uint32_t RIX_WATCH_LOG_INFO = 0x11;
inline constexpr uint32_t RIX_WATCH_LOG_WARNING = 0x12;
inline constexpr uint32_t RIX_WATCH_LOG_ERROR = 0x14;

static_assert(sizeof(RixDynSymbol) == 96 && sizeof(RixSymbolSlot) == 40);

// Port 1 of the local node: the router's memory service.
inline LumAddr RixLocalMemoryService() { return LumAddr{{127, 0, 0, 1, 1, 1}, 1}; }

// Writes a message to the server's log sink, when it has one.
template <class... Args>
void RixWatchLog(CRixWatchServerR3& server, uint32_t severity, const char* format, Args... args) {
    if (CRixLog* log = server.GetLogger())
        log->LogPrintf(severity, format, args...);
}

inline bool RixStartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Array dimensions of a data type entry: {u32 lower bound, u32 element count}.
inline const uint8_t* RixTypeBounds(const uint8_t* type) {
    return reinterpret_cast<const uint8_t*>(RixTypeEntry::Comment(type)) + RixTypeEntry::CommentLength(type) + 1;
}
// The first member entry.
inline const uint8_t* RixTypeFirstMember(const uint8_t* type) {
    return RixTypeBounds(type) + 8u * RixTypeEntry::Dimensions(type);
}
// The product of the element counts, in 64 bits.
inline uint64_t RixTypeElementTotal(const uint8_t* type) {
    uint64_t total = 1;
    const uint8_t* bounds = RixTypeBounds(type);
    for (uint32_t d = 0; d < RixTypeEntry::Dimensions(type); ++d) {
        total *= RixGet32(bounds + 8 * d + 4);
        if (total > UINT32_MAX)
            return uint64_t(UINT32_MAX) + 1;
    }
    return total;
}
// The size of one element of an array type, 0 when it has no elements.
inline uint64_t RixTypeElementSize(const uint8_t* type) {
    const uint64_t total = RixTypeElementTotal(type);
    return total == 0 ? 0 : RixTypeEntry::Size(type) / total;
}
// An upper-case copy (a to z) of at most RIX_WATCH_NAME_MAX characters of
// name, up to length or its NUL; false when longer.
inline bool RixUpperKey(const char* name, uint32_t length, char* key) {
    uint32_t n = 0;
    for (; n < length && name[n] != '\0'; ++n) {
        if (n == RIX_WATCH_NAME_MAX)
            return false;
        const char c = name[n];
        key[n] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    key[n] = '\0';
    return true;
}

// Binary search by name in strcmp order over count items, nameOf(i) being
// the name of item i: the index found, or count.
template <class NameOf>
uint32_t RixBisectByName(uint32_t count, const char* key, NameOf nameOf) {
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const int order = std::strcmp(nameOf(mid), key);
        if (order == 0)
            return mid;
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return count;
}

// The symbol of that (upper-case) name.
inline RixSymbolSlot* RixFindSymbolKey(RixSymbolTable* table, const char* key) {
    if (table == nullptr)
        return nullptr;
    const uint32_t at = RixBisectByName(table->symbolCount, key,
                                        [&](uint32_t i) { return RixSymEntry::Name(table->symbols[i].entry); });
    return at < table->symbolCount ? &table->symbols[at] : nullptr;
}

// Pool entries: taking one from the free list, and giving one (with its
// chain) back. The pools are short when at most 101 entries would be left
// free: then a larger pool is asked for. A refused growth is not asked for
// again until the pools have room anew and run short again.
struct RixDynAccess {
    CRixWatchServerR3& server;
    RixDynLink& freeList;
    uint32_t& used;
    uint32_t& growthRefused;
    uint32_t total;

    bool shortOf(uint32_t count) const { return total <= uint64_t(count) + 101; }

    RixDynSymbol* take() {
        if (freeList.Empty())
            return nullptr;
        RixDynSymbol* entry = static_cast<RixDynSymbol*>(freeList.next);
        entry->Unlink();
        const uint32_t handle = entry->handle;
        *entry = RixDynSymbol{};
        entry->Reset();
        entry->handle = handle;
        entry->refCount = 1;
        const uint32_t before = used++;
        if (!shortOf(before))
            growthRefused = 0;
        else
            server.RixIncreaseDynSymPool();
        return entry;
    }
    void give(RixDynSymbol* entry) {
        while (entry != nullptr) {
            RixDynSymbol* next = entry->chain;
            entry->Unlink();
            entry->refCount = 0;
            entry->chain = nullptr;
            entry->symbol = nullptr;
            entry->LinkBefore(&freeList);
            --used;
            entry = next;
        }
        if (!shortOf(used))
            growthRefused = 0;
    }
};

// The entry of the first symbol whose bytes hold (group, offset); null when none.
inline const uint8_t* RixFindSymbolAt(const RixSymbolTable* table, uint32_t group, uint32_t offset) {
    if (table == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < table->symbolCount; ++i) {
        const uint8_t* entry = table->symbols[i].entry;
        const uint32_t start = RixSymEntry::Offset(entry);
        if (RixSymEntry::Group(entry) == group && offset >= start && offset - start < RixSymEntry::Size(entry))
            return entry;
    }
    return nullptr;
}

// The data type a by-name entry stands for (itself when none), looked up in
// types (the table's when null).
inline const uint8_t* RixResolveType(CRixWatchServerR3& server, const uint8_t* type,
                                     const uint8_t* const* types = nullptr, uint32_t typeCount = 0) {
    for (uint32_t step = 0; type != nullptr && step < RIX_WATCH_TYPE_DEPTH; ++step) {
        if ((RixTypeEntry::Flags(type) & (RIX_TYPEFLAG_BYNAME | RIX_TYPEFLAG_LAYOUTBYNAME)) == 0 ||
            RixTypeEntry::Dimensions(type) != 0 || RixTypeEntry::Members(type) != 0 ||
            RixTypeEntry::TypeNameLength(type) == 0)
            return type;
        const uint8_t* named = server.FindDataType(RixTypeEntry::TypeName(type), types, typeCount);
        if (named == nullptr || named == type)
            return type;
        type = named;
    }
    return type;
}

} // namespace KwKesto
