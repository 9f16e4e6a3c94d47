// The base of the type tree: kind, implicit-conversion mask, optional
// initial value and the pointer-to type made on first use; the checked
// down-casts and kind tests, and the content operations every type answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

// The kind numbers of the types; code generation picks instructions by them.
// No type has kindSubrange: a subrange carries its base type's kind.
enum TypeKind : uint32_t {
    kindIntegerLiteral, kindRealLiteral, kindStringLiteral, kindWstringLiteral,
    kindUsint, kindUint, kindUdint, kindUlint, kindSint, kindInt, kindDint, kindLint,
    kindReal, kindLreal, kindBool, kindByte, kindWord, kindDword, kindLword,
    kindTime, kindLtime, kindDt, kindLdt, kindTod, kindLtod, kindDate, kindLdate,
    kindChar, kindString, kindWchar, kindWstring,
    kindArray, kindEnum, kindSubrange, kindStruct, kindVoid, kindClass, kindInterface, kindFunction, kindPointer,
};

constexpr uint64_t kindBit(uint32_t kind) { return uint64_t(1) << kind; }

// Sizes in words saturate at the largest u64 instead of wrapping, so a size
// that passes 64 bits still fails every limit.
inline uint64_t wordsAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
inline uint64_t wordsMul(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
// A size as the signed operand of an instruction: the largest i64 for more.
inline int64_t wordsOperand(uint64_t words) {
    return words > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(words);
}

class TypeString;
class TypeWstring;
class TypeArray;
class TypeEnum;
class TypeSubrange;
class TypeStruct;
class TypeClass;
class TypeInterface;
class TypeFunction;
class TypePointer;
class TypeScif;
class Type;

// The initialisers of a structured value: member name to the code of the
// member's value, already converted to the member's type.
using MemberInits = std::map<std::string, Code>;

// The values of the types a composite value is made of, while it is built.
class TypeValues {
public:
    // The type's initial value when it has one, else its default value.
    const Code& of(const Type* type) const { return values_.at(type); }

private:
    friend Code typeValue(const Type& root, const MemberInits* init);
    std::unordered_map<const Type*, Code> values_;
};

// The default value of root (or, with init, its value with those members'
// codes): the types it is made of are valued first, bottom-up with a work
// stack, each once, so nesting needs no recursion and repeated parts no
// repeated work (their codes are shared).
Code typeValue(const Type& root, const MemberInits* init = nullptr);

// A type's display name as it is built: types append their parts and their
// member types' names, and building stops at limit bytes. A name can grow
// with the product of its nested types' member counts, and no message holds
// more than 1024 bytes, so a message never shows the cut.
class TypeName {
public:
    static constexpr size_t limit = 4096;

    static std::string of(const Type& type);
    TypeName& operator<<(const std::string& text);
    TypeName& operator<<(const char* text) { return *this << std::string(text); }
    TypeName& operator<<(const Type& type);
    bool full() const { return text_.size() >= limit; }

private:
    std::string text_;
};

class Type {
public:
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;
    // Deletes the pointer-to type (and its own, level by level) and releases
    // the initial value.
    virtual ~Type();

    // The checked down-casts: the type itself when it is of that class,
    // else an ExceptionSemantic naming the type.
    virtual TypeString* asString();
    virtual TypeWstring* asWstring();
    virtual TypeArray* asArray();
    virtual TypeEnum* asEnum();
    virtual TypeSubrange* asSubrange();
    virtual TypeStruct* asStruct();
    virtual TypeClass* asClass();
    virtual TypeInterface* asInterface();
    virtual TypeFunction* asFunction();
    virtual TypePointer* asPointer();
    virtual TypeScif* asScif();

    virtual bool isString() const { return false; }
    virtual bool isWstring() const { return false; }
    virtual bool isArray() const { return false; }
    virtual bool isEnum() const { return false; }
    virtual bool isSubrange() const { return false; }
    virtual bool isStruct() const { return false; }
    virtual bool isClass() const { return false; }
    virtual bool isInterface() const { return false; }
    virtual bool isFunction() const { return false; }
    virtual bool isPointer() const { return false; }
    virtual bool isScif() const { return false; }

    // A copy of the same class and content, without initial value and
    // pointer-to type; the caller owns it.
    virtual Type* clone() const = 0;
    // Words of one value, saturated at the largest u64.
    virtual uint64_t size() const = 0;
    // The display name of messages and listings, cut at TypeName::limit
    // bytes.
    virtual std::string name() const = 0;
    // Appends the name; types that name other types append theirs through
    // out, which stops at its limit.
    virtual void nameAppend(TypeName& out) const { out << name(); }
    // Composite types build their values through typeValue: the types
    // their value is made of, and the value from those types' values with
    // the initialisers of the members init names (init only for the root).
    virtual void valueParts(std::vector<const Type*>&) const {}
    virtual Code valueFromParts(const TypeValues&, const MemberInits*) const { return defaultValue(); }
    // Code that pushes the default value, word by word in the type's layout.
    virtual Code defaultValue() const = 0;

    uint32_t kind() const { return kind_; }
    uint64_t conversionMask() const { return conversionMask_; }
    bool hasInitialValue() const { return hasInitialValue_; }
    const Code& initialValue() const { return initialValue_; }
    // Gives the type an initial value of its own (shared, not copied).
    void initialValueSet(const Code& value);
    // The code that initialises a datum of the type: its initial value when
    // it has one, else its default value.
    Code initialOrDefaultValue() const { return hasInitialValue_ ? initialValue_ : defaultValue(); }

    // The pointer-to type, made on first use and owned by this type.
    TypePointer* pointerType();

    // Types count up in order of creation; orders that would otherwise
    // follow object identity follow this number, so they repeat run to run.
    uint64_t creationIndex() const { return creationIndex_; }

protected:
    Type(uint32_t kind, uint64_t conversionMask);

private:
    [[noreturn]] void castFail(const char* format) const;

    uint32_t kind_;
    uint64_t conversionMask_;
    bool hasInitialValue_ = false;
    Code initialValue_;
    TypePointer* cachedPointerType_ = nullptr;
    uint64_t creationIndex_;
};

// Orders types by creation, for sets and maps keyed by type.
struct TypeCreationOrder {
    using is_transparent = void;
    bool operator()(const Type* a, const Type* b) const { return a->creationIndex() < b->creationIndex(); }
};

} // namespace KwKesto
