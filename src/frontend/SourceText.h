// Reading source files whole, and keeping the text of encrypted sources out
// of messages: such text is shown as one "*" per character, as the display
// text of the source input shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/SourceRange.h"
#include "base/TextEscape.h"

namespace KwKesto {

// Offsets into the preprocessed text are 32-bit: no source text, decrypted
// file or whole program, grows beyond this.
inline constexpr uint64_t sourceTextLimit = 0xFFFFFFFFu;
// The bound on one source file and on a whole program with its includes.
inline constexpr uint64_t sourceFileLimit = uint64_t(256) << 20;

// A file as the system knows it, whatever the path that named it.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// Reads the whole regular file at path into content. False when it can not
// be opened or is no regular file (a device or a pipe could be endless). A
// read error ("Error reading from file '%s'") or more than limit bytes raises
// an ExceptionSyntax naming shownName. identity, when given, receives the
// file's identity.
bool fileReadWhole(const std::string& path, std::string& content, const std::string& shownName,
                   uint64_t limit = sourceFileLimit, FileIdentity* identity = nullptr);

// Every byte but CR and LF replaced by "*".
std::string maskedText(std::string_view text);

// Whether text at the range stems from an encrypted file: either end carries
// the encrypted flag. (The scanner flags the begin of a string token that
// runs across encrypted text between two plain ends.)
bool rangeHidesText(const SourceRange& range);

// The text as a message may quote it: masked when hidden, else escaped.
inline std::string textForMessage(const std::string& text, bool hidden) {
    return hidden ? maskedText(text) : escapedText(text);
}
inline std::string textForMessage(const std::string& text, const SourceRange& range) {
    return textForMessage(text, rangeHidesText(range));
}

} // namespace KwKesto
