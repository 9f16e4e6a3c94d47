// Allocation, address code and initialisation of the memory areas. Address
// arithmetic is done on "<addr>" words: LINT constants and LINT additions.
#include "model/Memory.h"

#include "base/ExceptionKesto.h"
#include "model/Emit.h"
#include "model/Messages.h"
#include "model/Type.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

Code constant(int64_t value) {
    Code out;
    return genConstInteger(out, value, *addrType, SourceRange());
}

// Frame pointer plus a constant.
Code framePlus(int64_t offset) {
    // Leaves one address word: the frame pointer and the constant are pushed, then added. A
    // negative offset reaches below the frame pointer.
    Code fp, add;
    genFp(fp, SourceRange());
    genAddAddress(add, SourceRange());
    return joinCode(joinCode(fp, constant(offset)), add);
}

} // namespace

uint64_t Memory::allocate(Variable* variable) {
    const uint64_t words = variable->type()->size();
    // Checked before anything changes, so a refused variable leaves the list and the size as they
    // were.
    checkRoom(*variable, words);
    variables_.push_back(variable);
    const uint64_t offset = size_;
    size_ = wordsAdd(size_, words);
    return offset;
}

Code Memory::initCode() {
    Code code;
    for (Variable* v : variables_) {
        Code store;
        genSt(store, *v->type(), SourceRange());
        // The store comes last because it takes the address from the top of the stack, with the
        // value beneath it.
        code = joinCode(code, joinCode(joinCode(v->type()->initialOrDefaultValue(), v->addressCode()), store));
    }
    return code;
}

Code MemoryGlobal::addressCode(uint64_t offset) { return constant(static_cast<int64_t>(offset)); }

void MemoryGlobal::checkRoom(const Variable& variable, uint64_t words) const {
    // Compares with the room left, so a huge saturated size cannot wrap a sum. The size starts at
    // 1 and passes this check at each growth, so the subtraction stays in range: at size 0xFFFFE,
    // 2 words fit and 3 are refused.
    if (words > limit - size_)
        semanticAssert(0, msgStaticDataFull, variable.name().c_str(), static_cast<unsigned long long>(words),
                       static_cast<unsigned long long>(wordsAdd(size_, words)), static_cast<unsigned long long>(limit));
}

Code MemoryShared::addressCode(uint64_t offset) { return constant(static_cast<int64_t>(base + offset)); }

void MemoryShared::clear() {
    // Offsets restart at 0, so those handed out earlier overlap the new layout; the variables
    // themselves are not freed.
    size_ = 0;
    variables_.clear();
}

Code MemoryLocal::addressCode(uint64_t offset) { return framePlus(static_cast<int64_t>(offset) + 3); }

Code MemoryParam::addressCode(uint64_t offset) {
    // Both operands are made signed first, as the result is negative: parameters of 1 and 2 words
    // give size 3 and constants -3 and -2.
    return framePlus(static_cast<int64_t>(offset) - static_cast<int64_t>(size_));
}

Code MemoryObject::addressCode(uint64_t offset) {
    // The reference to the object is the address word below the frame pointer.
    Code self = framePlus(-static_cast<int64_t>(addrType->size()));
    Code load, add;
    genLd(load, *addrType, SourceRange());
    genAddAddress(add, SourceRange());
    return joinCode(joinCode(joinCode(self, load), constant(static_cast<int64_t>(offset))), add);
}

Type* cloneTypeWithInitialValue(Type* type, const Code& value) {
    Type* copy = type->clone();
    copy->initialValueSet(value);
    return copy;
}

} // namespace KwKesto
