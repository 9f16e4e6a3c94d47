/*
 * Serves a text held in memory to the scanner: one read offset, moved by consume alone and held at
 * the end of the text, is the base for look-ahead and for positions.
 */
#include "frontend/ScannerInputText.h"

#include <algorithm>

namespace KwKesto {

ScannerInputText::ScannerInputText(std::string text, const std::string& fileName)
    : text_(std::move(text)), fileName_(fileName) {
    lineStarts_.push_back(0);
    for (size_t i = 0; i < text_.size(); ++i)
        if (text_[i] == '\n')
            lineStarts_.push_back(i + 1);
}

uint16_t ScannerInputText::charAt(uint32_t offset) {
    const size_t at = read_ + offset;
    return at < text_.size() ? static_cast<uint8_t>(text_[at]) : endOfInput;
}

std::string ScannerInputText::text(uint32_t n) {
    return text_.substr(std::min(read_, text_.size()), n);
}

void ScannerInputText::consume(uint32_t n) {
    read_ = std::min(read_ + n, text_.size());
}

SourcePosition ScannerInputText::positionAt(uint32_t offset) {
    const size_t at = std::min(read_ + offset, text_.size());
    auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), at) - 1;
    SourcePosition p;
    p.file = fileName_;
    p.line = static_cast<uint32_t>(line - lineStarts_.begin()) + 1;
    p.column = static_cast<uint32_t>(at - *line) + 1;
    p.fileOffset = p.inputOffset = static_cast<uint32_t>(at);
    return p;
}

} // namespace KwKesto
