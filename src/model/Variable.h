// What a name used as a value stands for: a variable with storage in a
// memory area, or a named constant of an enumeration type. Code generation
// asks either for the code of its value, of its address, and for its type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class Memory;
class Type;
class TypeEnum;
class Variable;
class EnumValue;

// Deleted only as one of its classes, never through this base.
class ProgramObject {
public:
    virtual Variable* asVariable() { return nullptr; }
    virtual EnumValue* asEnumValue() { return nullptr; }
    // Pushes the value; its instructions carry the range.
    virtual Code valueCode(const SourceRange& range) = 0;
    // Pushes the address; empty for what has none.
    virtual Code addressCode() = 0;
    virtual Type* type() const = 0;

protected:
    ProgramObject() = default;
    ~ProgramObject() = default;
};

// Declaration flags.
enum : uint64_t {
    varConstant = 0x1,
    varInput = 0x10,
    varOutput = 0x20,
    varInOut = 0x40,
    varRParameter = 0x200,
    varRisingEdge = 0x400,
    varFallingEdge = 0x800,
    varResult = 0x1000,
    varThis = 0x1070,
    // flags AND varDirection: varInput, varOutput or varInOut for parameters.
    varDirection = 0x1070,
};

// Access classes; variables the system makes itself have accessNone.
enum : uint32_t { accessPublic, accessProtected, accessPrivate, accessInternal, accessNone };

// "public", "protected", "private", "internal", "<undef>"; empty otherwise.
const char* accessText(uint32_t access);

class Variable : public ProgramObject {
public:
    // Placed in the area at once when one is given (the area hands out the
    // next offset), else unbound.
    Variable(Memory* memory, const std::string& name, Type* type, uint64_t flags, uint32_t access);
    // Bound to a given place; nothing is allocated.
    Variable(Memory* memory, uint64_t offset, const std::string& name, Type* type, uint64_t flags, uint32_t access);
    // A nameless, typeless, unbound variable of a direct address (AT %...).
    Variable(uint8_t areaChar, uint8_t sizeChar, uint64_t flags, uint32_t access);
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    virtual ~Variable() = default;

    Variable* asVariable() override { return this; }
    // Address code, then a load of the type's size.
    Code valueCode(const SourceRange& range) override;
    // The area's address code for the offset; refused while unbound.
    Code addressCode() override;
    Type* type() const override { return type_; }

    // A second name for this variable's words; refuses a type that differs
    // and a constant variable behind a non-constant alias.
    Variable* makeAlias(const std::string& name, Type* aliasType, uint64_t aliasFlags);

    void addAddressPart(uint32_t part) { addressParts_.push_back(part); }

    const std::string& name() const { return name_; }
    uint64_t flags() const { return flags_; }
    uint32_t access() const { return access_; }
    bool hasDirectAddress() const { return hasDirectAddress_; }
    uint8_t areaChar() const { return areaChar_; }
    uint8_t sizeChar() const { return sizeChar_; }
    const std::vector<uint32_t>& addressParts() const { return addressParts_; }
    bool bound() const { return bound_; }
    Memory* memory() const { return memory_; }
    uint64_t offset() const { return offset_; }

protected:
    std::string name_;
    Type* type_;
    uint64_t flags_;
    uint32_t access_;
    bool hasDirectAddress_ = false;
    uint8_t areaChar_ = 0;
    uint8_t sizeChar_ = 0;
    std::vector<uint32_t> addressParts_;
    bool bound_ = false;
    Memory* memory_ = nullptr;
    uint64_t offset_ = 0;
};

// A variable whose address is the value of a pointer-typed object.
class VariableReference final : public Variable {
public:
    // Typed as the pointee of the object's pointer type, with the flags of
    // the object when it is a variable.
    VariableReference(ProgramObject* referenced, const std::string& name);

    // The referenced object's value.
    Code addressCode() override;

    ProgramObject* referenced() const { return referenced_; }

private:
    ProgramObject* referenced_;
};

// A named constant of an enumeration type, which creates and deletes it.
class EnumValue final : public ProgramObject {
public:
    EnumValue(TypeEnum* type, const std::string& name, int32_t value) : type_(type), name_(name), value_(value) {}

    EnumValue* asEnumValue() override { return this; }
    // A constant of "<enumbase>": the value sign-extended to 64 bits.
    Code valueCode(const SourceRange& range) override;
    Code addressCode() override { return Code(); }
    Type* type() const override;

    TypeEnum* enumType() const { return type_; }
    const std::string& name() const { return name_; }
    int32_t value() const { return value_; }

private:
    TypeEnum* type_;
    std::string name_;
    int32_t value_;
};

} // namespace KwKesto
