// Creation and deletion of the predefined types from their table, and the
// character-list helpers.
#include "model/TypeSystem.h"

#include <initializer_list>

#include "model/Emit.h"
#include "model/TypePointer.h"
#include "model/TypeSimple.h"
#include "model/TypeString.h"

namespace KwKesto {

// The table is included several times, each time under another definition of this macro; here it
// defines the pointers, further down it creates, indexes and deletes the types. A new table row
// therefore reaches all these places by itself.
#define KESTO_PREDEFINED(Pointer, Name, Kind, Words, Default, Kinds) TypeSimple* Pointer = nullptr;
#include "model/PredefinedTypes.def"
#undef KESTO_PREDEFINED
TypeString* stringType = nullptr;
TypeWstring* wstringType = nullptr;
TypePointer* nullPointerType = nullptr;

namespace {

// One slot per kind up to kindPointer; slots of kinds that are not elementary stay null.
constexpr uint32_t kindCount = kindPointer + 1;
Type* typeOfKind[kindCount];

constexpr uint64_t maskOf(std::initializer_list<uint32_t> kinds) {
    uint64_t mask = 0;
    for (uint32_t k : kinds)
        mask |= kindBit(k);
    return mask;
}

// Without a default the code stays empty, which is how defaultValue() reports that the type has
// none.
TypeSimple* newSimple(uint32_t kind, uint64_t mask, const char* name, uint64_t words, bool hasDefault) {
    Code value;
    if (hasDefault)
        genItem(value, newConstantOfKind(kind, 0), SourceRange());
    return new TypeSimple(kind, mask, name, words, value);
}

} // namespace

void initTypeSystem() {
    // voidType serves as the mark that the types exist. finiTypeSystem clears it with the rest, so
    // a later call would create them anew.
    if (voidType)
        return;
// Kinds is a parenthesised list in the table, so that its commas do not split the macro's
// arguments. KESTO_PREDEFINED_UNPAREN placed before it strips the parentheses for maskOf; it may
// be defined after this macro because expansion happens only at the include.
#define KESTO_PREDEFINED(Pointer, Name, Kind, Words, Default, Kinds) \
    Pointer = newSimple(Kind, maskOf({KESTO_PREDEFINED_UNPAREN Kinds}), Name, Words, Default);
#define KESTO_PREDEFINED_UNPAREN(...) __VA_ARGS__
#include "model/PredefinedTypes.def"
#undef KESTO_PREDEFINED_UNPAREN
#undef KESTO_PREDEFINED
    stringType = new TypeString(255);
    wstringType = new TypeWstring(255);
    nullPointerType = new TypePointer(nullptr);

    for (Type*& t : typeOfKind)
        t = nullptr;
    // The first simple type of each elementary kind, so LINT wins over
    // "<addr>" and "<enumbase>".
#define KESTO_PREDEFINED(Pointer, Name, Kind, Words, Default, Kinds) \
    if ((Kind >= kindUsint && Kind <= kindChar) || Kind == kindWchar) \
        if (!typeOfKind[Kind])                                      \
            typeOfKind[Kind] = Pointer;
#include "model/PredefinedTypes.def"
#undef KESTO_PREDEFINED
}

void finiTypeSystem() {
#define KESTO_PREDEFINED(Pointer, Name, Kind, Words, Default, Kinds) \
    delete Pointer;                                                  \
    Pointer = nullptr;
#include "model/PredefinedTypes.def"
#undef KESTO_PREDEFINED
    delete stringType;
    stringType = nullptr;
    delete wstringType;
    wstringType = nullptr;
    delete nullPointerType;
    nullPointerType = nullptr;
    // The slots hold second pointers to types deleted above, so they are cleared, not deleted;
    // predefinedTypeOfKind then returns null instead of a dangling pointer.
    for (Type*& t : typeOfKind)
        t = nullptr;
}

Type* predefinedTypeOfKind(uint32_t kind) { return kind < kindCount ? typeOfKind[kind] : nullptr; }

// With two elements, index -1 reads the first and index 2 gives 0; an empty list gives 0 for every
// index.
uint16_t listElementAt(const std::vector<uint16_t>& list, int32_t index) {
    size_t i = index < 0 ? 0 : static_cast<size_t>(index);
    return i < list.size() ? list[i] : 0;
}

std::string charListToString(const std::vector<uint16_t>& list) {
    std::string text(list.size(), '\0');
    // The high byte is dropped: 0x0141 becomes 0x41, the letter A.
    for (size_t i = 0; i < list.size(); ++i)
        text[i] = static_cast<char>(list[i] & 0xFF);
    return text;
}

} // namespace KwKesto
