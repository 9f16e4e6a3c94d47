// Expected bytes written by hand as hex pairs ("01 0A ..."), and the bytes
// under test in the same form, so that a failure shows both side by side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KwKesto::handhex {

inline std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '|') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline std::string hexOf(const uint8_t* bytes, size_t count) {
    std::string out;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += pair;
    }
    return out;
}

inline std::string hexOf(const std::vector<uint8_t>& bytes) { return hexOf(bytes.data(), bytes.size()); }

// A little-endian field in the hand-written form.
inline std::string le16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    return hexOf(b, 2);
}

inline std::string le32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return hexOf(b, 4);
}

// The hand-written form normalised for comparison with hexOf.
inline std::string hexNorm(const std::string& text) { return hexOf(hexBytes(text)); }

} // namespace KwKesto::handhex
