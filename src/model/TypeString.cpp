// The string types' capacity check, names and default value.
#include "model/TypeString.h"

#include "base/ExceptionKesto.h"
#include "model/Emit.h"
#include "model/Messages.h"
#include "model/TypeSystem.h"

namespace KwKesto {

TypeStringBase::TypeStringBase(uint32_t kind, int32_t capacity) : Type(kind, kindBit(kind)), capacity_(capacity) {
    semanticAssert(capacity >= 1, msgStringCapacity, static_cast<long long>(capacity));
}

// The prefix brings the opening bracket, so "string[" with capacity 255 gives "string[255]".
std::string TypeStringBase::nameWith(const char* prefix) const {
    return prefix + std::to_string(capacity_) + "]";
}

// The characters stay unwritten because a length of 0 already marks the string as empty. For
// capacity 3 the two parts cover 4 words, matching size().
Code TypeStringBase::defaultValue() const {
    Code reserve, length;
    genSpAdd(reserve, capacity_, SourceRange());
    genConstInteger(length, 0, *addrType, SourceRange());
    return joinCode(reserve, length);
}

} // namespace KwKesto
