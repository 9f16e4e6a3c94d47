// The ordering key of path elements and NC commands: the block serial
// (major) and the position in the block (minor), compared major first.
#pragma once

#include <cfloat>
#include <cstdint>

namespace KwKesto {

struct StreamPosition {
    uint64_t major = 0;
    double minor = 0.0;

    friend bool operator==(const StreamPosition& a, const StreamPosition& b) {
        return a.major == b.major && a.minor == b.minor;
    }
    friend bool operator<(const StreamPosition& a, const StreamPosition& b) {
        return a.major < b.major || (a.major == b.major && a.minor < b.minor);
    }
    friend bool operator>(const StreamPosition& a, const StreamPosition& b) { return b < a; }
};

// The same block, the minor moved by delta: elements made for another one
// sort just before or after it.
inline StreamPosition streamShift(const StreamPosition& p, double delta) { return {p.major, p.minor + delta}; }

// The minor that marks a block boundary: (serial, blockBoundary) sorts before
// everything of block serial.
inline constexpr double blockBoundary = -1000.0;
// The position before everything: major 0 and the smallest positive normal double.
inline constexpr StreamPosition streamStart{0, DBL_MIN};

} // namespace KwKesto
