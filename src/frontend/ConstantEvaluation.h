// Values the language needs at compile time (capacities, bounds, explicit
// enumeration values, repetition counts, address parts, FOR steps): the
// expression's code runs on a fresh constant evaluator, and a run-time error
// of that run becomes a compile-time error without location.
#pragma once

#include <cstdint>

#include "model/Code.h"

namespace KwKesto {

class Type;

// The expression, converted implicitly from its type, as DINT or LREAL.
// Code with a label, a read of any memory outside the evaluator's stack and
// a type that does not convert are refused.
int32_t evalConstDint(const Code& expression, Type& type);
double evalConstLreal(const Code& expression, Type& type);

} // namespace KwKesto
