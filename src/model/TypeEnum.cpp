// Enumeration types: their value table, names and default value.
#include "model/TypeEnum.h"

#include "base/ExceptionKesto.h"
#include "model/Messages.h"
#include "model/TypeSystem.h"

namespace KwKesto {

TypeEnum::TypeEnum(Type* base) : TypeEnum(base, nullptr, 0) {}

// The mask joins the enumeration's own bit with the base's bits, and commonType intersects such
// masks to find where two types meet. A null identity marks a new type, which then goes by its own
// address; clone passes the original's on.
TypeEnum::TypeEnum(Type* base, const void* identity, uint32_t nextValue)
    : Type(kindEnum, kindBit(kindEnum) | base->conversionMask()), base_(base), nextValue_(nextValue),
      identity_(identity ? identity : this) {}

Type* TypeEnum::clone() const {
    auto* copy = new TypeEnum(base_, identity_, nextValue_);
    for (const auto& [name, value] : values_)
        copy->values_.emplace(name, std::make_unique<EnumValue>(copy, name, value->value()));
    // The map is ordered by name, so its first entry need not be the first value added. The copy
    // looks its own entry up by name, since the original's pointer leads to a value the original
    // owns.
    if (firstValue_)
        copy->firstValue_ = copy->values_.at(firstValue_->name()).get();
    return copy;
}

uint64_t TypeEnum::size() const { return enumbaseType->size(); }

void TypeEnum::nameAppend(TypeName& out) const {
    out << "(";
    const char* separator = "";
    for (auto it = values_.begin(); it != values_.end() && !out.full(); ++it) {
        out << separator << it->first;
        separator = ",";
    }
    out << ")";
}

Code TypeEnum::defaultValue() const {
    // The dereference below relies on this refusal not returning.
    if (!firstValue_)
        semanticAssert(0, msgEnumWithoutValues, name().c_str());
    return firstValue_->valueCode(SourceRange());
}

// Only names must differ; two names may carry the same number. The first entry becomes the default
// value, whatever its number.
EnumValue* TypeEnum::insert(const std::string& name, int32_t value) {
    semanticAssert(values_.find(name) == values_.end(), msgEnumValueTwice, name.c_str());
    EnumValue* entry = values_.emplace(name, std::make_unique<EnumValue>(this, name, value)).first->second.get();
    if (!firstValue_)
        firstValue_ = entry;
    return entry;
}

EnumValue* TypeEnum::addValue(const std::string& name) {
    // Inserting comes before counting, so a refused name uses up no number. Adding A, then B with
    // an explicit 10, then C gives 0, 10 and 1.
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
