// The downloaded symbol table of a watch server: the raw symbol and data
// type entries as the peer sent them, one slot per symbol, the handle slots
// of static handles and the pools of dynamic symbols. Entries are read in
// place with the accessors below (little-endian, unaligned).
#pragma once

#include "rix/RixCommands.h"

#include <cstdint>

namespace KwKesto {

// Intrusive list link; a list is a sentinel link pointing at itself when empty.
struct RixDynLink {
    RixDynLink* next = this;
    RixDynLink* prev = this;

    bool Empty() const { return next == this; }
    // Makes this an empty list (or a link in none).
    void Reset() { next = prev = this; }
    // Links this in before at; with a sentinel, at the end of its list.
    void LinkBefore(RixDynLink* at) {
        prev = at->prev;
        next = at;
        at->prev->next = this;
        at->prev = this;
    }
    // Takes this out of its list; harmless when in none.
    void Unlink() {
        prev->next = next;
        next->prev = prev;
        Reset();
    }
};

// Header of a download (write data of group 0xF00D).
inline constexpr uint32_t RIX_DOWNLOAD_HEADER_SIZE = 24;
struct RixDownloadHeader {
    uint32_t symbolCount;
    uint32_t symbolAreaSize;
    uint32_t typeCount;
    uint32_t typeAreaSize;
    uint32_t dynamicWanted;
    uint32_t onlineChange;
};

// Symbol entry: u32 length, group, offset, size, type id, u16 flags, u16,
// u16 name length, u16 type name length, u16 comment length, then name,
// type name and comment, each with its NUL.
inline constexpr uint16_t RIX_SYMFLAG_BIT = 0x0002;
inline constexpr uint16_t RIX_SYMFLAG_REFERENCE = 0x0004;
inline constexpr uint16_t RIX_SYMFLAG_TYPEGUID = 0x0008;
inline constexpr uint16_t RIX_SYMFLAG_READONLY = 0x0020;
inline constexpr uint32_t RIX_SYMENTRY_FIXED = 30;

struct RixSymEntry {
    static uint32_t Length(const uint8_t* e) { return RixGet32(e); }
    static uint32_t Group(const uint8_t* e) { return RixGet32(e + 4); }
    static uint32_t Offset(const uint8_t* e) { return RixGet32(e + 8); }
    static uint32_t Size(const uint8_t* e) { return RixGet32(e + 12); }
    static uint32_t TypeId(const uint8_t* e) { return RixGet32(e + 16); }
    static uint16_t Flags(const uint8_t* e) { return RixGet16(e + 20); }
    static uint16_t NameLength(const uint8_t* e) { return RixGet16(e + 24); }
    static uint16_t TypeNameLength(const uint8_t* e) { return RixGet16(e + 26); }
    static uint16_t CommentLength(const uint8_t* e) { return RixGet16(e + 28); }
    static const char* Name(const uint8_t* e) { return reinterpret_cast<const char*>(e + RIX_SYMENTRY_FIXED); }
    static const char* TypeName(const uint8_t* e) { return Name(e) + NameLength(e) + 1; }
    static const char* Comment(const uint8_t* e) { return TypeName(e) + TypeNameLength(e) + 1; }
};

// Data type entry: u32 length, three unread u32, size, offset in the parent,
// type id, u32 flags, u16 name, type name and comment lengths, u16 array
// dimensions, u16 members, the three texts, the dimensions {lower bound,
// element count}, the member entries, an optional 16-byte identifier.
inline constexpr uint32_t RIX_TYPEFLAG_BYNAME = 0x01;
inline constexpr uint32_t RIX_TYPEFLAG_LAYOUTBYNAME = 0x02;
inline constexpr uint32_t RIX_TYPEFLAG_REFERENCE = 0x04;
inline constexpr uint32_t RIX_TYPEFLAG_BIT = 0x20;
inline constexpr uint32_t RIX_TYPEFLAG_GUID = 0x80;
inline constexpr uint32_t RIX_TYPEENTRY_FIXED = 42;

struct RixTypeEntry {
    static uint32_t Length(const uint8_t* e) { return RixGet32(e); }
    static uint32_t Size(const uint8_t* e) { return RixGet32(e + 16); }
    static uint32_t Offset(const uint8_t* e) { return RixGet32(e + 20); }
    static uint32_t TypeId(const uint8_t* e) { return RixGet32(e + 24); }
    static uint32_t Flags(const uint8_t* e) { return RixGet32(e + 28); }
    static uint16_t NameLength(const uint8_t* e) { return RixGet16(e + 32); }
    static uint16_t TypeNameLength(const uint8_t* e) { return RixGet16(e + 34); }
    static uint16_t CommentLength(const uint8_t* e) { return RixGet16(e + 36); }
    static uint16_t Dimensions(const uint8_t* e) { return RixGet16(e + 38); }
    static uint16_t Members(const uint8_t* e) { return RixGet16(e + 40); }
    static const char* Name(const uint8_t* e) { return reinterpret_cast<const char*>(e + RIX_TYPEENTRY_FIXED); }
    static const char* TypeName(const uint8_t* e) { return Name(e) + NameLength(e) + 1; }
    static const char* Comment(const uint8_t* e) { return TypeName(e) + TypeNameLength(e) + 1; }
};

// One symbol (or static handle) slot.
struct RixSymbolSlot {
    const uint8_t* entry = nullptr; // symbol entry in the table's copy of the area
    uint32_t handle = 0;
    void* dataAddress = nullptr;    // cached GetDataAddress answer
    RixDynLink users;               // dynamic symbols derived from this symbol
};

// One dynamic symbol (a pool entry).
struct RixDynSymbol : RixDynLink {
    uint32_t handle = 0;
    void* dataAddress = nullptr;
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    uint32_t size = 0;
    uint32_t nameLength = 0;
    uint32_t refCount = 0;              // 0: free
    RixSymbolSlot* symbol = nullptr;    // none: inactive
    const uint8_t* dataType = nullptr;
    uint32_t elementCount = 0;
    uint32_t elementSize = 0;
    uint32_t memberProduct = 0;
    uint32_t memberIndex = 0;
    RixDynSymbol* chain = nullptr;      // next dereference step
};

inline constexpr uint32_t RIX_DYN_POOLS = 8;
inline constexpr uint32_t RIX_DYN_HANDLE_BIT = 0x800000;
inline constexpr uint32_t RIX_HANDLE_INDEX_MASK = 0x7FFFFF;

// Pool 0 lies in the table's block. Pools 1..7 stay empty in this build: the
// block a pool request is answered with is given back unused. The request
// and these slots stay, with the give-back of a block on freeing the table,
// because peers expect both.
struct RixDynPool {
    uint8_t* block = nullptr;
    RixDynSymbol** entries = nullptr;
    uint32_t size = 0;
};

// The table object; one block holds this head, the area copies, the type
// pointers, the symbol slots, the handle slots and pool 0.
struct RixSymbolTable {
    uint32_t symbolCount = 0;
    uint32_t symbolAreaSize = 0;
    uint32_t typeCount = 0;
    uint32_t typeAreaSize = 0;
    uint32_t dynamicWanted = 0;
    uint32_t dynamicTotal = 0;
    uint32_t pool0Size = 0;
    uint32_t onlineChange = 0;
    uint8_t* symbolArea = nullptr;
    uint8_t* typeArea = nullptr;
    const uint8_t** types = nullptr;
    RixSymbolSlot* symbols = nullptr;
    RixSymbolSlot* handleSlots = nullptr;
    uint32_t handleSlotCount = 0;
    RixDynPool pools[RIX_DYN_POOLS];
};

} // namespace KwKesto
