// The emitters that the program model builds its own code with: default
// values, address code and initialisation. Each takes the result Code first
// and the SourceRange last, gives its new instruction that range and
// returns out, which then holds the instruction.
#pragma once

#include <cstdint>

#include "model/Code.h"

namespace KwKesto {

class Type;

// The item with the range, as the single item of out.
Code& genItem(Code& out, CodeItem* item, const SourceRange& loc);
// Up to this many instructions, repeated values are spelled out one by one.
inline constexpr uint64_t repeatItemLimit = 1024;
// The words of the machine's stack: no value of more words can be pushed.
inline constexpr uint64_t stackWords = 0x100000;
// The piece, which pushes pieceWords words, n times: joined n times (shared,
// not copied) while that stays within repeatItemLimit instructions, else the
// piece once and one Fill of n - 1 copies. Empty for n below 1.
Code& genRepeat(Code& out, const Code& piece, int64_t n, uint64_t pieceWords);
// The value of a type of more than stackWords words: one SpAdd of its size
// (saturated), which the machine refuses as a stack overflow, as it would
// the value spelled out. Building that value would take work and memory in
// proportion to its size, which nested types make grow exponentially.
Code genValueBeyondStack(uint64_t words);
// One constant of the type's kind: float kinds take the value converted,
// BOOL 1 for any nonzero value, the others its low bits. Kinds without a
// constant instruction are refused.
Code& genConstInteger(Code& out, int64_t value, const Type& type, const SourceRange& loc);
Code& genSpAdd(Code& out, int64_t n, const SourceRange& loc);
Code& genFp(Code& out, const SourceRange& loc);
// Loads or stores one value of the type through the address on top.
Code& genLd(Code& out, const Type& type, const SourceRange& loc);
Code& genSt(Code& out, const Type& type, const SourceRange& loc);
// The addition of the two address words on top ("<addr>" is a LINT).
Code& genAddAddress(Code& out, const SourceRange& loc);

// The constant instruction of a kind with the value, as genConstInteger
// makes it, without range; null for a kind without one.
CodeItem* newConstantOfKind(uint32_t kind, int64_t value);

} // namespace KwKesto
