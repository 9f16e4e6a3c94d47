// Memory areas: each hands out word offsets to its variables in order of
// declaration and knows the code that turns an offset into a run-time word
// address: static data, the controller's shared block, a frame's locals and
// parameters, and the fields of the current object.
#pragma once

#include <cstdint>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class Type;
class Variable;

class Memory {
public:
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    virtual ~Memory() = default;

    // Appends the variable and returns its offset: the words allocated so
    // far. The area grows by the size of the variable's type (saturated).
    uint64_t allocate(Variable* variable);
    // Pushes the word address of the offset; every item has no range.
    virtual Code addressCode(uint64_t offset) = 0;
    // For each variable in allocation order: its type's initial or default
    // value, its address, a store of the type's size.
    Code initCode();

    uint64_t size() const { return size_; }
    const std::vector<Variable*>& variables() const { return variables_; }

protected:
    explicit Memory(uint64_t size) : size_(size) {}
    // Refuses a variable that would not fit; the areas without a limit
    // accept any.
    virtual void checkRoom(const Variable&, uint64_t) const {}

    uint64_t size_;
    std::vector<Variable*> variables_;
};

// The program's static data: absolute word addresses. Word 0, the null
// address, stays free; data must end below the stack.
class MemoryGlobal final : public Memory {
public:
    static constexpr uint64_t limit = 0x100000;

    MemoryGlobal() : Memory(1) {}
    // The constant offset.
    Code addressCode(uint64_t offset) override;

protected:
    void checkRoom(const Variable& variable, uint64_t words) const override;
};

// The controller's shared block, addressed from 0x80000000.
class MemoryShared final : public Memory {
public:
    static constexpr uint64_t base = 0x80000000;

    MemoryShared() : Memory(0) {}
    // The constant 0x80000000 + offset.
    Code addressCode(uint64_t offset) override;
    // Back to an empty layout.
    void clear();
};

// A frame's locals, after the three header words at the frame pointer.
class MemoryLocal final : public Memory {
public:
    MemoryLocal() : Memory(0) {}
    // Frame pointer, constant offset + 3, add.
    Code addressCode(uint64_t offset) override;
};

// A frame's parameters, which the caller pushed below the frame pointer.
// The area's size is read when address code is built, so all parameters
// must be allocated first.
class MemoryParam final : public Memory {
public:
    MemoryParam() : Memory(0) {}
    // Frame pointer, constant offset - size, add.
    Code addressCode(uint64_t offset) override;
};

// The fields of the object whose reference is the word below the frame
// pointer (the last parameter).
class MemoryObject final : public Memory {
public:
    MemoryObject() : Memory(0) {}
    // Frame pointer, constant -1, add, load one address, constant offset, add.
    Code addressCode(uint64_t offset) override;
};

// A copy of the type that carries the code as its own initial value; the
// caller owns it.
Type* cloneTypeWithInitialValue(Type* type, const Code& value);

} // namespace KwKesto
