// The value an assignment stores where classes, class pointers and
// interfaces meet: interface references by address arithmetic, and the
// run-time test of an assignment attempt.
#pragma once

#include "model/Code.h"

namespace KwKesto {

class Type;

// out: the converted value of the source (value and address code). A plain
// assignment (attempt false) turns an object into an interface reference
// ("Object can not be referenced" without address, "Class '%s' does not
// implement interface '%s'") and converts anything else implicitly at loc.
// An attempt needs a class pointer or an interface on both sides; for any
// other pair out is empty. Everything but the implicit conversion is
// emitted without location.
Code& genReferenceConversion(Code& out, const Code& value, const Code& address, Type& from, Type& to, bool attempt,
                             const SourceRange& loc);

} // namespace KwKesto
