/*
 * Turns TokenKinds.def into tables indexed by token kind and finds keywords by their text. The
 * same list is stamped out for the names, the spellings and a compile-time order check, which is
 * what lets a kind serve as an index. The sorted keyword table is derived from the spellings on
 * the first lookup that needs it and reused afterwards.
 */
#include "frontend/TokenKinds.h"

#include <algorithm>
#include <array>

namespace KwKesto {

namespace {

constexpr const char* kindNames[] = {
#define ZEL_TOKEN(kind, ident, name, spelling) name,
#include "frontend/TokenKinds.def"
#undef ZEL_TOKEN
};

constexpr const char* kindSpellings[] = {
#define ZEL_TOKEN(kind, ident, name, spelling) spelling,
#include "frontend/TokenKinds.def"
#undef ZEL_TOKEN
};

static_assert(std::size(kindNames) == tokenKindCount);

// Each expansion compares its kind with a running count, so a gap, a duplicate or a swap in the
// list returns false and stops the build.
constexpr bool kindsInOrder() {
    uint32_t expected = 0;
#define ZEL_TOKEN(kind, ident, name, spelling)                                                                         \
    if (kind != expected++)                                                                                            \
        return false;
#include "frontend/TokenKinds.def"
#undef ZEL_TOKEN
    return true;
}
static_assert(kindsInOrder(), "TokenKinds.def must list the kinds 0 to 186 in order");

constexpr uint32_t firstKeyword = tokKw_AND;
constexpr uint32_t lastKeyword = tokKw_XOR;
constexpr size_t keywordCount = lastKeyword - firstKeyword + 1;
// The longest keyword, END_FUNCTION_BLOCK, has 18 characters.
constexpr size_t keywordMaxLength = 18;

struct Keyword {
    std::string_view spelling;
    uint32_t kind;
};

// The keywords sorted by spelling, for a binary search on the upper-cased text.
const std::array<Keyword, keywordCount>& keywordsSorted() {
    static const std::array<Keyword, keywordCount> table = [] {
        std::array<Keyword, keywordCount> t{};
        // Kind 39 goes to slot 0 and kind 170 to slot 131; the sort then gives up that order,
        // which is why each entry carries its kind.
        for (uint32_t k = firstKeyword; k <= lastKeyword; ++k)
            t[k - firstKeyword] = {kindSpellings[k], k};
        std::sort(t.begin(), t.end(), [](const Keyword& a, const Keyword& b) { return a.spelling < b.spelling; });
        return t;
    }();
    return table;
}

} // namespace

const char* tokenKindName(uint32_t kind) {
    return kindNames[kind];
}

const char* tokenKindSpelling(uint32_t kind) {
    return kindSpellings[kind];
}

uint32_t keywordKind(std::string_view text) {
    // The length test also protects the copy below, as upper has room for 18 characters.
    if (text.empty() || text.size() > keywordMaxLength)
        return tokIdentifier;
    char upper[keywordMaxLength];
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    std::string_view key(upper, text.size());
    const auto& table = keywordsSorted();
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Keyword& k, std::string_view s) { return k.spelling < s; });
    // lower_bound yields the first spelling not below the key, which may be a different word, so
    // equality decides.
    return (it != table.end() && it->spelling == key) ? it->kind : static_cast<uint32_t>(tokIdentifier);
}

} // namespace KwKesto
