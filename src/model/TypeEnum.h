// Enumeration types: named values of the "<enumbase>" word, converting
// implicitly as their base type (DINT) does. A clone shares the identity of
// its original, so the two are the same type.
#pragma once

#include <map>
#include <memory>

#include "model/Type.h"
#include "model/Variable.h"

namespace KwKesto {

class TypeEnum final : public Type {
public:
    explicit TypeEnum(Type* base);

    TypeEnum* asEnum() override { return this; }
    bool isEnum() const override { return true; }
    // Same base, counter and identity, values of its own; the clone's first
    // value is its copy of the original's first value.
    Type* clone() const override;
    // The size of "<enumbase>".
    uint64_t size() const override;
    // "(" the value names in byte order, separated by "," ")".
    std::string name() const override { return TypeName::of(*this); }
    void nameAppend(TypeName& out) const override;
    // The first value added; refused for a type without values.
    Code defaultValue() const override;

    // The implicit value (the counter, which then counts up), or an explicit
    // one (the counter stays). A name already taken is refused.
    EnumValue* addValue(const std::string& name);
    EnumValue* addValue(const std::string& name, int32_t value);
    // Refuses a name that is no value of the type.
    EnumValue* findValue(const std::string& name) const;
    EnumValue* findValueOrNull(const std::string& name) const;

    Type* base() const { return base_; }
    uint32_t nextValue() const { return nextValue_; }
    EnumValue* firstValue() const { return firstValue_; }
    const void* identity() const { return identity_; }
    const std::map<std::string, std::unique_ptr<EnumValue>>& values() const { return values_; }

private:
    TypeEnum(Type* base, const void* identity, uint32_t nextValue);
    EnumValue* insert(const std::string& name, int32_t value);

    Type* base_;
    uint32_t nextValue_ = 0;
    std::map<std::string, std::unique_ptr<EnumValue>> values_;
    EnumValue* firstValue_ = nullptr;
    const void* identity_;
};

} // namespace KwKesto
