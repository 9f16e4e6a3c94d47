/*
 * One routine serves both directions: the archive's mode picks storing or loading, and both
 * branches must keep the same order and width.
 */
#include "rix/RixObject.h"

#include "rix/RixArchive.h"

namespace KwKesto {

void CRixObject::Serialize(CRixArchive& archive) {
    if (archive.IsStoring()) {
        archive << static_cast<int32_t>(b_) << static_cast<int32_t>(a_);
        return;
    }
    int32_t b = 0;
    int32_t a = 0;
    archive >> b >> a;
    b_ = static_cast<uint32_t>(b);
    a_ = static_cast<uint32_t>(a);
}

} // namespace KwKesto
