// Helpers of the code generation tests: one type of every kind, the names
// the instruction classes give the elementary kinds, and emitted code run
// on a real stack machine.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/FakeClasses.h"
#include "model/ModelTestSupport.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeFunction.h"
#include "model/TypeString.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "vm/Stackmachine.h"
#include "vm/VmTestSupport.h"

namespace KwKestoTest {

// The type name in instruction class names of kinds 0, 1, 4 .. 27 and 29;
// empty for the other kinds.
inline std::string suffixOfKind(uint32_t kind) {
    static const char* const names[] = {"Liti", "Litr", "",      "",      "Usint", "Uint",  "Udint", "Ulint",
                                        "Sint", "Int",  "Dint",  "Lint",  "Real",  "Lreal", "Bool",  "Byte",
                                        "Word", "Dword", "Lword", "Time", "Ltime", "Dt",    "Ldt",   "Tod",
                                        "Ltod", "Date", "Ldate", "Char", "",      "Wchar"};
    return kind < std::size(names) ? names[kind] : "";
}

// One type of each kind: the predefined ones, STRING[10], WSTRING[5], and
// an array, enumeration, structure, class, interface, function and pointer.
// No type has kind 33 (a subrange takes its base type's kind).
class KindTypes {
public:
    KindTypes() {
        string10 = own(new TypeString(10));
        wstring5 = own(new TypeWstring(5));
        array = own(new TypeArray(intType, {{1, 3}}));
        enumeration = static_cast<TypeEnum*>(own(new TypeEnum(dintType)));
        enumeration->addValue("red");
        enumeration->addValue("green");
        auto* s = new TypeStruct();
        s->addMember("x", lrealType);
        structure = own(s);
        klass = own(new FakeClass("c"));
        interface = own(new FakeInterface("i"));
        function = own(new TypeFunction(intType, {}));
    }

    // Null for kind 33 and kinds beyond 39.
    Type* ofKind(uint32_t kind) const {
        switch (kind) {
        case kindIntegerLiteral:
            return integerLiteralType;
        case kindRealLiteral:
            return realLiteralType;
        case kindStringLiteral:
            return stringLiteralType;
        case kindWstringLiteral:
            return wstringLiteralType;
        case kindString:
            return string10;
        case kindWstring:
            return wstring5;
        case kindArray:
            return array;
        case kindEnum:
            return enumeration;
        case kindStruct:
            return structure;
        case kindVoid:
            return voidType;
        case kindClass:
            return klass;
        case kindInterface:
            return interface;
        case kindFunction:
            return function;
        case kindPointer:
            return intType->pointerType();
        default:
            return predefinedTypeOfKind(kind);
        }
    }

    Type* string10;
    Type* wstring5;
    Type* array;
    TypeEnum* enumeration;
    Type* structure;
    Type* klass;
    Type* interface;
    Type* function;

private:
    Type* own(Type* t) {
        owned_.emplace_back(t);
        return t;
    }
    std::vector<std::unique_ptr<Type>> owned_;
};

// The words left on the stack by the code run to its end, or the text of
// the run-time error it raised.
struct MachineRun {
    std::vector<uint64_t> words;
    std::string error;
};

inline MachineRun runCode(const Code& code) {
    Stackmachine m;
    MachineRun run;
    try {
        m.load(CodeLinked(code));
        m.run();
    } catch (const ExceptionRuntime& e) {
        run.error = e.what();
        return run;
    }
    for (int64_t a = m.stackBase(); a < m.spGet(); ++a)
        run.words.push_back(m.load<st::U64>(a));
    return run;
}

// The one word a piece of code leaves; a failure when it leaves another count.
inline uint64_t runWord(const Code& code) {
    MachineRun run = runCode(code);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.words.size(), 1u);
    return run.words.empty() ? 0 : run.words.back();
}

inline std::string semanticError(const std::string& message) { return "?: " + message; }

// The listing of the code that emit(out) leaves in out, or the text of the
// semantic error it raises.
template <class Emit>
std::string listingOrError(Emit emit) {
    std::string listing;
    const std::string error = semanticErrorText([&] {
        Code code;
        emit(code);
        listing = code.toString();
    });
    return error == "(no error)" ? listing : error;
}

} // namespace KwKestoTest
