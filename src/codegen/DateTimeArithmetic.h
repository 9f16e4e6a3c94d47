// Typing and code of the infix + - * /. Without date or time operands they
// are the common type's operators; with them, the arithmetic of durations,
// points in time and times of day on their common representation, signed
// 64-bit nanoseconds, computed as LINT (or through LREAL for real factors).
#pragma once

#include "model/Code.h"

namespace KwKesto {

class Type;

// The result type of a op b, or the failure "Operation 'add' is not
// overloaded for types '%s' and '%s'" (sub, mul, div likewise), or, without
// date and time operands, "Types '%s' and '%s' can not be combined".
Type* addResultType(Type& a, Type& b);
Type* subResultType(Type& a, Type& b);
Type* mulResultType(Type& a, Type& b);
Type* divResultType(Type& a, Type& b);

// The code of the whole operation from the operands' complete codes; each
// types the operation first and fails where its result-type function does.
Code& genTypedAdd(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc);
Code& genTypedSub(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc);
Code& genTypedMul(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc);
Code& genTypedDiv(Code& out, Type& a, Type& b, const Code& codeA, const Code& codeB, const SourceRange& loc);

} // namespace KwKesto
