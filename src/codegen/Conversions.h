// The conversion emitters: the code that pops a value of one type and
// leaves it in another, written out (genCast) or where a value meets an
// expected type (genImplicitConversion).
#pragma once

#include "model/Code.h"

namespace KwKesto {

class Type;

// The conversion's code (empty where the representation already fits), or
// "Invalid cast from '%s' to '%s'." for a pair without one. Every item gets
// loc.
Code& genCast(Code& out, Type& from, Type& to, const SourceRange& loc);
// Empty for equal types; genCast's code where the conversion needs no
// writing out (strings of one kind whatever their capacities, and where the
// common type of the two is the target), else "Invalid implicit conversion
// from type '%s' to '%s'.".
Code& genImplicitConversion(Code& out, Type& from, Type& to, const SourceRange& loc);

} // namespace KwKesto
