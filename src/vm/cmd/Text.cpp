// The formats of the value texts. Dates and times split their nanoseconds
// into whole seconds and the rest, truncating toward zero, so values before
// 1970 or negative times of day show negative fields.
#include "vm/cmd/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Calendar.h"

namespace KwKesto {

namespace {

constexpr int64_t nanosecondsPerSecond = 1000000000;

// Returns the length the whole text would have, which exceeds what out holds if vsnprintf had to
// cut it; printText and pushText therefore limit n again. A failed conversion counts as length 0.
// out must have room for textBufferSize bytes.
[[gnu::format(printf, 2, 3)]] size_t formatText(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out, textBufferSize, format, args);
    va_end(args);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

struct SplitSeconds {
    int64_t seconds;
    long long nanoseconds;
};

// Both parts carry the sign of v: -1500000000 gives -1 second and -500000000 nanoseconds.
SplitSeconds splitSeconds(int64_t v) {
    const int64_t s = v / nanosecondsPerSecond;
    return {s, static_cast<long long>(v - s * nanosecondsPerSecond)};
}

} // namespace

namespace text {

size_t signedText(int64_t v, char* out) { return formatText(out, "%lld", static_cast<long long>(v)); }

size_t unsignedText(uint64_t v, char* out) { return formatText(out, "%llu", static_cast<unsigned long long>(v)); }

size_t hexText(uint64_t v, char* out) { return formatText(out, "%llx", static_cast<unsigned long long>(v)); }

size_t fixedText(double v, char* out) { return formatText(out, "%f", v); }

size_t Duration::format(Stackmachine& m, char* out) {
    const int64_t v = m.pop<st::S64>();
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
    // signed counterpart. The sign is printed on its own because whole seconds of 0 could not show
    // it.
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return formatText(out, "%c%llu.%09llu", v < 0 ? '-' : '+',
                      static_cast<unsigned long long>(magnitude / nanosecondsPerSecond),
                      static_cast<unsigned long long>(magnitude % nanosecondsPerSecond));
}

size_t TimeOfDay::format(Stackmachine& m, char* out) {
    const SplitSeconds t = splitSeconds(m.pop<st::S64>());
    const int32_t s = static_cast<int32_t>(t.seconds);
    return formatText(out, "%02d:%02d:%02d.%09lld", s / 3600, (s / 60) % 60, s % 60, t.nanoseconds);
}

size_t Date::format(Stackmachine& m, char* out) {
    const SplitSeconds t = splitSeconds(m.pop<st::S64>());
    const UtcFields f = unpackUtcTime(t.seconds);
    return formatText(out, "%04d-%02d-%02d (+%lld)", f.year, f.month, f.day, t.nanoseconds);
}

size_t DateTime::format(Stackmachine& m, char* out) {
    const SplitSeconds t = splitSeconds(m.pop<st::S64>());
    const UtcFields f = unpackUtcTime(t.seconds);
    return formatText(out, "%04d-%02d-%02d-%02d:%02d:%02d.%09lld", f.year, f.month, f.day, f.hour, f.minute, f.second,
                      t.nanoseconds);
}

size_t Character::format(Stackmachine& m, char* out) {
    // Keeps the low byte only; the length is 1 even for a zero character.
    out[0] = static_cast<char>(m.pop<st::U16>());
    out[1] = 0;
    return 1;
}

size_t Chars::format(Stackmachine& m, char* out) {
    const int64_t n = stringLength(m.pop<st::Addr>(), stringCapacity);
    // The length word lay on top of the characters. With n = 3 this moves the stack pointer by
    // -252, past the unused words, so the third character is popped first and the loop fills out
    // backwards.
    m.spAdd(n - stringCapacity);
    for (int64_t i = n - 1; i >= 0; --i)
        out[i] = static_cast<char>(m.pop<st::U16>());
    out[n] = 0;
    // A zero character inside the value ends the text early, so the result can be less than n.
    return strlen(out);
}

} // namespace text

void printText(const char* text, size_t n) { fwrite(text, 1, n < textBufferSize ? n : textBufferSize - 1, stdout); }

void pushText(Stackmachine& m, const char* text, size_t n) {
    const size_t length = n < size_t(stringCapacity) ? n : size_t(stringCapacity);
    m.stackCheck(stringWords);
    // Pushes all 255 words whatever the length, so the value's size is fixed. Going through
    // unsigned char keeps byte 0xE4 as 0x00E4 where a signed char would widen to 0xFFE4.
    for (size_t i = 0; i < size_t(stringCapacity); ++i)
        m.push<st::U16>(i < length ? static_cast<unsigned char>(text[i]) : 0);
    // Goes last because Chars::format pops the length first.
    m.push<st::Addr>(static_cast<int64_t>(length));
}

} // namespace KwKesto
