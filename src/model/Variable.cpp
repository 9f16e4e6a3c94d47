// Variables, aliases, references and enumeration values.
#include "model/Variable.h"

#include <iterator>

#include "base/ExceptionKesto.h"
#include "model/Emit.h"
#include "model/Memory.h"
#include "model/Messages.h"
#include "model/TypeEnum.h"
#include "model/TypePointer.h"
#include "model/TypeRelations.h"
#include "model/TypeSystem.h"

namespace KwKesto {

// The texts stand in the order of the access enumeration, which indexes them directly; a new
// access class needs its text at the same position.
const char* accessText(uint32_t access) {
    static const char* const texts[] = {"public", "protected", "private", "internal", "<undef>"};
    return access < std::size(texts) ? texts[access] : "";
}

Variable::Variable(Memory* memory, const std::string& name, Type* type, uint64_t flags, uint32_t access)
    : name_(name), type_(type), flags_(flags), access_(access) {
    if (memory) {
        // Done in the body, once name, type and flags are set, because the area receives this
        // object itself.
        offset_ = memory->allocate(this);
        memory_ = memory;
        bound_ = true;
    }
}

Variable::Variable(Memory* memory, uint64_t offset, const std::string& name, Type* type, uint64_t flags,
                   uint32_t access)
    : name_(name), type_(type), flags_(flags), access_(access), bound_(true), memory_(memory), offset_(offset) {}

Variable::Variable(uint8_t areaChar, uint8_t sizeChar, uint64_t flags, uint32_t access)
    : type_(nullptr), flags_(flags), access_(access), hasDirectAddress_(true), areaChar_(areaChar),
      sizeChar_(sizeChar) {}

// The load takes the address that the first part pushes, so the order is fixed. addressCode is
// virtual: for a VariableReference the same two steps load through the pointer.
Code Variable::valueCode(const SourceRange& range) {
    Code load;
    genLd(load, *type_, range);
    return joinCode(addressCode(), load);
}

Code Variable::addressCode() {
    semanticAssert(bound_ && memory_, msgVariableUnbound, name_.c_str());
    return memory_->addressCode(offset_);
}

// Nothing is allocated; the alias repeats this variable's area and offset, and the caller receives
// a new object.
Variable* Variable::makeAlias(const std::string& name, Type* aliasType, uint64_t aliasFlags) {
    // Tested outside the assertion so that the two type names are built only on failure.
    if (!typeEquals(type_, aliasType))
        semanticAssert(0, msgAliasType, type_->name().c_str(), aliasType->name().c_str());
    // A constant alias of a changeable variable passes; the reverse would open a way to write to a
    // constant.
    semanticAssert(!(flags_ & varConstant) || (aliasFlags & varConstant), msgAliasConstant);
    return new Variable(memory_, offset_, name, aliasType, aliasFlags, accessNone);
}

// The object's type must be a pointer type, as asPointer() is dereferenced unchecked. With a null
// area the base stays unbound, which does no harm to addressCode, since the override below never
// reads the area or offset.
VariableReference::VariableReference(ProgramObject* referenced, const std::string& name)
    : Variable(nullptr, name, referenced->type()->asPointer()->pointee(),
               referenced->asVariable() ? referenced->asVariable()->flags() : 0, accessNone),
      referenced_(referenced) {}

// The address instructions get an empty range; in valueCode only the final load carries the
// caller's.
Code VariableReference::addressCode() { return referenced_->valueCode(SourceRange()); }

Code EnumValue::valueCode(const SourceRange& range) {
    Code out;
    return genConstInteger(out, value_, *enumbaseType, range);
}

// Defined here because the conversion to Type* needs the complete TypeEnum, which the header only
// declares.
Type* EnumValue::type() const { return type_; }

} // namespace KwKesto
