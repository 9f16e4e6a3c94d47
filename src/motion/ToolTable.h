// The tool table of one channel: 255 tools, each a number, a type and 14
// parameter columns, stored as a text file of 255 lines of 16 fields, each
// field ended by ";".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace KwKesto {

// Tool types: tooltypedrill and tooltypemill; 0 in an empty entry.
inline constexpr int32_t toolTypeDrill = 10;
inline constexpr int32_t toolTypeMill = 20;

// Parameter columns that the system reads (1-based).
inline constexpr uint32_t toolLength = 1;
inline constexpr uint32_t toolRadius = 3;
inline constexpr uint32_t toolLengthAdd = 4;
inline constexpr uint32_t toolRadiusAdd = 6;
inline constexpr uint32_t toolOffsetX = 7;
inline constexpr uint32_t toolOffsetY = 8;
inline constexpr uint32_t toolOffsetZ = 9;

struct ToolEntry {
    int32_t number = 0;
    int32_t type = 0;
    double param[14] = {};
};

class ToolTable {
public:
    static constexpr int32_t toolCount = 255;
    static constexpr int32_t paramCount = 14;

    ToolTable() = default;

    void clear() { entries_.fill(ToolEntry{}); }

    // Tool indices run from 1 to 255 and columns from 1 to 14; any other
    // raises "Invalid tool-index ..." or "Invalid parameter-index ...".
    int32_t number(int32_t index) const { return at(index).number; }
    int32_t type(int32_t index) const { return at(index).type; }
    double param(int32_t index, int32_t column) const;
    ToolEntry entry(int32_t index) const { return at(index); }
    void numberSet(int32_t index, int32_t number) { at(index).number = number; }
    void typeSet(int32_t index, int32_t type) { at(index).type = type; }
    void paramSet(int32_t index, int32_t column, double value);
    void entrySet(int32_t index, const ToolEntry& entry) { at(index) = entry; }
    // A mill's radius plus radius addition; 0 for any other type.
    double radius(int32_t index) const;

    // Reads the file line by line into the tools 1..255; a file that cannot
    // be opened changes nothing. A bad line stops the load with an error and
    // keeps what was read before it.
    void load(const std::string& name);
    // Writes a new file beside name and renames it over name, so the old
    // file stays whole until the new one is complete.
    void save(const std::string& name) const;

private:
    ToolEntry& at(int32_t index);
    const ToolEntry& at(int32_t index) const;
    // The place of a parameter column in ToolEntry::param, checked.
    static size_t columnSlot(int32_t column);

    std::array<ToolEntry, toolCount> entries_{};
};

} // namespace KwKesto
