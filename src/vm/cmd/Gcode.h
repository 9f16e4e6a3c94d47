// The G-code block instruction: it carries the static part of one block
// (skip level and word names) and, executed, pairs the LREAL values on the
// stack with the names and hands the block to the machine.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/Cmd.h"

namespace KwKesto {

// The static part of one G-code block, as the translator builds it.
struct GCode {
    GCode(int32_t skipLevel, const SourceRange& blockRange) : level(skipLevel), range(blockRange) {}

    // -1 without a skip marker, else the marker's level.
    int32_t level;
    // Lower-case word addresses in source order ("g", "x", "q1").
    std::vector<std::string> names;
    SourceRange range;
};

// Word-name lists held once per distinct list by the block instructions
// built through one cache; a compilation keeps one.
class GcodeNamesCache {
public:
    std::shared_ptr<const std::vector<std::string>> intern(const std::vector<std::string>& names);

private:
    // Keyed by the names, each followed by a NUL (no address holds one).
    std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>> lists_;
    std::string key_;
};

// What a block instruction keeps of its block: the skip level and the word
// names, the list shared between instructions with equal lists.
struct GCodeWords {
    GCodeWords(int32_t skipLevel, std::shared_ptr<const std::vector<std::string>> list)
        : level(skipLevel), list_(std::move(list)), names(*list_) {}
    GCodeWords(const GCodeWords& other) : level(other.level), list_(other.list_), names(*list_) {}
    GCodeWords& operator=(const GCodeWords&) = delete;

    int32_t level;

private:
    std::shared_ptr<const std::vector<std::string>> list_;

public:
    const std::vector<std::string>& names;
};

class CmdGcode final : public CmdCloneable<CmdGcode> {
public:
    // The block's names from the cache, or a list of the instruction's own.
    explicit CmdGcode(const GCode& gcode, GcodeNamesCache* cache = nullptr);

    // "Gcode " and the number of words.
    std::string toString() const override { return "Gcode " + std::to_string(block.names.size()); }
    // Pops one F64 per word, the last word's value first.
    void execute(Stackmachine& machine) override;
    int64_t stackEffect() const override { return -static_cast<int64_t>(block.names.size()); }

    GCodeWords block;
};

} // namespace KwKesto
