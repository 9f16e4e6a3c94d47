/*
 * Feeds text held in memory to the ZEL scanner and turns tokens and ranges into strings that tests
 * can compare. CodesInput answers for characters, text and positions relative to its current read
 * offset. scanAll runs a scanner over an input up to the end token and lists each token's kind and
 * text.
 */
#include "FrontendTestSupport.h"

#include <algorithm>
#include <memory>

namespace KwKestoTest {

using namespace KwKesto;

CodesInput::CodesInput(const std::string& bytes) {
    // The cast keeps bytes from 0x80 up from becoming negative codes.
    for (char c : bytes)
        codes_.push_back(static_cast<uint8_t>(c));
}

uint16_t CodesInput::charAt(uint32_t offset) {
    size_t at = static_cast<size_t>(read_) + offset;
    return at < codes_.size() ? codes_[at] : endOfInput;
}

std::string CodesInput::text(uint32_t n) {
    std::string s;
    for (size_t i = read_; i < codes_.size() && i < static_cast<size_t>(read_) + n; ++i)
        s += static_cast<char>(codes_[i]);
    return s;
}

SourcePosition CodesInput::positionAt(uint32_t offset) {
    if (lineStarts_.empty()) {
        lineStarts_.push_back(0);
        for (uint32_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == '\n')
                lineStarts_.push_back(i + 1);
    }
    const uint32_t at = read_ + offset;
    // An offset past the end gets the line and column of the end, while the stored offsets stay as
    // asked.
    const uint32_t clamped = std::min<uint32_t>(at, static_cast<uint32_t>(codes_.size()));
    auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), clamped) - 1;
    SourcePosition p;
    p.file = "t.zel";
    p.line = static_cast<uint32_t>(line - lineStarts_.begin()) + 1;
    p.column = clamped - *line + 1;
    p.fileOffset = p.inputOffset = at;
    return p;
}

std::string tokenKindIdent(uint32_t kind) {
    static const char* const idents[] = {
#define ZEL_TOKEN(kind, ident, name, spelling) #ident,
#include "frontend/TokenKinds.def"
#undef ZEL_TOKEN
    };
    // The kind is the index, so it must follow the order of the entries in TokenKinds.def.
    return idents[kind];
}

std::vector<std::string> scanAll(ScannerInput& input, ScanMode* endMode) {
    ZelScanner scanner(input, true);
    std::vector<std::string> out;
    for (Scanner::Token* t = scanner.next(); !t->isEnd(); t = scanner.next())
        out.push_back(tokenKindIdent(t->kind()) + " " + t->text);
    if (endMode)
        *endMode = scanner.scanMode();
    return out;
}

std::vector<std::string> scanAll(const std::string& text, ScanMode* endMode) {
    CodesInput input(text);
    return scanAll(input, endMode);
}

std::string rangeText(const SourceRange& r) {
    return std::to_string(r.begin.line) + "." + std::to_string(r.begin.column) + "-" + std::to_string(r.end.line) +
           "." + std::to_string(r.end.column);
}

} // namespace KwKestoTest
