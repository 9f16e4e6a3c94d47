// Pointer types: one address word referring to a datum of the pointee type,
// 0 for none. The predefined null-literal type has no pointee.
#pragma once

#include "model/Type.h"

namespace KwKesto {

class TypePointer final : public Type {
public:
    explicit TypePointer(Type* pointee);

    TypePointer* asPointer() override { return this; }
    bool isPointer() const override { return true; }
    Type* clone() const override { return new TypePointer(pointee_); }
    // The size of "<addr>".
    uint64_t size() const override;
    // "NullPointer" without pointee, else "ref_to " and the pointee's name.
    std::string name() const override { return TypeName::of(*this); }
    void nameAppend(TypeName& out) const override;
    // The address constant 0, built anew at each call.
    Code defaultValue() const override;

    Type* pointee() const { return pointee_; }

private:
    int32_t defaultAddress_ = 0;
    Type* pointee_;
};

} // namespace KwKesto
