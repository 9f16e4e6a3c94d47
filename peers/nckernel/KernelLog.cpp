/*
 * Turns a binary log record into one line of escaped text by walking its format string and taking
 * one packed item from the data area for each conversion, plus one for each star. A cursor over
 * the data area checks each read against the area's end, so format and arguments share a single
 * position that only moves forward. The first conversion that cannot be served ends the text with
 * a marker, because the position of the items after it is no longer known.
 */
#include "nckernel/KernelLog.h"

#include "nckernel/KernelRecords.h"
#include "nckernel/KernelWire.h"

#include <cstdio>
#include <cstring>

namespace KwKesto::NcKernel {

namespace {

constexpr uint32_t HEAD_SIZE = 48;
constexpr int MAX_WIDTH = 64;
constexpr size_t MAX_TEXT = 4096;

// The items of the data area, read front to back.
class Items {
public:
    Items(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool take(size_t count, const uint8_t*& at) {
        // pos_ never exceeds size_, so the subtraction cannot wrap; comparing pos_ + count with
        // size_ could overflow for a huge count.
        if (count > size_ - pos_)
            return false;
        at = data_ + pos_;
        pos_ += count;
        return true;
    }
    // Takes a string up to its terminating zero and steps over that zero. When no zero lies within
    // the remaining bytes, it fails and the position does not move.
    bool text(std::string& out) {
        const void* end = std::memchr(data_ + pos_, 0, size_ - pos_);
        if (end == nullptr)
            return false;
        const size_t length = static_cast<const uint8_t*>(end) - (data_ + pos_);
        out.assign(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length + 1;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Digits or a star (an item of its own) of a width or precision, bounded.
bool boundedNumber(const std::string& format, size_t& i, Items& items, int& value) {
    // -1 means that no number was given, which convert() must tell apart from an explicit 0.
    value = -1;
    if (i < format.size() && format[i] == '*') {
        ++i;
        const uint8_t* at = nullptr;
        if (!items.take(4, at))
            return false;
        const auto star = static_cast<int32_t>(get32(at));
        value = star < 0 ? 0 : star > MAX_WIDTH ? MAX_WIDTH : star;
        return true;
    }
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
        const int next = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
        // Clamping after each digit also prevents overflow: "999" goes 9, then 99 cut to 64, then
        // 649 cut to 64.
        value = next > MAX_WIDTH ? MAX_WIDTH : next;
    }
    return true;
}

// One conversion with its item; false when the item is missing or the
// conversion is not one a record carries.
bool convert(char letter, bool wide, const std::string& flags, int width, int precision, Items& items,
             std::string& out) {
    // Only the flags printf defines for the conversion.
    std::string conversion = "%";
    // printf leaves "#" undefined for conversions outside this list, and "0" and "#" undefined for
    // c, so such flags are dropped before the conversion string is built.
    for (char flag : flags)
        if (letter != 'c' && (flag != '#' || std::strchr("oxXeEfgG", letter) != nullptr))
            conversion += flag;
    if (width >= 0)
        conversion += std::to_string(width);
    if (precision >= 0 && letter != 'c') {
        conversion += '.';
        conversion += std::to_string(precision);
    }
    char buffer[160];
    const uint8_t* at = nullptr;
    switch (letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
        // With ll, the letters i, u, x and X take eight bytes; d, o and c with ll are refused in
        // the other branch. Without ll the item has four bytes.
        if (wide && letter != 'd' && letter != 'o' && letter != 'c') {
            if (!items.take(8, at))
                return false;
            conversion += std::string("ll") + letter;
            std::snprintf(buffer, sizeof buffer, conversion.c_str(), static_cast<unsigned long long>(get64(at)));
        } else {
            if (wide || !items.take(4, at))
                return false;
            conversion += letter == 'i' ? 'd' : letter;
            if (letter == 'd' || letter == 'i' || letter == 'c')
                std::snprintf(buffer, sizeof buffer, conversion.c_str(),
                              static_cast<int>(static_cast<int32_t>(get32(at))));
            else
                std::snprintf(buffer, sizeof buffer, conversion.c_str(), get32(at));
        }
        out += buffer;
        return true;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        if (wide || !items.take(8, at))
            return false;
        conversion += letter;
        // snprintf cuts at the buffer's size, so a value such as 1e300 with f, which needs over
        // 300 digits, comes out shortened to 159 characters.
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), getF64(at));
        out += buffer;
        return true;
    case 'p':
    case 'P':
        if (wide || !items.take(8, at))
            return false;
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(get64(at)));
        out += buffer;
        return true;
    case 'q':
    case 'Q': {
        if (wide || !items.take(1, at))
            return false;
        const uint8_t* bytes = nullptr;
        // One count byte precedes the data: 02 AB CD gives the hex of two bytes. A count of 0 adds
        // nothing and is still a valid item.
        const size_t count = *at;
        if (!items.take(count, bytes))
            return false;
        out += hexOf(bytes, count);
        return true;
    }
    // Here "a" is a string like "s", not printf's hexadecimal real. Precision shortens the text,
    // while width and flags have no effect on it.
    case 'a':
    case 's': {
        std::string text;
        if (wide || !items.text(text))
            return false;
        if (precision >= 0 && text.size() > static_cast<size_t>(precision))
            text.resize(static_cast<size_t>(precision));
        out += text;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

LogEntry logRecordRead(const uint8_t* payload, uint32_t length) {
    LogEntry entry;
    // The order matters: length is tested first, so that reading the size word stays inside the
    // payload and length - 4 cannot wrap. The lower bound on the size makes the head fields
    // readable and size - HEAD_SIZE non-negative.
    if (length < 4 || get32(payload) > length - 4 || get32(payload) < HEAD_SIZE) {
        entry.text = "<bad record size>";
        return entry;
    }
    const uint8_t* record = payload + 4;
    const uint32_t size = get32(payload);
    entry.type = get32(record + 24);
    const uint32_t dataLength = get32(record + 20);
    // For a record size of 96, at most 48 data bytes are accepted after the 48-byte head.
    if (dataLength > size - HEAD_SIZE) {
        entry.text = "<bad data length>";
        return entry;
    }
    Items items(record + HEAD_SIZE, dataLength);
    std::string format;
    if (!items.text(format)) {
        entry.text = "<bad format>";
        return entry;
    }
    std::string out;
    for (size_t i = 0; i < format.size() && out.size() < MAX_TEXT;) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        ++i;
        std::string flags;
        while (i < format.size() && isFlag(format[i]) && flags.size() < 5)
            flags += format[i++];
        int width = -1, precision = -1;
        bool fits = boundedNumber(format, i, items, width);
        if (fits && i < format.size() && format[i] == '.') {
            ++i;
            fits = boundedNumber(format, i, items, precision);
            // A dot without digits means precision 0, as in printf.
            precision = precision < 0 ? 0 : precision;
        }
        bool wide = false;
        if (i + 1 < format.size() && format[i] == 'l' && format[i + 1] == 'l') {
            wide = true;
            i += 2;
        } else if (i < format.size() && format[i] == 'l') {
            // A single l is skipped without effect: "%ld" takes a four-byte item just like "%d".
            ++i;
        }
        // A percent sign takes no item. With flags or a width before it, it goes to convert(),
        // which refuses it.
        if (fits && i < format.size() && format[i] == '%' && flags.empty() && width < 0) {
            out += '%';
            ++i;
            continue;
        }
        if (!fits || i >= format.size() || !convert(format[i], wide, flags, width, precision, items, out)) {
            out += "<bad conversion>";
            break;
        }
        ++i;
    }
    // The loop tests the length only between steps, so one long string item can overshoot. The cut
    // comes before escaping, so the limit counts unescaped characters.
    if (out.size() > MAX_TEXT)
        out.resize(MAX_TEXT);
    entry.text = textEscape(out.data(), out.size());
    return entry;
}

} // namespace KwKesto::NcKernel
