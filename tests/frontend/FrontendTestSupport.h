// Helpers of the front-end tests: a character source held in memory, and
// scanning a whole input into lines "Kind text" that a table can list.
#pragma once

#include <string>
#include <vector>

#include "frontend/ScannerInput.h"
#include "frontend/ZelScanner.h"

namespace KwKestoTest {

// Codes of one file "t.zel" held in memory; any code from 0 to 65535 may be
// delivered (65534 yields <eof>, 65535 ends the input where it stands).
class CodesInput : public KwKesto::ScannerInput {
public:
    explicit CodesInput(const std::string& bytes);
    explicit CodesInput(std::vector<uint16_t> codes) : codes_(std::move(codes)) {}

    uint16_t charAt(uint32_t offset) override;
    std::string text(uint32_t n) override;
    void consume(uint32_t n) override { read_ += n; }
    KwKesto::SourcePosition positionAt(uint32_t offset) override;

private:
    std::vector<uint16_t> codes_;
    uint32_t read_ = 0;
    // Offsets at which lines begin, found on first use.
    std::vector<uint32_t> lineStarts_;
};

// The token kind's identifier in TokenKinds.def ("Identifier", "Kw_END_IF").
std::string tokenKindIdent(uint32_t kind);

// "Kind text" per token up to, not including, the first <end>.
std::vector<std::string> scanAll(KwKesto::ScannerInput& input, KwKesto::ScanMode* endMode = nullptr);
std::vector<std::string> scanAll(const std::string& text, KwKesto::ScanMode* endMode = nullptr);

// "line.col-line.col" of a range.
std::string rangeText(const KwKesto::SourceRange& range);

} // namespace KwKestoTest
