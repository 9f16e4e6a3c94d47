// The scanner of ZEL: longest match over the lexical rules of the current
// mode (G-code lines, Structured Text lines, blocks, G-code lines inside
// blocks and Structured Text inline in them), the earliest rule winning
// ties; skipped text, mode switches and the driver's own tokens.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/Scanner.h"
#include "frontend/ScannerInput.h"
#include "frontend/TokenKinds.h"

namespace KwKesto {

enum class ScanMode : uint8_t { GcodeLine, StLine, StBlock, GcodeInBlock, StInline };

// The longest match of the lexical rules of a mode at the read point: its
// length (0 for none), the kind of its rule (tokVoid for skipped text) and
// the mode in force behind it. Reads ahead with charAt, consumes nothing.
struct ScanMatch {
    uint32_t length;
    uint32_t kind;
    ScanMode mode;
};
ScanMatch zelScanMatch(ScannerInput& input, ScanMode mode);

class ZelScanner : public Scanner {
public:
    class Token : public Scanner::Token {
    public:
        Token(const std::string& text, const SourceRange& range, uint32_t kind)
            : Scanner::Token(text, range), kind_(kind) {}

        const char* kindName() const override { return tokenKindName(kind_); }
        const char* emptyText() const override { return ""; }
        const char* spelling() const override { return tokenKindSpelling(kind_); }
        bool isVoid() const override { return kind_ == tokVoid; }
        bool isInvalid() const override { return kind_ == tokInvalid; }
        bool isEnd() const override { return kind_ == tokEnd; }
        bool isError() const override { return kind_ == tokError; }
        uint32_t kind() const override { return kind_; }
        virtual bool isEof() const { return kind_ == tokEof; }

    private:
        uint32_t kind_;
    };

    // With keepTokens every returned token stays on the scanner's list and
    // belongs to the scanner; without, each belongs to the caller.
    ZelScanner(ScannerInput& input, bool keepTokens);
    ZelScanner(const ZelScanner&) = delete;
    ZelScanner& operator=(const ZelScanner&) = delete;
    ~ZelScanner() override;

    // Never null: <end> at the end of the input, again on every call.
    Token* next() override;
    Scanner::Token* firstToken() override { return kept_.firstKept; }
    Scanner::Token* lastToken() override { return kept_.lastKept; }
    void forgetTokens() override;
    void clearTokens() override;
    void tokensRelease(Scanner::Token* first, Scanner::Token* last) override;
    // Takes back a token this scanner type made and nobody holds any more,
    // for reuse; instead of deleting it.
    void tokenRecycle(Scanner::Token* token);
    uint32_t kindCount() override { return tokenKindCount; }
    const char* kindName(uint32_t kind) override { return tokenKindName(kind); }
    const char* emptyText() override { return ""; }
    const char* kindSpelling(uint32_t kind) override { return tokenKindSpelling(kind); }

    ScanMode scanMode() const { return scanMode_; }

    // The code that yields <eof> and is consumed with it.
    static constexpr uint16_t endOfFileCode = 65534;

private:
    Token* tokenMake(uint32_t kind, uint32_t length);

    ScannerInput& input_;
    ScanMode scanMode_ = ScanMode::GcodeLine;
    const bool keepTokens_;
    KeptTokens kept_;
    // Released tokens, kept for reuse.
    std::vector<Scanner::Token*> spare_;
};

} // namespace KwKesto
