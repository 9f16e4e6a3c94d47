// Formats log records without trusting them: the format is scanned here with
// the conversions a sender can pack, each conversion is printed on its own
// with a format built from checked parts, and every byte of text is escaped.
#include "lumrouter/RouterLog.h"

#include "rix/RixCommands.h"
#include "rix/RixLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace KwKesto {

namespace {

constexpr int64_t MAX_FIELD = 255;     // width and precision are capped at this
constexpr uint32_t MAX_CONVERSIONS = 17; // as many as a sender packs

void appendEscaped(std::string& out, const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
}

// The packed items behind the format, taken front to back.
class ItemReader {
public:
    ItemReader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

    bool U32(uint32_t& value) { return Take(&value, sizeof value); }
    bool U64(uint64_t& value) { return Take(&value, sizeof value); }
    bool F64(double& value) { return Take(&value, sizeof value); }
    // Characters up to a NUL inside the data area.
    bool Text(const char*& text, size_t& count) {
        const void* nul = std::memchr(data_ + at_, 0, length_ - at_);
        if (nul == nullptr)
            return false;
        text = reinterpret_cast<const char*>(data_ + at_);
        count = static_cast<const uint8_t*>(nul) - (data_ + at_);
        at_ += count + 1;
        return true;
    }
    // A u8 count and that many bytes.
    bool Counted(const uint8_t*& bytes, uint32_t& count) {
        if (at_ == length_ || data_[at_] > length_ - at_ - 1)
            return false;
        count = data_[at_];
        bytes = data_ + at_ + 1;
        at_ += count + 1;
        return true;
    }

private:
    bool Take(void* value, uint32_t count) {
        if (length_ - at_ < count)
            return false;
        std::memcpy(value, data_ + at_, count);
        at_ += count;
        return true;
    }

    const uint8_t* data_;
    uint32_t length_;
    uint32_t at_ = 0;
};

// One conversion as scanned: checked flags, bounded width and precision
// (-1: none), the "ll" mark and the letter.
struct Conversion {
    char flags[6] = {};
    int width = -1;
    int precision = -1;
    bool is64 = false;
    char letter = 0;
};

bool isFlag(char c) { return c != '\0' && std::strchr("-+ #0", c) != nullptr; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int64_t capField(int64_t value) { return value > MAX_FIELD ? MAX_FIELD : value; }

// Reads digits or a "*" (taking a packed 32-bit item) at p; false when the
// item is missing.
bool readField(const char*& p, const char* end, ItemReader& items, int64_t& value, bool& starred) {
    starred = false;
    value = -1;
    if (p < end && *p == '*') {
        ++p;
        starred = true;
        uint32_t packed;
        if (!items.U32(packed))
            return false;
        value = static_cast<int32_t>(packed);
        return true;
    }
    if (p < end && isDigit(*p)) {
        value = 0;
        for (; p < end && isDigit(*p); ++p)
            value = capField(value * 10 + (*p - '0'));
    }
    return true;
}

// Pads text to the width, on the left unless the "-" flag is set.
void appendPadded(std::string& out, const std::string& text, const Conversion& c) {
    const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    const bool left = std::strchr(c.flags, '-') != nullptr;
    if (!left && text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
    if (left && text.size() < width)
        out.append(width - text.size(), ' ');
}

// printf with a format built here from the checked conversion; the value's
// C type matches the letter and length given.
template <typename T>
void appendNumber(std::string& out, const Conversion& c, const char* length, T value) {
    char flags[sizeof c.flags] = {};
    for (size_t i = 0, n = 0; c.flags[i] != '\0'; ++i)
        if (c.flags[i] != '#' || std::strchr("diu", c.letter) == nullptr) // "#" only where printf defines it
            flags[n++] = c.flags[i];
    char format[32];
    int at = std::snprintf(format, sizeof format, "%%%s", flags);
    if (c.width >= 0)
        at += std::snprintf(format + at, sizeof format - at, "%d", c.width);
    if (c.precision >= 0)
        at += std::snprintf(format + at, sizeof format - at, ".%d", c.precision);
    std::snprintf(format + at, sizeof format - at, "%s%c", length, c.letter);
    char text[2 * MAX_FIELD + 400];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, value);
#pragma GCC diagnostic pop
    out += text;
}

// Formats one conversion from its items; false when an item is missing.
bool appendConversion(std::string& out, const Conversion& c, ItemReader& items) {
    switch (c.letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
        if (c.is64) {
            uint64_t value;
            if (!items.U64(value))
                return false;
            if (c.letter == 'd' || c.letter == 'i')
                appendNumber(out, c, "ll", static_cast<long long>(value));
            else
                appendNumber(out, c, "ll", static_cast<unsigned long long>(value));
            return true;
        }
        uint32_t value;
        if (!items.U32(value))
            return false;
        if (c.letter == 'd' || c.letter == 'i')
            appendNumber(out, c, "", static_cast<int>(static_cast<int32_t>(value)));
        else
            appendNumber(out, c, "", static_cast<unsigned>(value));
        return true;
    }
    case 'e': case 'E': case 'f': case 'g': case 'G': {
        double value;
        if (!items.F64(value))
            return false;
        appendNumber(out, c, "", value);
        return true;
    }
    case 'c': {
        uint32_t value;
        if (!items.U32(value))
            return false;
        const char ch = static_cast<char>(value & 0xFF);
        std::string text;
        appendEscaped(text, &ch, 1);
        appendPadded(out, text, c);
        return true;
    }
    case 'p': case 'P': {
        uint64_t value;
        if (!items.U64(value))
            return false;
        char text[24];
        std::snprintf(text, sizeof text, "0x%" PRIx64, value);
        appendPadded(out, text, c);
        return true;
    }
    case 'q': case 'Q': {
        const uint8_t* bytes;
        uint32_t count;
        if (!items.Counted(bytes, count))
            return false;
        std::string text;
        char pair[4];
        for (uint32_t i = 0; i < count; ++i) {
            std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
            text += pair;
        }
        appendPadded(out, text, c);
        return true;
    }
    case 'a': case 's': {
        const char* chars;
        size_t count;
        if (!items.Text(chars, count))
            return false;
        if (c.precision >= 0 && count > static_cast<size_t>(c.precision))
            count = static_cast<size_t>(c.precision);
        std::string text;
        appendEscaped(text, chars, count);
        appendPadded(out, text, c);
        return true;
    }
    default:
        return false;
    }
}

// Whether the letter is a conversion a sender packs, with or without "ll".
bool isConversion(char letter, bool is64) {
    if (letter != '\0' && std::strchr("iuxX", letter) != nullptr)
        return true;
    return !is64 && letter != '\0' && std::strchr("dcoeEfgGaspPqQ", letter) != nullptr;
}

// The format with its items substituted; a conversion that cannot be read
// ends the text with a marker and the rest of the format escaped.
std::string formatRecord(const char* format, size_t length, ItemReader& items) {
    std::string out;
    const char* p = format;
    const char* end = format + length;
    uint32_t conversions = 0;
    while (p < end) {
        if (*p != '%') {
            appendEscaped(out, p++, 1);
            continue;
        }
        const char* start = p++;
        Conversion c;
        size_t flagCount = 0;
        for (; p < end && isFlag(*p); ++p)
            if (flagCount < sizeof c.flags - 1 && std::strchr(c.flags, *p) == nullptr)
                c.flags[flagCount++] = *p;
        if (p < end && *p == '%') { // a literal percent sign
            out += '%';
            ++p;
            continue;
        }
        const char* problem = nullptr;
        int64_t value;
        bool starred;
        if (conversions >= MAX_CONVERSIONS)
            problem = "[too many conversions: ";
        else if (!readField(p, end, items, value, starred))
            problem = "[missing argument: ";
        if (problem == nullptr) {
            if (starred && value < 0 && flagCount < sizeof c.flags - 1 && std::strchr(c.flags, '-') == nullptr)
                c.flags[flagCount++] = '-'; // a negative star width left-justifies
            c.width = static_cast<int>(capField(value < 0 ? (starred ? -value : -1) : value));
            if (p < end && *p == '.') {
                ++p;
                if (!readField(p, end, items, value, starred))
                    problem = "[missing argument: ";
                c.precision = value < 0 ? (starred ? -1 : 0) : static_cast<int>(capField(value));
            }
        }
        if (problem == nullptr && p < end && *p == '%') { // "%5%" is a percent sign as well
            out += '%';
            ++p;
            continue;
        }
        if (problem == nullptr) {
            if (p < end && *p == 'l') {
                ++p;
                if (p < end && *p == 'l') {
                    ++p;
                    c.is64 = true;
                }
            }
            c.letter = p < end ? *p++ : '\0';
            if (!isConversion(c.letter, c.is64))
                problem = "[bad conversion: ";
            else if (!appendConversion(out, c, items))
                problem = "[missing argument: ";
            ++conversions;
        }
        if (problem != nullptr) {
            out += problem;
            appendEscaped(out, start, end - start);
            out += ']';
            break;
        }
    }
    return out;
}

} // namespace

std::string RouterLogLine(const uint8_t* payload, uint32_t length) {
    if (length < 4)
        return "[malformed log record: no size]";
    const uint32_t size = RixGet32(payload);
    if (uint64_t(size) > uint64_t(length) - 4 || size < RixLogRecord::HEAD_SIZE)
        return "[malformed log record: size]";
    const uint8_t* record = payload + 4;
    const uint32_t dataLength = RixGet32(record + RixLogRecord::OFFSET_LENGTH);
    if (dataLength > RixLogRecord::DATA_SIZE || dataLength > size - RixLogRecord::HEAD_SIZE)
        return "[malformed log record: data length]";

    std::string line;
    char head[64];
    std::snprintf(head, sizeof head, "type 0x%X id %u [", RixGet32(record + RixLogRecord::OFFSET_TYPE),
                  RixGet32(record + RixLogRecord::OFFSET_ID));
    line += head;
    const char* name = reinterpret_cast<const char*>(record + RixLogRecord::OFFSET_NAME);
    appendEscaped(line, name, strnlen(name, RixLogRecord::NAME_SIZE));
    line += "] ";

    ItemReader items(record + RixLogRecord::HEAD_SIZE, dataLength);
    if (dataLength == 0)
        return line;
    const char* format;
    size_t formatLength;
    if (!items.Text(format, formatLength))
        return line + "[malformed log record: format without its end]";
    return line + formatRecord(format, formatLength, items);
}

} // namespace KwKesto
