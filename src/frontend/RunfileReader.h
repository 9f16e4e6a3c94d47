// Reads a run file line by line: the ZEL scanner in its G-code line mode
// feeds the run-file line parser, and every completed line goes as one block
// to the sink. Run files are G-code only: a part of Structured Text that a
// line opens with "!" or "{" ends at that line's end at the latest.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/ScannerInput.h"
#include "frontend/ZelScanner.h"
#include "base/SourceRange.h"

namespace KwKesto {

class BlockSink;
class RunfileLineParser;
class Stackmachine;

class RunfileReader {
public:
    // Neither the sink nor the input is owned. R-parameters are read from
    // the machine's shared variables.
    RunfileReader(Stackmachine& machine, BlockSink* sink, ScannerInput* input);
    RunfileReader(const RunfileReader&) = delete;
    RunfileReader& operator=(const RunfileReader&) = delete;
    ~RunfileReader();

    // Hands up to count lines to the sink; the line that ends the input sets
    // the end flag. An error carries the range of the token at fault, else
    // of the last token taken; the sink's errors the range of the line's
    // block. The reader is not used after an error.
    void readLines(uint64_t count);
    bool atEnd() const { return end_; }

private:
    class LineBoundInput;

    // The scanner's next token, with the line end that closes a part of
    // Structured Text made into the <newline> the scanner would have skipped.
    ZelScanner::Token* tokenNext();

    BlockSink* sink_;
    std::unique_ptr<LineBoundInput> input_;
    std::unique_ptr<ZelScanner> scanner_;
    std::unique_ptr<RunfileLineParser> parser_;
    SourceRange lastRange_;
    bool end_ = false;
};

} // namespace KwKesto
