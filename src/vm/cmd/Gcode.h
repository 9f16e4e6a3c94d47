// The G-code block instruction: it carries the static part of one block
// (skip level and word names) and, executed, pairs the LREAL values on the
// stack with the names and hands the block to the machine.
#pragma once

#include <string>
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

class CmdGcode final : public CmdCloneable<CmdGcode> {
public:
    explicit CmdGcode(const GCode& gcode) : block(gcode) {}

    // "Gcode " and the number of words.
    std::string toString() const override { return "Gcode " + std::to_string(block.names.size()); }
    // Pops one F64 per word, the last word's value first.
    void execute(Stackmachine& machine) override;
    int64_t stackEffect() const override { return -static_cast<int64_t>(block.names.size()); }

    GCode block;
};

} // namespace KwKesto
