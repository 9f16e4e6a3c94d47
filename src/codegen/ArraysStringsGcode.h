// Three small groups of emitters: the completion of an array's initial
// values to its size, the string instructions of LEN, MID and CONCAT, and
// the instruction that executes one G-code block.
#pragma once

#include <cstdint>

#include "model/Code.h"

namespace KwKesto {

class TypeArray;
struct GCode;
class GcodeNamesCache;

// Code that follows the given initial values and makes them a whole array
// value: the element's initial (or default) value appended for missing
// elements, surplus values dropped; a mismatch logs the warning "Size of
// array does not match initialization". Every item gets loc.
Code& genArrayInit(Code& out, int32_t given, TypeArray& array, const SourceRange& loc);

// The string instructions on values of the predefined STRING type.
Code& genLen(Code& out, const SourceRange& loc);
Code& genMid(Code& out, const SourceRange& loc);
Code& genConcat(Code& out, uint32_t count, const SourceRange& loc);

// A CmdGcode holding a copy of the block (its names from the cache when
// one is given); the word values are pushed by the code before it, one
// LREAL per word.
Code& genGcode(Code& out, const GCode& block, const SourceRange& loc, GcodeNamesCache* cache = nullptr);
// The same at the block's own range.
Code& genGcodeFromBlock(Code& out, const GCode& block, GcodeNamesCache* cache = nullptr);

} // namespace KwKesto
