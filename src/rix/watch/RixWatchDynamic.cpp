// Dynamic symbols of the watch server: the pools and their lists, handles by
// name (array elements, members, pointer and reference targets), sharing and
// release, the request for a larger pool (its answer's block is given back
// unused, so the entries stay those of pool 0), and names rebuilt from places.
#include "rix/watch/RixWatchInternal.h"

#include <algorithm>
#include <cstdio>

namespace KwKesto {

namespace {

// Chain elements behind a pointer or reference carry one of these two groups, and their offsets
// count from the start of the target. The group also tells the name rebuilding which kind of
// dereference led there.
constexpr uint32_t GROUP_POINTER_TARGET = RIXIGRP_SYM_POINTER_TARGET;
constexpr uint32_t GROUP_REFERENCE_TARGET = RIXIGRP_SYM_REFERENCE_TARGET;
constexpr char POINTER_PREFIX[] = "POINTER TO ";
constexpr char REFERENCE_PREFIX[] = "REFERENCE TO ";
// sizeof counts the closing NUL, so one is taken off: 12 - 1 = 11 characters for the pointer
// prefix and 14 - 1 = 13 for the reference prefix. Adding this length to a type name gives the
// target's type name in place, without a copy.
constexpr uint32_t POINTER_PREFIX_LENGTH = sizeof POINTER_PREFIX - 1;
constexpr uint32_t REFERENCE_PREFIX_LENGTH = sizeof REFERENCE_PREFIX - 1;
// Longest rebuilt name.
constexpr uint32_t DYN_NAME_MAX = 512;

// The NUL counts as a selector start so that a member name may also end the whole text. The check
// keeps a member AB from matching the front of ABC.
bool selectorStart(char c) { return c == '\0' || c == '.' || c == '[' || c == '^'; }

// The whole target of a pointer or reference: its data type, found by the
// target's type name, and its size (the elementary size of the name without one).
struct DerefTarget {
    const uint8_t* type;
    uint32_t size;
};
// A target without a data type entry is not an error: type is then null and the size comes from
// the name alone, which is how elementary targets are handled.
DerefTarget derefTarget(CRixWatchServerR3& server, const char* name) {
    const uint8_t* type = server.FindDataType(name);
    return {type, type != nullptr ? RixTypeEntry::Size(type) : CRixWatchServerR3::GetElementarySize(name)};
}

// Appends text to a bounded buffer; false when it does not fit (with its NUL).
struct NameBuffer {
    char* at;
    uint32_t capacity;
    uint32_t length = 0;

    bool append(const char* text, size_t count) {
        // The sum is taken in 64 bits so that a large count cannot wrap past the check. With
        // capacity 8 and length 5, two more characters fit (5 + 2 + 1 = 8) and three do not. A
        // refused append leaves text and length as they were.
        if (uint64_t(length) + count + 1 > capacity)
            return false;
        std::memcpy(at + length, text, count);
        length += uint32_t(count);
        at[length] = '\0';
        return true;
    }
    bool append(const char* text) { return append(text, std::strlen(text)); }
};

} // namespace

// Where a walk over a data type ended: the entry that describes the place
// (a member, an array type for its elements, or the starting type) and the
// type name of the value there.
struct RixPlace {
    const uint8_t* type = nullptr;
    const char* typeName = "";
};

// Writes the member path from the start of a value of type (named typeName,
// size bytes) down to the place at offset of size wanted: "[i,j]" for array
// elements, ".name" for members. Stops at the first place of that size whose
// describing entry is want (any entry when want is null). False when there is
// no such place or the path does not fit. With bit (0 or more) the place
// is the one-bit member at that bit offset from the start, offset being
// bit / 8.
static bool walkPlace(CRixWatchServerR3& server, const uint8_t* type, const char* typeName, uint32_t size,
                      uint32_t offset, uint32_t wanted, const uint8_t* want, NameBuffer& path, RixPlace& place,
                      const uint8_t* const* types, uint32_t typeCount, int64_t bit = -1) {
    place.type = type;
    place.typeName = typeName;
    const uint8_t* current = type;
    const uint32_t start = offset;
    // Each turn goes one level down, into an array element or a member. The bound ends the walk
    // for type entries that lead back to themselves, which would otherwise never reach a place of
    // the wanted size.
    for (uint32_t step = 0; step <= RIX_WATCH_TYPE_DEPTH; ++step) {
        // Tested before descending, so without want the outermost place of the right size wins: a
        // structure with a single member of its own size is reported as the structure. Passing
        // want is the way to reach the inner one. A bit search never ends here, only at the
        // matching bit member.
        if (bit < 0 && offset == 0 && size == wanted && (want == nullptr || want == place.type))
            return true;
        // An elementary type has no entry to descend into, so a value that did not match above
        // cannot contain the place.
        if (current == nullptr)
            return false;
        const uint8_t* resolved = RixResolveType(server, current, types, typeCount);
        if (RixTypeEntry::Dimensions(resolved) != 0) {
            const uint64_t total = RixTypeElementTotal(resolved);
            const uint64_t elementSize = RixTypeElementSize(resolved);
            // The zero test must come first because it guards the division. An element number at
            // or past the total lies behind the array, which also turns away an array with no
            // elements.
            if (elementSize == 0 || offset / elementSize >= total)
                return false;
            const uint32_t dimensions = RixTypeEntry::Dimensions(resolved);
            const uint8_t* bounds = RixTypeBounds(resolved);
            uint32_t element = uint32_t(offset / elementSize);
            // What remains is the offset inside the chosen element. With 8-byte elements, offset
            // 20 gives element 2 and leaves 4 for the next level.
            offset -= uint32_t(element * elementSize);
            if (!path.append("["))
                return false;
            // The last index varies fastest.
            uint64_t divisor = total;
            // Before each index the divisor becomes the number of elements one step of that
            // dimension spans. For counts 2 and 3 and element 4 it is 6 / 2 = 3, giving index 1
            // and rest 1, then 3 / 3 = 1, giving index 1. The lower bounds are added only when
            // printing.
            for (uint32_t d = 0; d < dimensions; ++d) {
                divisor /= RixGet32(bounds + 8 * d + 4);
                const uint32_t index = uint32_t(element / divisor);
                element = uint32_t(element % divisor);
                char number[16];
                // Bounds are stored unsigned, so a negative lower bound works by wrapping:
                // 0xFFFFFFFE + 1 is printed as -1. The longest text, a comma and -2147483648,
                // takes 12 characters and a NUL, which fits in number.
                const int n = std::snprintf(number, sizeof number, "%s%d", d == 0 ? "" : ",",
                                            int32_t(index + RixGet32(bounds + 8 * d)));
                if (!path.append(number, size_t(n)))
                    return false;
            }
            if (!path.append("]"))
                return false;
            place.type = resolved;
            place.typeName = RixTypeEntry::TypeName(resolved);
            // For elementary elements this may give null while place already holds their type
            // name. The next turn then still accepts an element of exactly the wanted size, and
            // only a deeper search fails.
            current = server.FindDataType(place.typeName, types, typeCount);
            size = uint32_t(elementSize);
            continue;
        }
        if (RixTypeEntry::Members(resolved) != 0) {
            const uint8_t* member = RixTypeFirstMember(resolved);
            const uint8_t* found = nullptr;
            bool bitFound = false;
            // Member entries differ in length, so each one is reached by adding the length of the
            // one before it; they cannot be indexed directly.
            for (uint32_t m = 0; m < RixTypeEntry::Members(resolved); ++m, member += RixTypeEntry::Length(member)) {
                const uint32_t at = RixTypeEntry::Offset(member);
                if ((RixTypeEntry::Flags(member) & RIX_TYPEFLAG_BIT) != 0) {
                    // A bit member's own offset counts bits inside its structure, while start -
                    // offset is the byte where this structure begins. For bit 19 and a structure
                    // at byte 2, the member at bit 3 matches, as 2 * 8 + 3 = 19.
                    if (bit >= 0 && uint64_t(start - offset) * 8 + at == uint64_t(bit)) {
                        found = member;
                        bitFound = true;
                        break;
                    }
                } else if (found == nullptr && offset >= at && offset - at < RixTypeEntry::Size(member)) {
                    // In a bit search this is only a candidate to descend into. The loop runs on,
                    // because a bit member of this same structure that matches exactly takes
                    // precedence over it.
                    found = member;
                    if (bit < 0)
                        break;
                }
            }
            if (found == nullptr || !path.append(".") ||
                !path.append(RixTypeEntry::Name(found), RixTypeEntry::NameLength(found)))
                return false;
            if (bitFound) {
                place.type = found;
                place.typeName = RixTypeEntry::TypeName(found);
                return true;
            }
            // From here on the offset counts from the start of the member, and the member's own
            // entry serves as the type that the next turn resolves.
            offset -= RixTypeEntry::Offset(found);
            size = RixTypeEntry::Size(found);
            place.type = found;
            place.typeName = RixTypeEntry::TypeName(found);
            current = found;
            continue;
        }
        return false;
    }
    return false;
}

// Numbers run through the pools one after another, so each pool's size is subtracted until the
// number falls inside one. With pools of 100 and 50 entries, number 120 is entry 20 of the second.
// The entry is returned whether or not it is in use, so callers check refCount themselves.
RixDynSymbol* CRixWatchServerR3::RixGetDynSymbolArrayEntry(uint32_t handle) {
    uint32_t number = handle & RIX_HANDLE_INDEX_MASK;
    if (table_ != nullptr) {
        for (const RixDynPool& pool : table_->pools) {
            if (number < pool.size)
                return pool.entries[number];
            number -= pool.size;
        }
    }
    RixWatchLog(*this, RIX_WATCH_LOG_ERROR,
                "CRixWatchServerR3::RixGetDynSymbolArrayEntry, Handle(0x%x), m_nDynSymbolPools(%d)\n", handle,
                table_ != nullptr ? table_->dynamicTotal : 0u);
    return nullptr;
}

// The parser of the selectors behind a symbol name.
struct RixNameParser {
    CRixWatchServerR3& server;
    RixDynAccess pool;
    uint32_t* error;

    // Returns null so that a parsing step can report and leave in one statement. The code goes to
    // wherever error points at that moment, which deref changes while it parses inside a target.
    RixDynSymbol* fail(uint32_t code, const char* message) {
        *error = code;
        RixWatchLog(server, RIX_WATCH_LOG_ERROR, message);
        return nullptr;
    }
    // Takes one pool entry for a finished place. Only an entry with a slot joins that symbol's
    // users list; chain elements are made with a null slot, so the list holds heads only, and
    // GetHandleByName relies on this when it looks for an entry to share.
    RixDynSymbol* entry(RixSymbolSlot* slot, uint32_t group, uint32_t offset, uint32_t size, const uint8_t* type,
                        bool inArray) {
        RixDynSymbol* e = pool.take();
        if (e == nullptr)
            return fail(RIXERR_NOMOREHDLS, inArray ? "CRixWatchServerR3::RixParseSymbol no more handles!"
                                                   : "CRixWatchServerR3::RixParseSymbol no more unused handles!");
        e->indexGroup = group;
        e->indexOffset = offset;
        e->size = size;
        e->dataType = type;
        if (slot != nullptr) {
            e->symbol = slot;
            e->LinkBefore(&slot->users);
        }
        return e;
    }

    // The target of a pointer or reference at (group, offset), then rest inside it.
    RixDynSymbol* deref(RixSymbolSlot* slot, uint32_t group, uint32_t offset, const char* target,
                        uint32_t targetGroup, const char* rest, uint32_t depth) {
        // The result is a head for the pointer or reference itself and a chain for what lies
        // behind it. For P^.X the head has the place of P, and the chain element has the target
        // group with the offset of X inside the target.
        const DerefTarget to = derefTarget(server, target);
        const uint8_t* targetType = to.type;
        RixDynSymbol* chain;
        if (*rest != '\0') {
            uint32_t inner = 0;
            uint32_t* outer = error;
            // The inner parse writes to its own code, so that a failure inside the target always
            // reports something: its own code when it set one, otherwise symbol not found. The
            // outer pointer must be put back before anything else can fail.
            error = &inner;
            chain = parse(nullptr, target, targetType, false, rest, targetGroup, 0, false, depth + 1);
            error = outer;
            if (chain == nullptr) {
                *error = inner != 0 ? inner : RIXERR_SYMBOLNOTFOUND;
                return nullptr;
            }
        } else {
            // With nothing left to select, the chain is the whole target: offset 0 and the size of
            // the target's type.
            chain = entry(nullptr, targetGroup, 0, to.size, targetType, false);
            if (chain == nullptr)
                return nullptr;
        }
        // The head is 8 bytes, the size of the stored pointer, but its dataType is that of the
        // target. Code that compares dataType with the entry describing a place must therefore
        // leave out heads that have a chain.
        RixDynSymbol* head = entry(slot, group, offset, 8, targetType, false);
        if (head == nullptr) {
            // The chain was built first and nothing refers to it yet, so without this its entry
            // would stay taken in the pool.
            pool.give(chain);
            return nullptr;
        }
        head->chain = chain;
        return head;
    }

    // Looks at the next selector and hands over to deref, element or member, which come back here
    // for the text that remains. A plain place with empty rest yields null, because those three
    // make the final entry themselves. Null without an error code means that the text does not fit
    // the type.
    RixDynSymbol* parse(RixSymbolSlot* slot, const char* typeName, const uint8_t* type, bool reference,
                        const char* rest, uint32_t group, uint32_t offset, bool bitPlace, uint32_t depth) {
        if (depth > 2 * RIX_WATCH_NAME_MAX)
            return nullptr;
        // References come before the selectors because the text has no sign for following one. The
        // rest is passed on unchanged, while a pointer needs its ^ and passes on what follows it.
        if (reference && RixStartsWith(typeName, REFERENCE_PREFIX))
            return deref(slot, group, offset, typeName + REFERENCE_PREFIX_LENGTH, GROUP_REFERENCE_TARGET, rest,
                         depth);
        if (*rest == '^')
            return RixStartsWith(typeName, POINTER_PREFIX)
                       ? deref(slot, group, offset, typeName + POINTER_PREFIX_LENGTH, GROUP_POINTER_TARGET, rest + 1,
                               depth)
                       : nullptr;
        // A member's entry is resolved to the type behind it; where no entry was handed in, the
        // type name decides. Every selector below needs a type entry, so an elementary value
        // cannot be selected into.
        type = type != nullptr ? RixResolveType(server, type) : server.FindDataType(typeName);
        if (type == nullptr)
            return nullptr;
        if (*rest == '[' && RixTypeEntry::Dimensions(type) != 0)
            return element(slot, type, rest + 1, group, offset, bitPlace, depth);
        if (*rest == '.' && RixTypeEntry::Members(type) != 0)
            return member(slot, type, rest + 1, group, offset, bitPlace, depth);
        return nullptr;
    }

    RixDynSymbol* element(RixSymbolSlot* slot, const uint8_t* type, const char* rest, uint32_t group,
                          uint32_t offset, bool bitPlace, uint32_t depth) {
        const uint32_t dimensions = RixTypeEntry::Dimensions(type);
        const uint8_t* bounds = RixTypeBounds(type);
        const uint64_t total = RixTypeElementTotal(type);
        const uint32_t size = RixTypeEntry::Size(type);
        const uint64_t elementSize = RixTypeElementSize(type);
        const char* elementTypeName = RixTypeEntry::TypeName(type);

        // A T in place of an index selects all elements of a one-dimensional array, with whatever
        // text stands before the closing bracket. The offset stays at the first element, and the
        // entry additionally holds the element count and the step between elements.
        if ((*rest == 't' || *rest == 'T') && dimensions == 1) {
            const char* close = std::strchr(rest, ']');
            if (close == nullptr || total == 0)
                return nullptr;
            const uint32_t count = RixGet32(bounds + 4);
            // When the array's bytes do not divide evenly among the elements, the step is computed
            // from the bits instead. For 4 bytes and 32 elements, 4 % 32 is not 0, and 4 * 8 / 32
            // gives 1. A zero count must have been turned away before this division.
            const uint32_t turnSize = size % count == 0 ? uint32_t(elementSize) : uint32_t(uint64_t(size) * 8 / count);
            RixDynSymbol* e;
            if (close[1] != '\0')
                e = parse(slot, elementTypeName, server.FindDataType(elementTypeName), false, close + 1, group, offset,
                          bitPlace, depth + 1);
            else
                e = entry(slot, group, offset, turnSize, type, true);
            if (e != nullptr) {
                // Set after the rest was parsed, so in ARR[T].X the entry describes X of the first
                // element while its count and step come from the array.
                e->elementCount = count;
                e->elementSize = turnSize;
            }
            return e;
        }

        // Decimal indexes as printed, one per dimension.
        uint32_t indexes[RIX_WATCH_NAME_MAX / 2 + 1];
        uint32_t n = 0;
        const char* at = rest;
        for (;;) {
            // An index needs a digit at its start and no leading zero: 0 and 10 are accepted, 01
            // and -1 are not. The same test stops a list with more indexes than dimensions before
            // it is stored; one with too few is caught after the loop.
            if (*at < '0' || *at > '9' || (at[0] == '0' && at[1] >= '0' && at[1] <= '9') || n == dimensions ||
                n == sizeof indexes / sizeof indexes[0])
                return nullptr;
            uint64_t value = 0;
            for (; *at >= '0' && *at <= '9'; ++at) {
                value = value * 10 + uint64_t(*at - '0');
                if (value > UINT32_MAX)
                    return nullptr;
            }
            // The subtraction is unsigned on purpose of the range check that follows: index 0 with
            // lower bound 1 becomes 4294967295, which no count exceeds, so one comparison in
            // ArrayIndexToOffset covers both ends. For lower bound -2, index 1 becomes 3.
            indexes[n] = uint32_t(value) - RixGet32(bounds + 8 * n); // relative to the lower bound
            ++n;
            if (*at == ']')
                break;
            if (*at != ',')
                return nullptr;
            ++at;
        }
        if (n != dimensions || elementSize == 0)
            return nullptr;
        uint32_t place = offset;
        // A well-formed index outside the bounds is the case that gets its own error code here.
        // Malformed text above only returns null.
        if (!server.ArrayIndexToOffset(dimensions, uint32_t(elementSize), bounds, indexes, &place))
            return fail(RIXERR_INVALIDARRAYIDX, "CRixWatchServerR3::RixParseSymbol invalid array index!");
        if (at[1] != '\0')
            return parse(slot, elementTypeName, server.FindDataType(elementTypeName), false, at + 1, group, place,
                         bitPlace, depth + 1);
        return entry(slot, group, place, uint32_t(elementSize), type, true);
    }

    RixDynSymbol* member(RixSymbolSlot* slot, const uint8_t* type, const char* rest, uint32_t group,
                         uint32_t offset, bool bitPlace, uint32_t depth) {
        const uint8_t* m = RixTypeFirstMember(type);
        uint32_t index = 0;
        for (; index < RixTypeEntry::Members(type); ++index, m += RixTypeEntry::Length(m)) {
            const uint16_t length = RixTypeEntry::NameLength(m);
            // An unnamed member is skipped, since comparing zero characters would match any text.
            // Asking what follows the name keeps a member from being taken for a longer name that
            // starts the same way.
            if (length != 0 && std::strncmp(rest, RixTypeEntry::Name(m), length) == 0 && selectorStart(rest[length]))
                break;
        }
        if (index == RixTypeEntry::Members(type))
            return nullptr;
        const char* after = rest + RixTypeEntry::NameLength(m);
        if ((RixTypeEntry::Flags(m) & RIX_TYPEFLAG_BIT) != 0 && !bitPlace) {
            // A one-bit member of a byte place: the bit group, a bit offset.
            group += 1;
            // Up to here the offset counted bytes and from here it counts bits. A member at bit 3
            // of a structure at byte 10 gets 3 + 10 * 8 = 83. bitPlace keeps deeper levels from
            // changing group and unit a second time.
            offset = RixTypeEntry::Offset(m) + offset * 8;
            bitPlace = true;
        } else {
            offset += RixTypeEntry::Offset(m);
        }
        const bool reference = (RixTypeEntry::Flags(m) & RIX_TYPEFLAG_REFERENCE) != 0;
        const char* typeName = RixTypeEntry::TypeName(m);
        RixDynSymbol* e;
        if (*after != '\0')
            e = parse(slot, typeName, m, reference, after, group, offset, bitPlace, depth + 1);
        else if (reference && RixStartsWith(typeName, REFERENCE_PREFIX))
            e = deref(slot, group, offset, typeName + REFERENCE_PREFIX_LENGTH, GROUP_REFERENCE_TARGET, after, depth);
        else
            e = entry(slot, group, offset, RixTypeEntry::Size(m), m, false);
        if (e != nullptr)
            e->memberIndex = index;
        return e;
    }
};

RixDynSymbol* CRixWatchServerR3::RixParseSymbol(RixSymbolSlot* symbol, const char* fullName, const char* typeName,
                                                const char* rest, uint32_t indexGroup, uint32_t indexOffset,
                                                uint32_t* error) {
    // The table must be checked before DynPoolAccess, which reads from it without a test of its
    // own.
    if (table_ == nullptr || typeName == nullptr || rest == nullptr)
        return nullptr;
    uint32_t ignored = 0;
    RixNameParser parser{*this, DynPoolAccess(),
                         error != nullptr ? error : &ignored};
    // The reference flag is taken from the symbol's entry. Without a symbol the type name alone is
    // not treated as a reference, even if it carries the prefix.
    const bool reference =
        symbol != nullptr && (RixSymEntry::Flags(symbol->entry) & RIX_SYMFLAG_REFERENCE) != 0;
    RixDynSymbol* head = parser.parse(symbol, typeName, nullptr, reference, rest, indexGroup, indexOffset, false, 0);
    if (head != nullptr && fullName != nullptr)
        head->nameLength = uint32_t(std::strlen(fullName));
    return head;
}

// Two dynamic symbols for the same place, reached the same way.
static bool sameDynSymbol(const RixDynSymbol* a, const RixDynSymbol* b) {
    // The length of the full name is part of the comparison, so two names of different length for
    // one place keep separate entries. The chains must agree element by element and end together;
    // a pointer and its target are therefore not the same.
    if (a->indexGroup != b->indexGroup || a->indexOffset != b->indexOffset || a->size != b->size ||
        a->nameLength != b->nameLength || a->dataType != b->dataType)
        return false;
    for (a = a->chain, b = b->chain; a != nullptr && b != nullptr; a = a->chain, b = b->chain)
        if (a->size != b->size || a->indexOffset != b->indexOffset || a->nameLength != b->nameLength ||
            a->dataType != b->dataType)
            return false;
    return a == nullptr && b == nullptr;
}

// Returns 0 when no handle can be given. A plain symbol answers with the fixed handle of its slot
// and uses no pool entry; references and names with selectors get a dynamic entry, which is then
// compared with those already in use.
uint32_t CRixWatchServerR3::GetHandleByName(const char* name, uint32_t length, uint32_t* error) {
    if (table_ == nullptr || table_->symbolCount == 0 || name == nullptr || length > RIX_WATCH_NAME_MAX)
        return 0;
    char key[RIX_WATCH_NAME_MAX + 1];
    if (!RixUpperKey(name, length, key))
        return 0;
    const uint32_t keyLength = uint32_t(std::strlen(key));
    RixSymbolSlot* slot = RixFindSymbolKey(table_, key);
    RixDynSymbol* made = nullptr;
    if (slot != nullptr) {
        const uint8_t* entry = slot->entry;
        if ((RixSymEntry::Flags(entry) & RIX_SYMFLAG_REFERENCE) == 0)
            return slot->handle;
        const char* typeName = RixSymEntry::TypeName(entry);
        if (!RixStartsWith(typeName, REFERENCE_PREFIX))
            return 0;
        // A reference: the symbol itself and its target.
        RixDynAccess pool = DynPoolAccess();
        // Built as the parser's dereference builds its chain element, but
        // with the head taken first and the symbol's own size.
        const DerefTarget to = derefTarget(*this, typeName + REFERENCE_PREFIX_LENGTH);
        // Both entries are needed. When the second cannot be had, the first goes back, so a failed
        // request does not use up the pool.
        RixDynSymbol* head = pool.take();
        RixDynSymbol* chain = head != nullptr ? pool.take() : nullptr;
        if (chain == nullptr) {
            pool.give(head);
            return 0;
        }
        chain->indexGroup = GROUP_REFERENCE_TARGET;
        chain->size = to.size;
        chain->dataType = to.type;
        head->indexGroup = RixSymEntry::Group(entry);
        head->indexOffset = RixSymEntry::Offset(entry);
        head->size = RixSymEntry::Size(entry);
        head->dataType = to.type;
        head->chain = chain;
        head->symbol = slot;
        head->LinkBefore(&slot->users);
        made = head;
    } else {
        // The longest part before a selector that names a symbol.
        for (uint32_t cut = keyLength; cut-- > 0;) {
            // For MAIN.FB.X[2] the parts tried are MAIN.FB.X, then MAIN.FB, then MAIN. The first
            // that names a symbol decides: if the rest does not parse there, shorter parts are not
            // tried.
            const char c = key[cut];
            if (c != '.' && c != '[' && c != '^')
                continue;
            key[cut] = '\0';
            slot = RixFindSymbolKey(table_, key);
            // The selector must be back before parsing, because key is passed on both as the full
            // name and, from cut onward, as the rest.
            key[cut] = c;
            if (slot == nullptr)
                continue;
            made = RixParseSymbol(slot, key, RixSymEntry::TypeName(slot->entry), key + cut,
                                  RixSymEntry::Group(slot->entry), RixSymEntry::Offset(slot->entry), error);
            break;
        }
        if (made == nullptr)
            return 0;
    }
    // Must be set before the search below, which compares name lengths. The reference branch has
    // not set it until now.
    made->nameLength = keyLength;
    // A symbol asked for before is shared.
    for (RixDynLink* link = slot->users.next; link != &slot->users; link = link->next) {
        RixDynSymbol* other = static_cast<RixDynSymbol*>(link);
        // The new entry is already linked among the users, so it has to skip itself. On a match
        // the older entry gains a count and the new one goes back to the pool, so repeated
        // requests for one name return one handle, to be released as often as it was requested.
        if (other != made && other->refCount != 0 && sameDynSymbol(other, made)) {
            ++other->refCount;
            DynPoolAccess().give(made);
            return other->handle;
        }
    }
    return made->handle;
}

// Turns indexes relative to the lower bounds into a byte offset, the last index varying fastest.
// Counts 2 and 3 with indexes 1 and 1 give element 1 * 3 + 1 = 4; with 4-byte elements and offset
// 100 the result is 116. On failure offset keeps its value.
bool CRixWatchServerR3::ArrayIndexToOffset(uint32_t dimensions, uint32_t elementSize, const uint8_t* bounds,
                                           const uint32_t* indexes, uint32_t* offset) {
    uint64_t element = 0;
    for (uint32_t d = 0; d < dimensions; ++d) {
        const uint32_t count = RixGet32(bounds + 8 * d + 4);
        if (indexes[d] >= count)
            return false;
        element = element * count + indexes[d];
        // Keeping the element number within 32 bits after every dimension ensures that the next
        // 64-bit multiplication, and the one by the element size, cannot wrap.
        if (element > UINT32_MAX)
            return false;
    }
    const uint64_t place = uint64_t(*offset) + element * elementSize;
    if (place > UINT32_MAX)
        return false;
    *offset = uint32_t(place);
    return true;
}

// Takes an element number, not a byte offset, and works from the last dimension back. Element 4
// with counts 2 and 3 gives 4 % 3 = 1, then 4 / 3 = 1 and 1 % 2 = 1. The indexes are relative to
// the lower bounds, as ArrayIndexToOffset expects them.
bool CRixWatchServerR3::OffsetToArrayIndex(uint32_t element, uint32_t dimensions, uint32_t elementTotal,
                                           const uint8_t* bounds, uint32_t* indexes) {
    if (element >= elementTotal)
        return false;
    for (uint32_t d = dimensions; d-- > 0;) {
        const uint32_t count = RixGet32(bounds + 8 * d + 4);
        if (count == 0)
            return false;
        indexes[d] = element % count;
        element /= count;
    }
    // A remainder means that the given total was larger than the product of the counts, so the
    // indexes do not describe the element.
    return element == 0;
}

// Fixed symbol handles are not counted, so releasing one succeeds without effect. A dynamic entry
// goes back to the pool with its last reference; one already at zero is refused, which keeps it
// from being given back twice.
uint32_t CRixWatchServerR3::ReleaseHandle(uint32_t handle) {
    if ((handle & RIX_DYN_HANDLE_BIT) == 0)
        return RIXERR_NOERROR;
    if (table_ == nullptr)
        return RIXERR_SYMBOLNOTACTIVE;
    RixDynSymbol* entry = RixGetDynSymbolArrayEntry(handle);
    if (entry == nullptr || entry->refCount == 0)
        return RIXERR_INVALIDOFFSET;
    if (--entry->refCount != 0)
        return RIXERR_NOERROR;
    // An entry without a symbol is counted as inactive, so the count has to drop before the entry
    // is given back. It is not taken below zero.
    if (entry->symbol == nullptr && inactiveDynCount_ != 0)
        --inactiveDynCount_;
    DynPoolAccess().give(entry);
    return RIXERR_NOERROR;
}

// Reads the table without a test, so callers make sure first that there is one.
RixDynAccess CRixWatchServerR3::DynPoolAccess() {
    return RixDynAccess{*this, freeDynSymbols_, usedDynCount_, poolGrowthRefused_, table_->dynamicTotal};
}

void CRixWatchServerR3::RixIncreaseDynSymPool() {
    if (poolRequestPending_ != 0 || poolGrowthRefused_ != 0 || table_ == nullptr)
        return;
    bool poolFree = false;
    // Pool 0 is left out because it holds the entries in use from the start; only a later pool
    // without a block could take more.
    for (uint32_t p = 1; p < RIX_DYN_POOLS; ++p)
        poolFree = poolFree || table_->pools[p].block == nullptr;
    if (!poolFree) {
        RixWatchLog(*this, RIX_WATCH_LOG_WARNING, "CRixWatchServerR3::RixIncreaseDynSymPool no pool available");
        return;
    }
    const uint32_t total = table_->dynamicTotal;
    // Asks for four times the present number, cut to what the limit still allows: 1000 entries
    // lead to a request for 4000 if there is room. A total at or above the limit gives 0 and no
    // request is made. The product is formed in 64 bits so that it cannot wrap.
    const uint64_t more = std::min<uint64_t>(RIX_DYN_TOTAL_LIMIT - uint64_t(std::min(total, RIX_DYN_TOTAL_LIMIT)),
                                             uint64_t(total) * 4);
    if (more == 0)
        return;
    RixWatchLog(*this, RIX_WATCH_LOG_INFO, "CRixWatchServerR3::RixIncreaseDynSymPool Req nNewDynSymbols(%d)",
                uint32_t(more));
    const LumAddr memoryService = RixLocalMemoryService();
    // Set before the request goes out. Set afterwards, it would mark a request as pending again
    // whose answer was handled before the call returned.
    poolRequestPending_ = 1;
    // Unsent, no answer will come: as refused.
    if (RixReadRequest(&memoryService, RIX_WATCH_OWN_INVOKEID, RIX_POOL_MEMORY_GROUP,
                       uint32_t(more * RIX_DYN_ENTRY_BYTES), 12) != RIXERR_NOERROR) {
        poolRequestPending_ = 0;
        poolGrowthRefused_ = 1;
    }
}

void CRixWatchServerR3::OnDynSymPoolAnswer(uint32_t result, uint32_t length, const uint8_t* data) {
    poolRequestPending_ = 0;
    // Whatever the answer, the pools stay as they are.
    poolGrowthRefused_ = 1;
    if (result != RIXERR_NOERROR || length != 12 || data == nullptr) {
        RixWatchLog(*this, RIX_WATCH_LOG_ERROR,
                    "CRixWatchServerR3::RixIncreaseDynSymPool Con Failed! Result(%d), cbLength(%d)", result, length);
        return;
    }
    RixWatchLog(*this, RIX_WATCH_LOG_INFO, "CRixWatchServerR3::RixIncreaseDynSymPool Con");
    // The block is an address in another process's keeping, named by a peer:
    // it is never used as memory here. It is given back at once, and the
    // server keeps the entries it has.
    uint8_t address[8];
    // Only the first 8 of the 12 answer bytes are used. They are copied as bytes, so data needs no
    // alignment, and are sent back unchanged.
    std::memcpy(address, data, sizeof address);
    const LumAddr memoryService = RixLocalMemoryService();
    RixWriteRequest(&memoryService, RIX_WATCH_OWN_INVOKEID, RIX_POOL_MEMORY_GROUP, 0, sizeof address, address);
}

// Names from places.

uint32_t CRixWatchServerR3::GetMemberPath(const uint8_t* type, uint32_t offset, uint32_t size, char* buffer,
                                          uint32_t bufferSize) {
    // The path starts with its selector, such as .A[2], and has no symbol name in front. A result
    // of 0 means no path, which also covers a place that is the whole value; in that case nothing
    // is written to the buffer.
    if (type == nullptr || buffer == nullptr || bufferSize == 0)
        return 0;
    NameBuffer path{buffer, bufferSize};
    RixPlace place;
    if (!walkPlace(*this, type, RixTypeEntry::TypeName(type), RixTypeEntry::Size(type), offset, size, nullptr, path,
                   place, nullptr, 0))
        return 0;
    return path.length;
}

uint32_t CRixWatchServerR3::GetSymbolNameInEntry(const uint8_t* entry, uint32_t indexOffset, uint32_t size,
                                                 char* buffer, uint32_t bufferSize) {
    if (entry == nullptr || buffer == nullptr)
        return 0;
    NameBuffer name{buffer, bufferSize};
    if (!name.append(RixSymEntry::Name(entry), RixSymEntry::NameLength(entry)))
        return 0;
    const uint32_t start = RixSymEntry::Offset(entry);
    // A request at least as large as the symbol is answered with the plain name, whatever the
    // offset. Only a smaller one is looked for inside, and there an offset before the symbol's
    // start must be refused because the subtraction below is unsigned.
    if (size < RixSymEntry::Size(entry)) {
        if (indexOffset < start)
            return 0;
        RixPlace place;
        const char* typeName = RixSymEntry::TypeName(entry);
        if (!walkPlace(*this, FindDataType(typeName), typeName, RixSymEntry::Size(entry), indexOffset - start, size,
                       nullptr, name, place, nullptr, 0))
            return 0;
    }
    return name.length;
}

uint32_t CRixWatchServerR3::GetSymbolNameAt(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, char* buffer,
                                            uint32_t bufferSize) {
    const uint8_t* entry = RixFindSymbolAt(table_, indexGroup, indexOffset);
    return entry != nullptr ? GetSymbolNameInEntry(entry, indexOffset, size, buffer, bufferSize) : 0;
}

// The name of a dynamic symbol rebuilt from its symbol and the places of its
// chain; value tells the type name of the value and whether it is the whole
// target of a pointer or reference.
struct RixDynValue {
    const char* typeName = "";
    bool target = false;
};

// Follows the chain while container, containerSize, base and group describe the value the current
// element lies in. Each element adds its member path, and each step to the next one moves these
// four to the target. Returns 0 as soon as a group, offset or type name does not fit.
static uint32_t rebuildDynName(CRixWatchServerR3& server, const RixDynSymbol* symbol, char* buffer,
                               uint32_t bufferSize, const uint8_t* const* types, uint32_t typeCount,
                               RixDynValue& value) {
    if (symbol == nullptr || symbol->symbol == nullptr || symbol->symbol->entry == nullptr || buffer == nullptr)
        return 0;
    const uint8_t* entry = symbol->symbol->entry;
    NameBuffer name{buffer, bufferSize};
    if (!name.append(RixSymEntry::Name(entry), RixSymEntry::NameLength(entry)))
        return 0;
    const char* containerName = RixSymEntry::TypeName(entry);
    const uint8_t* container = server.FindDataType(containerName, types, typeCount);
    uint32_t containerSize = RixSymEntry::Size(entry);
    uint32_t base = RixSymEntry::Offset(entry);
    uint32_t group = RixSymEntry::Group(entry);
    uint32_t steps = 0;
    for (const RixDynSymbol* e = symbol; e != nullptr; e = e->chain) {
        // Bounds the work for a long chain, and ends it for one that leads back to itself.
        if (++steps > RIX_WATCH_NAME_MAX)
            return 0;
        value.typeName = containerName;
        value.target = e != symbol;
        // Parsing adds 1 to the group for a bit member, so such an element is recognised by the
        // group after the container's. For a container at byte 10, offset 83 gives bit 83 - 80 =
        // 3, and the walk starts at byte 0 of the container.
        if (e->indexGroup == group + 1 && e->chain == nullptr) {
            // A one-bit member: its offset counts bits from byte 0 of the group.
            if (e->indexOffset < uint64_t(base) * 8)
                return 0;
            const uint32_t bit = e->indexOffset - base * 8;
            RixPlace place;
            if (!walkPlace(server, container, containerName, containerSize, bit / 8, 0, nullptr, name, place, types,
                           typeCount, bit))
                return 0;
            value.typeName = place.typeName;
            value.target = false;
            break;
        }
        if (e->indexGroup != group || e->indexOffset < base)
            return 0;
        const uint32_t offset = e->indexOffset - base;
        // An element that starts with its container and has the same size is the container itself
        // and adds nothing to the name. Anything else is a place inside and needs a path.
        if (offset != 0 || e->size != containerSize) {
            RixPlace place;
            const uint32_t mark = name.length;
            // Only the last element's dataType describes its own place; an element with a chain
            // holds the type of its target, which would match no place here.
            const uint8_t* want = e->chain != nullptr ? nullptr : e->dataType;
            if (!walkPlace(server, container, containerName, containerSize, offset, e->size, want, name, place, types,
                           typeCount)) {
                // The first walk may have added part of a path before it failed. Setting the
                // length back lets the second walk, which accepts any entry of the right size,
                // write over it.
                name.length = mark;
                if (want == nullptr || !walkPlace(server, container, containerName, containerSize, offset, e->size,
                                                  nullptr, name, place, types, typeCount))
                    return 0;
            }
            value.typeName = place.typeName;
            value.target = false;
        }
        const RixDynSymbol* next = e->chain;
        if (next == nullptr)
            break;
        // The element's type name must agree with the group of the next one. A pointer adds ^ to
        // the name, while a reference adds nothing, which mirrors how the parser reads the two.
        if (next->indexGroup == GROUP_POINTER_TARGET && RixStartsWith(value.typeName, POINTER_PREFIX)) {
            containerName = value.typeName + POINTER_PREFIX_LENGTH;
            if (!name.append("^"))
                return 0;
        } else if (next->indexGroup == GROUP_REFERENCE_TARGET && RixStartsWith(value.typeName, REFERENCE_PREFIX)) {
            containerName = value.typeName + REFERENCE_PREFIX_LENGTH;
        } else {
            return 0;
        }
        container = server.FindDataType(containerName, types, typeCount);
        containerSize =
            container != nullptr ? RixTypeEntry::Size(container) : CRixWatchServerR3::GetElementarySize(containerName);
        // Offsets of chain elements count from the start of the target, so the symbol's own offset
        // no longer applies.
        base = 0;
        group = next->indexGroup;
    }
    return name.length;
}

uint32_t CRixWatchServerR3::GetDynSymbolName(const RixDynSymbol* symbol, char* buffer, uint32_t bufferSize,
                                             const uint8_t* const* types, uint32_t typeCount) {
    RixDynValue value;
    // The limit includes the NUL, so a name has at most 512 characters even in a larger buffer.
    // The value description is not needed here and is dropped.
    return rebuildDynName(*this, symbol, buffer, std::min(bufferSize, DYN_NAME_MAX + 1), types, typeCount, value);
}

// Builds a symbol entry for a dynamic handle in a newly allocated buffer that passes to the
// caller. Name and type name come from the rebuilt path, while group, offset and size come from
// the last chain element, so a pointer's target is described rather than the pointer. On every
// failure entry is null and length 0.
uint32_t CRixWatchServerR3::BuildDynSymbolEntry(uint32_t handle, uint8_t** entry, uint32_t* length) {
    *entry = nullptr;
    *length = 0;
    if (table_ == nullptr || (handle & RIX_DYN_HANDLE_BIT) == 0)
        return RIXERR_SYMBOLNOTFOUND;
    const RixDynSymbol* symbol = RixGetDynSymbolArrayEntry(handle);
    if (symbol == nullptr || symbol->refCount == 0 || symbol->symbol == nullptr)
        return RIXERR_SYMBOLNOTFOUND;
    char name[DYN_NAME_MAX + 1];
    RixDynValue value;
    const uint32_t nameLength = rebuildDynName(*this, symbol, name, sizeof name, nullptr, 0, value);
    if (nameLength == 0)
        return RIXERR_SYMBOLNOTFOUND;
    const RixDynSymbol* last = symbol;
    while (last->chain != nullptr)
        last = last->chain;
    const uint8_t* type = last->dataType;
    const char* comment = type != nullptr ? RixTypeEntry::Comment(type) : "";
    const uint32_t commentLength = type != nullptr ? RixTypeEntry::CommentLength(type) : 0;
    // The entry stores this length in 16 bits, so a longer type name is cut to keep the field and
    // the copied text in agreement.
    const size_t typeNameLength = std::min<size_t>(std::strlen(value.typeName), UINT16_MAX);
    const uint8_t* guid = type != nullptr ? GetTypeGuid(type) : nullptr;
    // Each of the three texts takes one byte more for its NUL. A name of 6, a type name of 3 and
    // no comment or GUID need 7 + 4 + 1 = 12 bytes beyond the fixed part.
    const uint32_t size = RIX_SYMENTRY_FIXED + nameLength + 1 + uint32_t(typeNameLength) + 1 + commentLength + 1 +
                          (guid != nullptr ? 16 : 0);
    uint8_t* out = RixAllocBuffer(size);
    if (out == nullptr)
        return RIXERR_NOMEMORY;
    // The copies below write no terminators, so the NULs behind the texts come from this fill, as
    // do the zeros in header bytes that are not set.
    std::memset(out, 0, size);
    // For a whole target, or a value without a type entry, the id is derived from the type name; a
    // place inside a value takes it from its own entry.
    const uint32_t typeId = value.target || type == nullptr ? GetElementaryTypeId(value.typeName)
                                                            : RixTypeEntry::TypeId(type);
    RixPut32(out, size);
    RixPut32(out + 4, last->indexGroup);
    RixPut32(out + 8, last->indexOffset);
    RixPut32(out + 12, last->size);
    RixPut32(out + 16, typeId);
    RixPut16(out + 20, guid != nullptr ? RIX_SYMFLAG_TYPEGUID : 0);
    RixPut16(out + 24, uint16_t(nameLength));
    RixPut16(out + 26, uint16_t(typeNameLength));
    RixPut16(out + 28, uint16_t(commentLength));
    uint8_t* at = out + RIX_SYMENTRY_FIXED;
    std::memcpy(at, name, nameLength);
    at += nameLength + 1;
    std::memcpy(at, value.typeName, typeNameLength);
    at += typeNameLength + 1;
    std::memcpy(at, comment, commentLength);
    at += commentLength + 1;
    if (guid != nullptr)
        std::memcpy(at, guid, 16);
    *entry = out;
    *length = size;
    return RIXERR_NOERROR;
}

} // namespace KwKesto
