// The base of the type tree: kind, implicit-conversion mask, optional
// initial value and the pointer-to type made on first use; the checked
// down-casts and kind tests, and the content operations every type answers.
#pragma once

#include <cstdint>
#include <string>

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
    // Words of one value.
    virtual uint64_t size() const = 0;
    // The display name of messages and listings.
    virtual std::string name() const = 0;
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
    bool operator()(const Type* a, const Type* b) const { return a->creationIndex() < b->creationIndex(); }
};

} // namespace KwKesto
