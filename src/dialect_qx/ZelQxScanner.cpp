/*
 * Cuts the input into tokens, each recording the mode it was scanned in and how far ahead the
 * input had been examined. A match starts from ZEL's rules for the current mode; the dialect's own
 * words, comments and durations may then replace or lengthen it. Void matches are consumed without
 * giving a token, yet the mode they carry still takes effect. All consuming goes through one
 * method, so that the look-ahead count stays relative to the read point.
 */
#include "dialect_qx/ZelQxScanner.h"

#include <algorithm>
#include <memory>

namespace KwKesto {

namespace {

using Ch = uint16_t;

// Codes from here on end every run of text: the end of the input and the
// end-of-file marker.
constexpr Ch firstForeignCode = 0x8000;
constexpr Ch endOfFileCode = 0xFFFE;

// Setting bit 0x20 turns 'G' (0x47) into 'g' (0x67); codes outside A to Z pass unchanged.
constexpr Ch lower(Ch c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Ch>(c | 0x20) : c;
}
constexpr bool isDigit(Ch c) {
    return c >= '0' && c <= '9';
}
constexpr bool isGcodeMode(ScanMode m) {
    return m == ScanMode::GcodeLine || m == ScanMode::GcodeInBlock;
}

// Forwards to the scanner's input and counts how far ahead it was read.
class CountingInput : public ScannerInput {
public:
    explicit CountingInput(ScannerInput& input) : input_(input) {}

    // Keeps the farthest offset plus one, not the number of reads: reading offsets 0 and 2 gives
    // 3.
    uint16_t charAt(uint32_t offset) override {
        examined = std::max(examined, offset + 1);
        return input_.charAt(offset);
    }
    std::string text(uint32_t n) override { return input_.text(n); }
    void consume(uint32_t n) override { input_.consume(n); }
    SourcePosition positionAt(uint32_t offset) override { return input_.positionAt(offset); }

    uint32_t examined = 0;

private:
    ScannerInput& input_;
};

// The dialect's G-code words, which are longer than the letter that ZEL's
// rules match at their start: P with digits, G36 and G38.
bool gcodeWordMatch(CountingInput& in, ScanMatch& m) {
    // For "P12X" the digits end at offset 3, so the length is 3. On false the match is untouched,
    // and on true its mode is still the one ZEL's rules chose.
    const Ch c = lower(in.charAt(0));
    if (c == 'p' && isDigit(in.charAt(1))) {
        uint32_t n = 2;
        while (isDigit(in.charAt(n)))
            ++n;
        m.length = n;
        m.kind = tokQxPWord;
        return true;
    }
    if (c == 'g' && in.charAt(1) == '3') {
        const Ch d = in.charAt(2);
        if (d == '6' || d == '8') {
            m.length = 3;
            m.kind = d == '6' ? tokQxG36 : tokQxG38;
            return true;
        }
    }
    return false;
}

// "/*" up to the first "*/"; without one, the "/" alone.
void blockCommentMatch(CountingInput& in, ScanMatch& m) {
    for (uint32_t j = 2;; ++j) {
        const Ch c = in.charAt(j);
        if (c >= firstForeignCode) {
            m.length = 1;
            m.kind = tokSlash;
            return;
        }
        if (c == '*' && in.charAt(j + 1) == '/') {
            m.length = j + 2;
            m.kind = tokVoid;
            return;
        }
    }
}

} // namespace

uint32_t qxScanModeValue(ScanMode mode) {
    switch (mode) {
    case ScanMode::GcodeLine: return qxModeGcode;
    case ScanMode::StLine: return qxModeStLine;
    case ScanMode::StBlock: return qxModeStBlock;
    case ScanMode::GcodeInBlock: return qxModeGcodeInBlock;
    case ScanMode::StInline: return qxModeStInline;
    }
    return qxModeGcode;
}

ZelQxScanner::ZelQxScanner(ScannerInput& input, bool keepTokens) : input_(input), keepTokens_(keepTokens) {
}

ZelQxScanner::~ZelQxScanner() {
    clearTokens();
}

// Finds the next match without consuming it. A G-code word that does not match leaves ZEL's result
// standing, so its answer is not looked at. The duration test needs a length of at least 2, or the
// offset of the "n" would wrap below zero.
ScanMatch ZelQxScanner::match() {
    CountingInput in(input_);
    ScanMatch m = zelScanMatch(in, mode_);
    if (isGcodeMode(mode_)) {
        gcodeWordMatch(in, m);
    } else if (in.charAt(0) == '/' && in.charAt(1) == '*') {
        blockCommentMatch(in, m);
    } else if (m.kind == tokTime && m.length >= 2 && lower(in.charAt(m.length - 2)) == 'n' &&
               lower(in.charAt(m.length - 1)) == 's' && in.charAt(m.length) == '_') {
        // A duration may end with "_" behind its nanoseconds too.
        ++m.length;
    }
    // An earlier match may have read farther than this one: with 5 characters still counted and 3
    // examined now, the count stays 5.
    lookahead_ = std::max(lookahead_, in.examined);
    return m;
}

ZelQxScanner::Token* ZelQxScanner::next() {
    for (;;) {
        ScanMatch m = match();
        // No rule matched here: the input has ended, or the next character is the end-of-file
        // marker or an invalid one.
        if (m.length == 0)
            break;
        // Read before the match's mode takes over, since the token records the mode it was scanned
        // in and not the one that follows it.
        const uint32_t mode = qxScanModeValue(mode_);
        mode_ = m.mode;
        if (m.kind != tokVoid)
            return tokenMake(m.kind, m.length, mode);
        consume(m.length);
    }
    const uint32_t mode = qxScanModeValue(mode_);
    const Ch c = input_.charAt(0);
    if (c == ScannerInput::endOfInput)
        return tokenMake(tokEnd, 0, mode);
    // One character is consumed in both cases, so the next call gets past it; <end> consumes
    // nothing and therefore comes again.
    return tokenMake(c == endOfFileCode ? tokEof : tokInvalid, 1, mode);
}

void ZelQxScanner::consume(uint32_t length) {
    input_.consume(length);
    // The count is relative to the read point: 5 examined and 3 consumed leave 2. The minimum
    // keeps the unsigned value from wrapping.
    lookahead_ -= std::min(lookahead_, length);
}

ZelQxScanner::Token* ZelQxScanner::tokenMake(uint32_t kind, uint32_t length, uint32_t mode) {
    // <end> and <eof> have no text and sit at the read point.
    const bool textless = kind == tokEnd || kind == tokEof;
    const SourcePosition begin = input_.positionAt(0);
    const SourceRange range(begin, textless ? begin : input_.positionAt(length));
    auto token =
        std::make_unique<Token>(textless ? std::string() : input_.text(length), range, lookahead_, kind, mode);
    // Comes after the range, the text and the look-ahead count were taken, because it moves the
    // read point they refer to.
    consume(length);
    Token* t = token.release();
    kept_.link(t, keepTokens_);
    return t;
}

void ZelQxScanner::forgetTokens() {
    kept_.forget();
}

// Resets the look-ahead count with the list, but neither the mode nor the read point: scanning
// would go on where it stood.
void ZelQxScanner::clearTokens() {
    kept_.clear();
    lookahead_ = 0;
}

void ZelQxScanner::tokensRelease(Scanner::Token* first, Scanner::Token* last) {
    // Without keepTokens the tokens belong to the caller and must not be deleted here.
    if (!keepTokens_)
        return;
    for (Scanner::Token* t = kept_.cutBetween(first, last); t && t != last;) {
        // The link is read before its token is deleted. The loop stops in front of last, which
        // stays alive.
        Scanner::Token* next = t->nextToken;
        delete t;
        t = next;
    }
}

} // namespace KwKesto
