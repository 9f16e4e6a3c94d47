/*
 * Gives the printed name and spelling of a token kind, taking kinds below tokenKindCount from
 * ZEL's tables and the rest from a local table whose order is checked at compile time.
 */
#include "dialect_qx/QxTokenKinds.h"

#include <iterator>

namespace KwKesto {

namespace {

struct OwnKind {
    uint32_t kind;
    const char* name;
    const char* spelling;
};

constexpr OwnKind ownKinds[] = {
#define QX_TOKEN(kind, ident, name, spelling) {kind, name, spelling},
#include "dialect_qx/QxTokenKinds.def"
#undef QX_TOKEN
};

constexpr bool ownKindsFollowZel() {
    // Starts at 187, so the entries must be 187, 188, 189 and leave 190; a gap or swap stops the
    // build.
    uint32_t expected = tokenKindCount;
    for (const OwnKind& k : ownKinds)
        if (k.kind != expected++)
            return false;
    return expected == qxTokenKindCount;
}
static_assert(ownKindsFollowZel(), "QxTokenKinds.def must list the kinds from 187 on, in order, up to 189");

} // namespace

const char* qxTokenKindName(uint32_t kind) {
    // Kind 188 reads entry 188 - 187 = 1.
    return kind < tokenKindCount ? tokenKindName(kind) : ownKinds[kind - tokenKindCount].name;
}

const char* qxTokenKindSpelling(uint32_t kind) {
    return kind < tokenKindCount ? tokenKindSpelling(kind) : ownKinds[kind - tokenKindCount].spelling;
}

const char* qxTokenEmptyText() {
    return "";
}

} // namespace KwKesto
