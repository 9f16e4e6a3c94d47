// The elementary types and the internal ones ("<addr>", "<void>", the
// literal types): name, size and the one shared constant instruction of the
// default value. All instances are the predefined types and their clones.
#pragma once

#include "model/Type.h"

namespace KwKesto {

class TypeSimple final : public Type {
public:
    TypeSimple(uint32_t kind, uint64_t conversionMask, const std::string& name, uint64_t size,
               const Code& defaultValueCode);

    // Same kind, mask, name and size; no default value of its own, since a
    // clone is made to carry an initial value.
    Type* clone() const override;
    uint64_t size() const override { return size_; }
    std::string name() const override { return name_; }
    // Shares the type's constant instruction (empty for the string
    // literal types, "<void>" and clones).
    Code defaultValue() const override { return defaultValueCode_; }

private:
    std::string name_;
    uint64_t size_;
    Code defaultValueCode_;
};

} // namespace KwKesto
