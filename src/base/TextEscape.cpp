#include "base/TextEscape.h"

#include <cstdint>

namespace KwKesto {

namespace {

// Length of the valid UTF-8 sequence at i that is no control character, or 0.
size_t sequenceLength(std::string_view t, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(t[k]); };
    const uint8_t c = b(i);
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    if (c < 0x7F)
        return 1;
    if (c < 0xC2 || c > 0xF4)
        return 0;
    const size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + n > t.size())
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code
    // points above U+10FFFF; C2 80..9F are the C1 controls.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c == 0xC2)
        lo = 0xA0;
    else if (c == 0xE0)
        lo = 0xA0;
    else if (c == 0xED)
        hi = 0x9F;
    else if (c == 0xF0)
        lo = 0x90;
    else if (c == 0xF4)
        hi = 0x8F;
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return n;
}

} // namespace

std::string escapedText(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceLength(text, i);
        if (n) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        const auto c = static_cast<uint8_t>(text[i++]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

} // namespace KwKesto
