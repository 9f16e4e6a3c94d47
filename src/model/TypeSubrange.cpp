// Subrange types: name and default value.
#include "model/TypeSubrange.h"

#include "model/Emit.h"

namespace KwKesto {

// The base is dereferenced here and must not be null; clones share it.
TypeSubrange::TypeSubrange(Type* base, int64_t lo, int64_t hi)
    : Type(base->kind(), base->conversionMask()), base_(base), lo_(lo), hi_(hi) {}

std::string TypeSubrange::name() const {
    return "subrange " + base_->name() + "(" + std::to_string(lo_) + ".." + std::to_string(hi_) + ")";
}

// Uses lo rather than 0, since 0 may lie outside the range: 5..10 starts at 5.
Code TypeSubrange::defaultValue() const {
    Code out;
    return genConstInteger(out, lo_, *base_, SourceRange());
}

} // namespace KwKesto
