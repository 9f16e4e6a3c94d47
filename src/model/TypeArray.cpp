// Array types: bounds checked at the declaration, sizes and names.
#include "model/TypeArray.h"

#include <algorithm>

#include "base/ExceptionKesto.h"
#include "model/Emit.h"
#include "model/Messages.h"

namespace KwKesto {

namespace {

std::string boundsText(const std::vector<Dimension>& dimensions) {
    std::string text;
    // Bounds 1..3 and 0..4 give "1..3,0..4".
    for (size_t i = 0; i < dimensions.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(dimensions[i].lo) + ".." + std::to_string(dimensions[i].hi);
    }
    return text;
}

} // namespace

TypeArray::TypeArray(Type* element, const std::vector<Dimension>& dimensions)
    : Type(kindArray, kindBit(kindArray)), element_(element), dimensions_(dimensions), elementCount_(1) {
    for (const Dimension& d : dimensions_) {
        semanticAssert(d.hi >= d.lo, msgArrayDimensionEmpty, static_cast<long long>(d.lo),
                       static_cast<long long>(d.hi));
        // hi - lo + 1 fits u64 for any i64 bounds with hi >= lo.
        uint64_t length = static_cast<uint64_t>(d.hi) - static_cast<uint64_t>(d.lo) + 1;
        // The count is multiplied up one dimension at a time: 1..3 and 0..4 take it from 1 to 3 to
        // 15. A length of 0 arises only for the full i64 range, whose 2^64 elements wrap, and is
        // refused like an overflowing product.
        semanticAssert(length != 0 && !__builtin_mul_overflow(elementCount_, length, &elementCount_),
                       msgArrayTooLarge, boundsText(dimensions_).c_str());
    }
    size_ = wordsMul(elementCount_, element_->size());
}

void TypeArray::nameAppend(TypeName& out) const {
    out << "Array [" << boundsText(dimensions_) << "] of " << *element_;
}

Code TypeArray::valueFromParts(const TypeValues& values, const MemberInits*) const {
    Code out;
    // The repeat count is a signed operand, so a count above the largest i64 is clamped to it.
    const int64_t count = wordsOperand(elementCount_);
    // The lookup relies on valueParts having named the element type, so that typeValue valued it
    // first.
    return genRepeat(out, values.of(element_), count, element_->size());
}

const Dimension& TypeArray::dimension(int32_t index) const {
    const int32_t count = static_cast<int32_t>(dimensions_.size());
    // Indexes count from 0 but the message counts from 1: index 2 of a two-dimensional array is
    // reported as 3 of 2.
    semanticAssert(index >= 0 && index < count, msgArrayDimension, index + 1, count);
    return dimensions_[static_cast<size_t>(index)];
}

uint64_t TypeArray::dimensionLength(int32_t index) const {
    const Dimension& d = dimension(index);
    // The subtraction is unsigned, so bounds of opposite sign cannot overflow: -2..3 gives 6. The
    // constructor has refused a length of 0.
    return static_cast<uint64_t>(d.hi) - static_cast<uint64_t>(d.lo) + 1;
}

int64_t TypeArray::lowerBound(int32_t index) const { return dimension(index).lo; }

int64_t TypeArray::upperBound(int32_t index) const { return dimension(index).hi; }

} // namespace KwKesto
