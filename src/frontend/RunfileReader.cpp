// The run-file reader. The scanner would skip a line end inside Structured
// Text and so merge the line with the next; the reader's input therefore
// stops at the line end once a line has switched to Structured Text, and the
// reader delivers that line end itself as <newline> with a fresh scanner.
#include "frontend/RunfileReader.h"

#include "base/ExceptionKesto.h"
#include "frontend/RunfileLineParser.h"
#include "frontend/TokenKinds.h"
#include "vm/BlockSink.h"

namespace KwKesto {

namespace {

bool isLineEnd(uint16_t c) {
    return c == '\n' || c == '\r';
}

} // namespace

// Passes the file through, until the scanner takes "!" or "{" as a switch
// to Structured Text (the one way it consumes either character alone; one
// that no rule takes is an invalid token, which the parser refuses). From
// then on the next line end reads as the end of the input.
class RunfileReader::LineBoundInput : public ScannerInput {
public:
    explicit LineBoundInput(ScannerInput& input) : input_(input) {}

    uint16_t charAt(uint32_t offset) override {
        if (!bound_)
            return input_.charAt(offset);
        for (; clean_ <= offset; ++clean_)
            if (isLineEnd(input_.charAt(clean_)))
                return endOfInput;
        return input_.charAt(offset);
    }
    std::string text(uint32_t n) override { return input_.text(n); }
    void consume(uint32_t n) override {
        if (!bound_ && n == 1) {
            const uint16_t c = input_.charAt(0);
            bound_ = c == '!' || c == '{';
        }
        input_.consume(n);
        clean_ = clean_ > n ? clean_ - n : 0;
    }
    SourcePosition positionAt(uint32_t offset) override { return input_.positionAt(offset); }

    bool atHiddenLineEnd() { return bound_ && isLineEnd(input_.charAt(0)); }

    // The run of line ends at the read point as the scanner makes it.
    ZelScanner::Token* lineEndTake() {
        uint32_t n = 0;
        while (isLineEnd(input_.charAt(n)))
            ++n;
        SourceRange range(input_.positionAt(0), input_.positionAt(n));
        auto token = std::make_unique<ZelScanner::Token>(input_.text(n), range, tokNewline);
        input_.consume(n);
        bound_ = false;
        clean_ = 0;
        return token.release();
    }

private:
    ScannerInput& input_;
    bool bound_ = false;
    // Offsets below it are known to hold no line end while bound.
    uint32_t clean_ = 0;
};

RunfileReader::RunfileReader(Stackmachine& machine, BlockSink* sink, ScannerInput* input)
    : sink_(sink),
      input_(std::make_unique<LineBoundInput>(*input)),
      scanner_(std::make_unique<ZelScanner>(*input_, false)),
      parser_(std::make_unique<RunfileLineParser>(true)) {
    parser_->reset(RunfileLineParser::lineStartState);
    parser_->machineSet(&machine);
    parser_->tokenHomeSet(scanner_.get());
}

RunfileReader::~RunfileReader() = default;

ZelScanner::Token* RunfileReader::tokenNext() {
    std::unique_ptr<ZelScanner::Token> token(scanner_->next());
    if (token->kind() != tokEnd || !input_->atHiddenLineEnd())
        return token.release();
    // The scanner may stand in a Structured Text mode: the next line starts
    // with a new one, in its G-code line mode.
    token.reset(input_->lineEndTake());
    scanner_ = std::make_unique<ZelScanner>(*input_, false);
    parser_->tokenHomeSet(scanner_.get());
    return token.release();
}

void RunfileReader::readLines(uint64_t count) {
    if (count == 0 || end_)
        return;
    for (uint64_t line = 0; line < count; ++line) {
        parser_->lineBegin();
        uint32_t lastKind = tokVoid;
        try {
            do {
                std::unique_ptr<Scanner::Token> token(tokenNext());
                lastRange_ = token->range;
                lastKind = token->kind();
                parser_->pushToken(token.get());
                token.release();
            } while (!parser_->lineComplete());
        } catch (ExceptionKesto& error) {
            // Errors located at a token of their own keep it.
            error.setLocationIfUnset(lastRange_);
            throw;
        }
        try {
            sink_->processBlock(parser_->skipLevel(), parser_->words(), lastRange_);
        } catch (ExceptionKesto& error) {
            error.setLocation(lastRange_);
            throw;
        }
        if (lastKind == tokEnd) {
            end_ = true;
            return;
        }
    }
}

} // namespace KwKesto
