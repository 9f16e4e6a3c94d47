// The emitters of constants, literals and label addresses. Every emitter
// takes the result Code first and the SourceRange last, gives each new
// instruction that range and returns out, which then holds the code.
// genItem, genRepeat and genConstInteger are the model's (model/Emit.h).
#pragma once

#include <cstdint>
#include <vector>

#include "model/Emit.h"

namespace KwKesto {

class Type;

// One constant of the type's kind from a float value: the real kinds take
// it rounded to their precision, BOOL 1 unless it equals 0.0 (NaN gives 1),
// integer kinds its truncation toward zero at their width. Kinds without a
// constant instruction are refused.
Code& genConstFloat(Code& out, double value, const Type& type, const SourceRange& loc);
// A whole STRING or WSTRING value of the type's capacity: one UINT constant
// per character code, the unused character words reserved unwritten, then
// the length. Any other type is refused.
Code& genStringLiteral(Code& out, const std::vector<uint16_t>& chars, Type& type, const SourceRange& loc);
// Pushes the pc that linking gives the label; a null label is refused.
Code& genConstLabel(Code& out, Label* label, const SourceRange& loc);

} // namespace KwKesto
