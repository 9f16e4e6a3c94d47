// Helpers of the program-model tests: the texts of semantic errors, and
// running model code on a real stack machine.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/ExceptionKesto.h"
#include "model/Code.h"
#include "vm/Stackmachine.h"

namespace KwKestoTest {

using namespace KwKesto;

inline constexpr int64_t stackBase = Stackmachine::stackBaseAddress;

// The text of the ExceptionSemantic the call raises, "(no error)" without one.
template <class Fn>
std::string semanticErrorText(Fn fn) {
    try {
        fn();
    } catch (const ExceptionSemantic& e) {
        return e.what();
    }
    return "(no error)";
}

// Links the code and runs it to its end on the machine; memory keeps what
// was stored before.
inline void runOn(Stackmachine& m, const Code& code) {
    m.load(CodeLinked(code));
    m.run();
}

} // namespace KwKestoTest
