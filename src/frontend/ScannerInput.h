// The character source of a scanner: a read point that only moves forward,
// look-ahead by offset, the text of a token and the source position of any
// character ahead of the read point.
#pragma once

#include <cstdint>
#include <string>

#include "base/SourceRange.h"

namespace KwKesto {

class ScannerInput {
public:
    // charAt at or past the end of the input.
    static constexpr uint16_t endOfInput = 65535;

    virtual ~ScannerInput() = default;

    // The code of the character at read point + offset (0 to 255 for the
    // byte inputs), or endOfInput.
    virtual uint16_t charAt(uint32_t offset) = 0;
    // The next n characters from the read point; fewer when the input ends first.
    virtual std::string text(uint32_t n) = 0;
    virtual void consume(uint32_t n) = 0;
    // The position of the character at read point + offset.
    virtual SourcePosition positionAt(uint32_t offset) = 0;
    // Whether any of the next n characters came from an encrypted file; the
    // scanner asks only for tokens that may run across an include boundary.
    virtual bool hidesText(uint32_t) { return false; }
};

} // namespace KwKesto
