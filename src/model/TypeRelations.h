// Whether two types are the same, which type two values meet in, and
// whether a value may stand where another type is expected.
#pragma once

namespace KwKesto {

class Type;

// Structural for strings, arrays, structures, functions and pointers; by
// identity for enumerations, classes and interfaces; by kind otherwise.
bool typeEquals(Type* a, Type* b);
// One of the two, a predefined type, or a pointer type made through the
// pointee's cache; null when there is none.
Type* commonType(Type* a, Type* b);
// The common type of the two exists and equals the target.
bool isImplicitlyConvertible(Type* from, Type* to);
// commonType, refusing two types that do not meet.
Type* commonTypeOrFail(Type* a, Type* b);

} // namespace KwKesto
