// Enumeration types: their value table, names and default value.
#include "model/TypeEnum.h"

#include "base/ExceptionKesto.h"
#include "model/Messages.h"
#include "model/TypeSystem.h"

namespace KwKesto {

TypeEnum::TypeEnum(Type* base) : TypeEnum(base, nullptr, 0) {}

TypeEnum::TypeEnum(Type* base, const void* identity, uint32_t nextValue)
    : Type(kindEnum, kindBit(kindEnum) | base->conversionMask()), base_(base), nextValue_(nextValue),
      identity_(identity ? identity : this) {}

Type* TypeEnum::clone() const {
    auto* copy = new TypeEnum(base_, identity_, nextValue_);
    for (const auto& [name, value] : values_)
        copy->values_.emplace(name, std::make_unique<EnumValue>(copy, name, value->value()));
    if (firstValue_)
        copy->firstValue_ = copy->values_.at(firstValue_->name()).get();
    return copy;
}

uint64_t TypeEnum::size() const { return enumbaseType->size(); }

std::string TypeEnum::name() const {
    std::string text = "(";
    const char* separator = "";
    for (const auto& [name, value] : values_) {
        text += separator;
        text += name;
        separator = ",";
    }
    return text + ")";
}

Code TypeEnum::defaultValue() const {
    semanticAssert(firstValue_ != nullptr, msgEnumWithoutValues, name().c_str());
    return firstValue_->valueCode(SourceRange());
}

EnumValue* TypeEnum::insert(const std::string& name, int32_t value) {
    semanticAssert(values_.find(name) == values_.end(), msgEnumValueTwice, name.c_str());
    EnumValue* entry = values_.emplace(name, std::make_unique<EnumValue>(this, name, value)).first->second.get();
    if (!firstValue_)
        firstValue_ = entry;
    return entry;
}

EnumValue* TypeEnum::addValue(const std::string& name) {
    EnumValue* entry = insert(name, static_cast<int32_t>(nextValue_));
    ++nextValue_;
    return entry;
}

EnumValue* TypeEnum::addValue(const std::string& name, int32_t value) { return insert(name, value); }

EnumValue* TypeEnum::findValue(const std::string& name) const {
    EnumValue* value = findValueOrNull(name);
    semanticAssert(value != nullptr, msgEnumValueUndeclared, name.c_str());
    return value;
}

EnumValue* TypeEnum::findValueOrNull(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second.get();
}

} // namespace KwKesto
