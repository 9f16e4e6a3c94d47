#include "frontend/Literals.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/ExceptionKesto.h"
#include "codegen/Constants.h"
#include "frontend/Messages.h"
#include "frontend/SourceText.h"
#include "base/Calendar.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

constexpr int64_t nanosPerSecond = 1000000000;

std::string withoutUnderscores(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '_')
            out += c;
    return out;
}

// The text itself when it has no "_", else its copy without them in buffer.
std::string_view withoutUnderscores(std::string_view text, std::string& buffer) {
    if (text.find('_') == std::string_view::npos)
        return text;
    buffer = withoutUnderscores(text);
    return buffer;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}

// sum += value * factor; false when the exact result does not fit 64
// unsigned bits.
bool accumulate(uint64_t& sum, uint64_t value, uint64_t factor) {
    uint64_t product;
    return !__builtin_mul_overflow(value, factor, &product) && !__builtin_add_overflow(sum, product, &sum);
}

// A run of decimal digits from pos as a 64-bit unsigned number; false when
// there is none or it does not fit.
bool decimalRead(const std::string& s, size_t& pos, uint64_t& value) {
    size_t start = pos;
    bool fits = true;
    value = 0;
    while (pos < s.size() && isDecimal(s[pos])) {
        const uint64_t digit = static_cast<uint64_t>(s[pos++] - '0');
        fits = fits && !__builtin_mul_overflow(value, 10u, &value) && !__builtin_add_overflow(value, digit, &value);
    }
    return pos > start && fits;
}

// The digits behind a "." at pos, moving pos behind them; empty without a ".".
std::string_view fractionRead(const std::string& s, size_t& pos) {
    if (pos >= s.size() || s[pos] != '.')
        return {};
    size_t start = ++pos;
    while (pos < s.size() && isDecimal(s[pos]))
        ++pos;
    return std::string_view(s).substr(start, pos - start);
}

// The first digits of a fraction scaled to the given number of decimals:
// digits beyond it are cut off, missing ones count as zeros.
uint64_t fractionScaled(std::string_view digits, size_t decimals) {
    uint64_t value = 0;
    for (size_t i = 0; i < decimals; ++i)
        value = value * 10 + (i < digits.size() ? static_cast<uint64_t>(digits[i] - '0') : 0);
    return value;
}

// "$" and a letter in either case.
struct StringEscape {
    char letter;
    uint16_t code;
};
constexpr StringEscape stringEscapes[] = {{'l', 10}, {'n', 10}, {'p', 12}, {'r', 13}, {'t', 9}};

struct TimeUnit {
    const char* name;
    uint64_t nanos;
    // The fraction's digits are scaled to `decimals` and multiplied by factor;
    // 0 decimals: the fraction is ignored.
    size_t decimals;
    uint64_t factor;
};

// In the order in which they are tested: the two-letter units first.
constexpr TimeUnit timeUnits[] = {
    {"ns", 1, 0, 0},
    {"us", 1000, 3, 1},
    {"ms", 1000000, 6, 1},
    {"d", 86400000000000, 11, 864},
    {"h", 3600000000000, 11, 36},
    {"m", 60000000000, 10, 6},
    {"s", 1000000000, 9, 1},
};

struct TimePrefix {
    const char* prefix;
    TypeSimple* const* type;
};

constexpr TimePrefix timePrefixes[] = {
    {"t", &timeType},  {"time", &timeType},        {"lt", &ltimeType},  {"ltime", &ltimeType},
    {"d", &dateType},  {"date", &dateType},        {"ld", &ldateType},  {"ldate", &ldateType},
    {"tod", &todType}, {"time_of_day", &todType},  {"ltod", &ltodType}, {"ltime_of_day", &ltodType},
    {"dt", &dtType},   {"date_and_time", &dtType}, {"ldt", &ldtType},   {"ldate_and_time", &ldtType},
};

// hh sep mm sep ss, optionally "." and a fraction, from pos; false when a
// number is missing or the sum does not fit 64 unsigned bits.
bool timeOfDayRead(const std::string& s, size_t& pos, uint64_t& nanos) {
    static constexpr uint64_t fieldNanos[3] = {3600000000000u, 60000000000u, nanosPerSecond};
    nanos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            ++pos;
        uint64_t field = 0;
        if (!decimalRead(s, pos, field) || !accumulate(nanos, field, fieldNanos[i]))
            return false;
    }
    return accumulate(nanos, fractionScaled(fractionRead(s, pos), 9), 1);
}

// The sum of the components of a duration's value text (sign removed);
// false when a component is malformed or the sum does not fit 64 unsigned
// bits.
bool durationRead(const std::string& s, uint64_t& nanos, const char* shown) {
    nanos = 0;
    bool fractionSeen = false;
    for (size_t pos = 0; pos < s.size();) {
        semanticAssert(!fractionSeen, msgTimeFraction, shown);
        uint64_t whole = 0;
        if (!decimalRead(s, pos, whole))
            return false;
        const bool dot = pos < s.size() && s[pos] == '.';
        std::string_view fraction = fractionRead(s, pos);
        fractionSeen = dot;
        const TimeUnit* unit = nullptr;
        for (const TimeUnit& u : timeUnits) {
            if (std::string_view(s).substr(pos).starts_with(u.name)) {
                unit = &u;
                break;
            }
        }
        if (!unit)
            return false;
        pos += std::char_traits<char>::length(unit->name);
        if (!accumulate(nanos, whole, unit->nanos))
            return false;
        if (unit->decimals && !accumulate(nanos, fractionScaled(fraction, unit->decimals), unit->factor))
            return false;
    }
    return true;
}

} // namespace

uint64_t parseIntegerLiteral(const std::string& text, uint32_t base, bool hideText) {
    size_t prefix = (base == 2 || base == 8) ? 2 : base == 16 ? 3 : 0;
    std::string buffer;
    const std::string_view s = withoutUnderscores(std::string_view(text).substr(std::min(prefix, text.size())), buffer);
    const bool negative = !s.empty() && s[0] == '-';
    size_t pos = (negative || (!s.empty() && s[0] == '+')) ? 1 : 0;
    const size_t first = pos;
    uint64_t value = 0;
    bool overflow = false;
    for (; pos < s.size(); ++pos) {
        int d = digitValue(s[pos]);
        if (d >= static_cast<int>(base))
            break;
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
            overflow = true;
        value = value * base + static_cast<uint64_t>(d);
    }
    // A negative value may reach -2^63.
    if (negative && value > (uint64_t{1} << 63))
        overflow = true;
    if (pos == first || overflow)
        semanticAssert(0, msgInvalidLiteral, textForMessage(text, hideText).c_str());
    return negative ? uint64_t{0} - value : value;
}

double parseRealLiteral(const std::string& text, bool hideText) {
    std::string buffer;
    const std::string_view s = withoutUnderscores(text, buffer);
    size_t pos = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        ++pos;
    const size_t start = pos;
    size_t digits = 0;
    while (pos < s.size() && isDecimal(s[pos]))
        ++pos, ++digits;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && isDecimal(s[pos]))
            ++pos, ++digits;
    }
    if (digits && pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        size_t e = pos + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-'))
            ++e;
        if (e < s.size() && isDecimal(s[e])) {
            while (e < s.size() && isDecimal(s[e]))
                ++e;
            pos = e;
        }
    }
    double value = 0;
    bool ok = digits > 0;
    if (ok) {
        auto result = std::from_chars(s.data() + start, s.data() + pos, value, std::chars_format::general);
        ok = result.ec == std::errc() && result.ptr == s.data() + pos;
    }
    if (!ok)
        semanticAssert(0, msgInvalidLiteral, textForMessage(text, hideText).c_str());
    return negative ? -value : value;
}

std::vector<uint16_t> parseStringLiteral(const std::string& text, int32_t width) {
    std::vector<uint16_t> out;
    if (text.size() < 2)
        return out;
    std::string_view s = std::string_view(text).substr(1, text.size() - 2);
    const size_t hexDigits = width == 2 ? 4 : 2;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A "$" at the very end stands for itself.
        if (c != '$' || i + 1 == s.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        const char e = s[i + 1];
        const StringEscape* escape = std::find_if(std::begin(stringEscapes), std::end(stringEscapes),
                                                  [e](const StringEscape& x) { return x.letter == (e | 0x20); });
        if (escape != std::end(stringEscapes)) {
            out.push_back(escape->code);
            i += 2;
            continue;
        }
        if (digitValue(e) < 16) {
            uint32_t value = 0;
            size_t end = std::min(s.size(), i + 1 + hexDigits);
            for (size_t k = i + 1; k < end && digitValue(s[k]) < 16; ++k)
                value = value * 16 + static_cast<uint32_t>(digitValue(s[k]));
            out.push_back(static_cast<uint16_t>(value));
            i = end;
            continue;
        }
        out.push_back(static_cast<unsigned char>(e));
        i += 2;
    }
    return out;
}

Type* timeLiteralType(const std::string& text) {
    std::string_view prefix = std::string_view(text).substr(0, text.find('#'));
    for (const TimePrefix& p : timePrefixes)
        if (prefix == p.prefix)
            return *p.type;
    return nullptr;
}

int64_t parseTimeLiteral(const std::string& text, bool hideText) {
    const std::string shown = textForMessage(text, hideText);
    Type* type = timeLiteralType(text);
    size_t hash = text.find('#');
    semanticAssert(type && hash != std::string::npos, msgInvalidLiteral, shown.c_str());
    const std::string s = withoutUnderscores(std::string_view(text).substr(hash + 1));
    const uint32_t kind = type->kind();

    if (kind == kindTime || kind == kindLtime) {
        size_t pos = 0;
        const bool negative = !s.empty() && s[0] == '-';
        if (!s.empty() && (s[0] == '-' || s[0] == '+'))
            ++pos;
        semanticAssert(pos < s.size(), msgTimeEmpty, shown.c_str());
        uint64_t nanos = 0;
        int64_t value = 0;
        // Exact: a negative duration reaches -2^63, a positive one 2^63 - 1.
        const bool fits = durationRead(s.substr(pos), nanos, shown.c_str()) &&
                          !(negative ? __builtin_sub_overflow(int64_t{0}, nanos, &value)
                                     : __builtin_add_overflow(int64_t{0}, nanos, &value));
        semanticAssert(fits, msgInvalidLiteral, shown.c_str());
        return value;
    }

    int64_t nanos = 0;
    size_t pos = 0;
    if (kind != kindTod && kind != kindLtod) {
        uint64_t field[3];
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                ++pos;
            // The calendar takes 16-bit fields: a wider number would wrap into another date.
            semanticAssert(decimalRead(s, pos, field[i]) && field[i] <= 32767, msgInvalidLiteral, shown.c_str());
        }
        UtcFields f;
        f.year = static_cast<int16_t>(field[0]);
        f.month = static_cast<int16_t>(field[1]);
        f.day = static_cast<int16_t>(field[2]);
        int64_t seconds = packUtcTime(f);
        semanticAssert(seconds != -1, msgDateBefore1970, shown.c_str());
        // Day 0 of January 1970 gives a negative date; past 2262-04-11 it does not fit.
        semanticAssert(!__builtin_mul_overflow(seconds, nanosPerSecond, &nanos), msgInvalidLiteral, shown.c_str());
        if (kind == kindDate || kind == kindLdate)
            return nanos;
        ++pos;
    }
    uint64_t time = 0;
    int64_t value = 0;
    // Exact sum of the date's (possibly negative) nanoseconds and the time's.
    semanticAssert(timeOfDayRead(s, pos, time) && !__builtin_add_overflow(nanos, time, &value), msgInvalidLiteral,
                   shown.c_str());
    return value;
}

Code& genIntegerLiteral(Code& out, const std::string& text, uint32_t base, const Type& type, const SourceRange& loc,
                        bool hideText) {
    return genConstInteger(out, static_cast<int64_t>(parseIntegerLiteral(text, base, hideText)), type, loc);
}

Code& genRealLiteral(Code& out, const std::string& text, const Type& type, const SourceRange& loc, bool hideText) {
    return genConstFloat(out, parseRealLiteral(text, hideText), type, loc);
}

} // namespace KwKesto
