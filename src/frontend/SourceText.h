// Reading source files whole, and keeping the text of encrypted sources out
// of messages: such text is shown as one "*" per character, as the display
// text of the source input shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/SourceRange.h"

namespace KwKesto {

// Offsets into the preprocessed text are 32-bit: no source text, decrypted
// file or whole program, grows beyond this.
inline constexpr uint64_t sourceTextLimit = 0xFFFFFFFFu;

// Reads the whole file at path into content. False when it can not be
// opened. A read error ("Error reading from file '%s'") or more than limit
// bytes raises an ExceptionSyntax naming shownName.
bool fileReadWhole(const std::string& path, std::string& content, const std::string& shownName,
                   uint64_t limit = sourceTextLimit);

// Every byte but CR and LF replaced by "*".
std::string maskedText(std::string_view text);

// Whether text at the range stems from an encrypted file: either end carries
// the encrypted flag. (The scanner flags the begin of a string token that
// runs across encrypted text between two plain ends.)
bool rangeHidesText(const SourceRange& range);

// The text as a message may quote it.
inline std::string textForMessage(const std::string& text, bool hidden) {
    return hidden ? maskedText(text) : text;
}
inline std::string textForMessage(const std::string& text, const SourceRange& range) {
    return textForMessage(text, rangeHidesText(range));
}

} // namespace KwKesto
