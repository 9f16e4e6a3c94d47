// Construction and cloning of the elementary types.
#include "model/TypeSimple.h"

namespace KwKesto {

TypeSimple::TypeSimple(uint32_t kind, uint64_t conversionMask, const std::string& name, uint64_t size,
                       const Code& defaultValueCode)
    : Type(kind, conversionMask), name_(name), size_(size), defaultValueCode_(defaultValueCode) {}

Type* TypeSimple::clone() const { return new TypeSimple(kind(), conversionMask(), name_, size_, Code()); }

} // namespace KwKesto
