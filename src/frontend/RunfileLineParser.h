// The LR parser of run-file lines (frontend/runfile.grammar) over the
// tokens of the ZEL scanner. Its reductions compute each line's block
// directly, a skip level and the words with their values, R-parameters read
// from the machine on the spot; it builds no tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Scanner.h"
#include "vm/GWord.h"

namespace KwKesto {

class Stackmachine;
class ZelScanner;

class RunfileLineParser {
public:
    // The state before the first line.
    static constexpr uint16_t lineStartState = 2;

    struct StackEntry {
        uint16_t state;
        // The shifted token; null for a non-terminal and the start entry.
        Scanner::Token* token;
        double value;
    };

    // With ownsTokens every shifted token belongs to the parser and dies
    // with the reduction that pops it, or with reset, clear or the parser.
    explicit RunfileLineParser(bool ownsTokens = true) : ownsTokens_(ownsTokens) {}
    RunfileLineParser(const RunfileLineParser&) = delete;
    RunfileLineParser& operator=(const RunfileLineParser&) = delete;
    ~RunfileLineParser();

    // Empties the stack and stacks the start entry; the line is left alone.
    void reset(uint16_t state);
    void clear();
    // Forgets the previous line's block before the next one is parsed.
    void lineBegin();
    // Every reduction the token triggers, then its shift. A token that can
    // not be shifted raises "Unexpected '<text>'" at its range and stays
    // the caller's.
    void pushToken(Scanner::Token* token);
    // The F64 of the machine's shared variable of that name in lower case.
    double readRParameter(const std::string& name) const;

    void machineSet(Stackmachine* machine) { machine_ = machine; }
    // With ownsTokens, the scanner that takes the popped tokens back for
    // reuse (they are its own kind); null deletes them.
    void tokenHomeSet(ZelScanner* scanner) { tokenHome_ = scanner; }
    bool lineComplete() const { return lineComplete_; }
    int32_t skipLevel() const { return skipLevel_; }
    const GBlock& words() const { return words_; }
    const std::vector<StackEntry>& stack() const { return stack_; }

private:
    void reduce(uint32_t production);
    // Runs the action of the production over the entries it pops into the
    // entry that replaces them.
    void act(uint32_t production, const StackEntry* rhs, StackEntry& result);
    void tokensDelete();
    void wordSet(const Scanner::Token& address, double value);

    bool lineComplete_ = false;
    int32_t skipLevel_ = -1;
    GBlock words_;
    // The word just reduced, appended to the line by the reduction that
    // follows it on the same lookahead.
    GWord word_;
    Stackmachine* machine_ = nullptr;
    ZelScanner* tokenHome_ = nullptr;
    std::vector<StackEntry> stack_;
    const bool ownsTokens_;
};

} // namespace KwKesto
