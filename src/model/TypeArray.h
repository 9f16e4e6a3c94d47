// ARRAY [lo..hi, ...] OF T: elementCount elements one after another, each
// of the element type's size.
#pragma once

#include <vector>

#include "model/Type.h"

namespace KwKesto {

struct Dimension {
    int64_t lo;
    int64_t hi;
};

class TypeArray final : public Type {
public:
    // Refuses a dimension whose upper bound is below its lower bound, and
    // an element count beyond 64 bits. The list may be empty.
    TypeArray(Type* element, const std::vector<Dimension>& dimensions);

    TypeArray* asArray() override { return this; }
    bool isArray() const override { return true; }
    Type* clone() const override { return new TypeArray(element_, dimensions_); }
    // elementCount times the element size, saturated at the largest u64;
    // taken at construction, when the element type is complete.
    uint64_t size() const override { return size_; }
    // "Array [lo..hi,lo..hi] of " and the element's name.
    std::string name() const override { return TypeName::of(*this); }
    void nameAppend(TypeName& out) const override;
    // The element's initial or default value, once per element (large
    // arrays: once, and filled).
    Code defaultValue() const override { return typeValue(*this); }
    void valueParts(std::vector<const Type*>& parts) const override { parts.push_back(element_); }
    Code valueFromParts(const TypeValues& values, const MemberInits*) const override;

    Type* element() const { return element_; }
    const std::vector<Dimension>& dimensions() const { return dimensions_; }
    // The index operations refuse an index that names no dimension.
    uint64_t dimensionLength(int32_t index) const;
    int64_t lowerBound(int32_t index) const;
    int64_t upperBound(int32_t index) const;
    // The product of the dimension lengths, 1 without dimensions.
    uint64_t elementCount() const { return elementCount_; }

private:
    const Dimension& dimension(int32_t index) const;

    Type* element_;
    std::vector<Dimension> dimensions_;
    uint64_t elementCount_;
    uint64_t size_;
};

} // namespace KwKesto
