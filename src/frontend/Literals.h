// The values of literal tokens: integers in the bases 2, 8, 10 and 16,
// reals, single- and double-byte strings, and durations, dates, times of day
// and dates with times as 64-bit nanosecond counts, with the predefined type
// a time or date literal's prefix selects. Errors quote the literal's text,
// masked when hideText is set (text from an encrypted source). The
// literal emitters push a parsed value as a constant of a given type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class Type;

// The unsigned value, or for a text that begins with "-" the signed value in
// two's complement. The text keeps its base prefix (2#, 8#, 16#) and "_"s.
uint64_t parseIntegerLiteral(const std::string& text, uint32_t base, bool hideText = false);

double parseRealLiteral(const std::string& text, bool hideText = false);

// One constant of the type holding the literal's value.
Code& genIntegerLiteral(Code& out, const std::string& text, uint32_t base, const Type& type, const SourceRange& loc,
                        bool hideText = false);
Code& genRealLiteral(Code& out, const std::string& text, const Type& type, const SourceRange& loc,
                     bool hideText = false);

// The text with its delimiters; width 1 for STRING, 2 for WSTRING literals.
std::vector<uint16_t> parseStringLiteral(const std::string& text, int32_t width);

// The predefined type of the lower-cased prefix before "#", or null.
Type* timeLiteralType(const std::string& text);

// Nanoseconds of a lower-cased time or date literal.
int64_t parseTimeLiteral(const std::string& text, bool hideText = false);

} // namespace KwKesto
