// STRING[n] and WSTRING[n]: n character words, the first one lowest, then
// one length word; pushed, the length is on top.
#pragma once

#include "model/Type.h"

namespace KwKesto {

// What the two string types share; they differ in kind, name and cast.
class TypeStringBase : public Type {
public:
    int32_t capacity() const { return capacity_; }
    uint64_t size() const override { return static_cast<uint64_t>(capacity_) + 1; }
    // Reserves the character words without writing them, then pushes the
    // length 0. Built anew at each call.
    Code defaultValue() const override;

protected:
    // A capacity below 1 is refused.
    TypeStringBase(uint32_t kind, int32_t capacity);
    std::string nameWith(const char* prefix) const;

private:
    int32_t capacity_;
};

class TypeString final : public TypeStringBase {
public:
    explicit TypeString(int32_t capacity) : TypeStringBase(kindString, capacity) {}

    TypeString* asString() override { return this; }
    bool isString() const override { return true; }
    Type* clone() const override { return new TypeString(capacity()); }
    // "string[" capacity "]".
    std::string name() const override { return nameWith("string["); }
};

class TypeWstring final : public TypeStringBase {
public:
    explicit TypeWstring(int32_t capacity) : TypeStringBase(kindWstring, capacity) {}

    TypeWstring* asWstring() override { return this; }
    bool isWstring() const override { return true; }
    Type* clone() const override { return new TypeWstring(capacity()); }
    // "wstring[" capacity "]".
    std::string name() const override { return nameWith("wstring["); }
};

} // namespace KwKesto
