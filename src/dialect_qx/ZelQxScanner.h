// The scanner of the ZelQx dialect: ZEL's lexical rules and modes, with the
// dialect's own G-code words (G36, G38, P followed by digits), block
// comments that do not nest, and the mode and look-ahead count recorded in
// every token.
#pragma once

#include <cstdint>

#include "dialect_qx/QxTokenKinds.h"
#include "frontend/Scanner.h"
#include "frontend/ScannerInput.h"
#include "frontend/ZelScanner.h"

namespace KwKesto {

// The scanner's modes as its tokens record them.
enum QxScanMode : uint32_t {
    qxModeGcode = 789,
    qxModeStLine = 899,
    qxModeStBlock = 895,
    qxModeGcodeInBlock = 892,
    qxModeStInline = 0,
};

uint32_t qxScanModeValue(ScanMode mode);

class ZelQxScanner : public Scanner {
public:
    class Token : public Scanner::Token {
    public:
        Token(const std::string& text, const SourceRange& range, uint32_t lookahead, uint32_t kind, uint32_t mode)
            : Scanner::Token(text, range), lookahead(lookahead), mode(mode), kind_(kind) {}

        const char* kindName() const override { return qxTokenKindName(kind_); }
        const char* emptyText() const override { return qxTokenEmptyText(); }
        const char* spelling() const override { return qxTokenKindSpelling(kind_); }
        bool isVoid() const override { return kind_ == tokVoid; }
        bool isInvalid() const override { return kind_ == tokInvalid; }
        bool isEnd() const override { return kind_ == tokEnd; }
        bool isError() const override { return kind_ == tokError; }
        uint32_t kind() const override { return kind_; }
        virtual bool isEof() const { return kind_ == tokEof; }

        // The scanner's look-ahead count when the token was made.
        const uint32_t lookahead;
        // The mode in which the token was scanned (a QxScanMode).
        const uint32_t mode;

    private:
        uint32_t kind_;
    };

    // Starts in G-code mode. With keepTokens every returned token stays on
    // the scanner's list and belongs to the scanner; without, each belongs
    // to the caller.
    explicit ZelQxScanner(ScannerInput& input, bool keepTokens = true);
    ZelQxScanner(const ZelQxScanner&) = delete;
    ZelQxScanner& operator=(const ZelQxScanner&) = delete;
    ~ZelQxScanner() override;

    // Never null: <end> at the end of the input, again on every call.
    Token* next() override;
    Scanner::Token* firstToken() override { return kept_.firstKept; }
    Scanner::Token* lastToken() override { return kept_.lastKept; }
    void forgetTokens() override;
    void clearTokens() override;
    // Deletes the tokens cut out of the kept list.
    void tokensRelease(Scanner::Token* first, Scanner::Token* last) override;
    uint32_t kindCount() override { return qxTokenKindCount; }
    const char* kindName(uint32_t kind) override { return qxTokenKindName(kind); }
    const char* emptyText() override { return qxTokenEmptyText(); }
    const char* kindSpelling(uint32_t kind) override { return qxTokenKindSpelling(kind); }

    uint32_t mode() const { return qxScanModeValue(mode_); }
    // Characters beyond the read point examined so far.
    uint32_t lookahead() const { return lookahead_; }

private:
    ScanMatch match();
    Token* tokenMake(uint32_t kind, uint32_t length, uint32_t mode);
    void consume(uint32_t length);

    ScannerInput& input_;
    ScanMode mode_ = ScanMode::GcodeLine;
    const bool keepTokens_;
    KeptTokens kept_;
    uint32_t lookahead_ = 0;
};

} // namespace KwKesto
