// A character source over a text held in memory, as one file of the given
// name: bytes arrive as codes 0 to 255, lines and columns count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/ScannerInput.h"

namespace KwKesto {

class ScannerInputText : public ScannerInput {
public:
    ScannerInputText(std::string text, const std::string& fileName);

    uint16_t charAt(uint32_t offset) override;
    std::string text(uint32_t n) override;
    void consume(uint32_t n) override;
    SourcePosition positionAt(uint32_t offset) override;

private:
    std::string text_;
    SourceFileName fileName_;
    size_t read_ = 0;
    // Offsets at which lines begin.
    std::vector<size_t> lineStarts_;
};

} // namespace KwKesto
