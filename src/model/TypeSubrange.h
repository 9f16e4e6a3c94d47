// An integer type restricted to lo..hi. It carries its base type's kind and
// conversion mask, so it is told apart by isSubrange, never by its kind.
#pragma once

#include "model/Type.h"

namespace KwKesto {

class TypeSubrange final : public Type {
public:
    TypeSubrange(Type* base, int64_t lo, int64_t hi);

    TypeSubrange* asSubrange() override { return this; }
    bool isSubrange() const override { return true; }
    Type* clone() const override { return new TypeSubrange(base_, lo_, hi_); }
    uint64_t size() const override { return 1; }
    // "subrange ", the base's name, "(lo..hi)".
    std::string name() const override;
    // A constant lo of the base type.
    Code defaultValue() const override;

    Type* base() const { return base_; }
    int64_t lo() const { return lo_; }
    int64_t hi() const { return hi_; }

private:
    Type* base_;
    int64_t lo_;
    int64_t hi_;
};

} // namespace KwKesto
