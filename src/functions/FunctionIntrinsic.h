// The base of the standard functions, which compile inline: the argument
// code, conversions and a short instruction sequence, either emitted for
// the call or copied from a prebuilt overload chosen by type. The catalogue
// rows (name, argument count, overloads) are built once per process and
// never changed; each compilation makes its own objects from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "functions/Function.h"

namespace KwKesto {

class FunctionIntrinsic;

// An overload: a predefined type, named by its kind, and its sequence. The
// sequence is never placed in a program itself: every call joins a copy.
struct IntrinsicOverload {
    uint32_t kind;
    Code code;
};

// A row of the catalogue. fromKind and toKind are used by the conversion
// families only.
struct IntrinsicEntry {
    std::string name;
    int32_t parameterCount;
    uint32_t fromKind;
    uint32_t toKind;
    std::vector<IntrinsicOverload> overloads;
    FunctionIntrinsic* (*make)(const IntrinsicEntry& entry);
};

// The predefined type of a kind as the standard functions use it: the
// literal types, the elementary types, STRING and WSTRING of capacity 255,
// "<void>"; null for other kinds.
Type* intrinsicType(uint32_t kind);

class FunctionIntrinsic : public Function {
public:
    explicit FunctionIntrinsic(const IntrinsicEntry& entry)
        : Function(entry.name), parameterCount_(entry.parameterCount), overloads_(&entry.overloads) {}

    // -1 for any number of positional arguments.
    int32_t parameterCount() const { return parameterCount_; }
    const std::vector<IntrinsicOverload>& overloads() const { return *overloads_; }

    // A private copy of the sequence of the first overload whose type equals
    // the given one, located at the call, so that a run-time error names the
    // call that failed and no other call's code is touched. Without such an
    // overload: "Function '%s' is not overloaded for type '%s'".
    Code overloadCode(Type& type, const SourceRange& where) const;
    // The same search; without an overload the text ends with a full stop.
    void checkOverloaded(Type& type) const;

protected:
    // "Call of function '%s' must be nonformal." unless the list is
    // positional (a call without arguments is not).
    void checkNonformal(const AParamList& call) const;
    // The positional count must equal parameterCount unless that is -1.
    void checkCount(const AParamList& call) const;
    void checkCall(const AParamList& call) const {
        checkNonformal(call);
        checkCount(call);
    }

    // Both checks, then the first argument's own type, which must have an
    // overload: the type of the families that never widen their argument.
    Type* checkedOwnType(const AParamList& call) const;

    // Positional argument i (from 0): its value code and its type.
    static const Code& argumentCode(const AParamList& call, uint32_t i) { return call.nonformal(i)->value; }
    static Type& typeOfArgument(const AParamList& call, uint32_t i) { return argumentType(*call.nonformal(i)); }

private:
    const IntrinsicOverload* find(Type& type) const;

    int32_t parameterCount_;
    const std::vector<IntrinsicOverload>* overloads_;
};

// Positional argument i's value, then its implicit conversion to the type.
Code convertedArgument(const AParamList& call, uint32_t i, Type& to, const SourceRange& where);

// The catalogue's maker of a class.
template <class C>
FunctionIntrinsic* makeIntrinsic(const IntrinsicEntry& entry) {
    return new C(entry);
}

} // namespace KwKesto
