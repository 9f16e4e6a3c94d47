/*
 * Turns binary records into one-line "name=value" text and copies the axis values out of them. A
 * constant table says which fields a record type and subtype have, where they lie and how they
 * print; recordText walks it, so a further field usually needs just a row. A row whose bytes don't
 * fit in the record is skipped, and the closing hex dump still shows what was left out. No state
 * is kept between calls.
 */
#include "nckernel/KernelRecords.h"

#include <charconv>
#include <cstdio>

namespace KwKesto::NcKernel {

namespace {

// How a field is read and printed. The kind also fixes its byte width, so a new kind needs a case
// in both fieldWidth and fieldText.
enum class Kind : uint8_t {
    u32,
    u64,
    f64,
    hex16,  // "0x" and four hex digits
    slots,  // eight u32 M numbers, listed up to the first 0xFFFFFFFF ("-" for none)
    text80, // up to 80 characters, to the first NUL, escaped and quoted
};

// Compared as a whole, not bit by bit, so such a row prints even when the subtype is too large for
// a mask.
constexpr uint64_t ANY = ~uint64_t{0};
// The subtype must be below 64, as a wider shift is undefined; recordText checks that before it
// calls this.
constexpr uint64_t bit(unsigned subtype) { return uint64_t{1} << subtype; }

// Geometry subtypes.
constexpr uint64_t LINE = bit(1), CIRCLE = bit(2), HELIX = bit(3), AUX = bit(4), QUINTIC = bit(6), CUBIC = bit(10);
constexpr uint64_t GEO_ALL = LINE | CIRCLE | HELIX | AUX | QUINTIC | CUBIC;
constexpr uint64_t ARC = CIRCLE | HELIX;
constexpr uint64_t BEZIER = QUINTIC | CUBIC;
constexpr uint64_t MESSAGE = bit(26); // the message function

// One printable field of a record type. The same bytes may appear in several rows under different
// names, kept apart by their subtype masks: offset 64 is cx for arcs and cp2x for Bezier curves.
struct Field {
    uint32_t type;
    uint64_t subtypes; // of the u32 (geometry) or u64 (function) at byte 24
    const char* name;
    uint16_t offset;
    Kind kind;
};

// Print order within a record is the order of its rows.
constexpr Field FIELDS[] = {
    {2, ANY, "sub", 24, Kind::u32},
    {2, ARC, "plane", 28, Kind::u32},
    {2, GEO_ALL, "x", 32, Kind::f64},
    {2, GEO_ALL, "y", 40, Kind::f64},
    {2, GEO_ALL, "z", 48, Kind::f64},
    {2, GEO_ALL, "speed", 56, Kind::f64},
    {2, ARC, "cx", 64, Kind::f64},
    {2, ARC, "cy", 72, Kind::f64},
    {2, ARC, "cz", 80, Kind::f64},
    {2, ARC, "tx", 88, Kind::f64},
    {2, ARC, "ty", 96, Kind::f64},
    {2, ARC, "tz", 104, Kind::f64},
    {2, HELIX, "zperrad", 112, Kind::f64},
    {2, BEZIER, "cp1x", 88, Kind::f64}, // the first control point comes second
    {2, BEZIER, "cp1y", 96, Kind::f64},
    {2, BEZIER, "cp1z", 104, Kind::f64},
    {2, BEZIER, "cp2x", 64, Kind::f64},
    {2, BEZIER, "cp2y", 72, Kind::f64},
    {2, BEZIER, "cp2z", 80, Kind::f64},
    {2, QUINTIC, "cp3x", 160, Kind::f64},
    {2, QUINTIC, "cp3y", 168, Kind::f64},
    {2, QUINTIC, "cp3z", 176, Kind::f64},
    {2, QUINTIC, "cp4x", 184, Kind::f64},
    {2, QUINTIC, "cp4y", 192, Kind::f64},
    {2, QUINTIC, "cp4z", 200, Kind::f64},
    {2, GEO_ALL, "q1", 120, Kind::f64},
    {2, GEO_ALL, "q2", 128, Kind::f64},
    {2, GEO_ALL, "q3", 136, Kind::f64},
    {2, GEO_ALL, "q4", 144, Kind::f64},
    {2, GEO_ALL, "q5", 152, Kind::f64},
    {4, ANY, "func", 24, Kind::u64},
    {4, MESSAGE, "msgcode", 32, Kind::u32},
    {4, MESSAGE, "text", 36, Kind::text80},
    {5, ANY, "kind", 24, Kind::u32},
    {5, ANY, "m", 28, Kind::slots},
    {6, ANY, "time", 24, Kind::f64},
    {7, ANY, "sub", 24, Kind::u32},
    {7, ANY, "g", 28, Kind::u32},
    {7, ANY, "s", 32, Kind::f64},
    {8, ANY, "feed", 24, Kind::u32},
    {8, ANY, "linear", 28, Kind::u32},
    {8, ANY, "cw", 32, Kind::u32},
    {8, ANY, "exact", 36, Kind::u32},
    {8, ANY, "corner", 40, Kind::u32},
    {8, ANY, "radius", 44, Kind::u32},
    {10, ANY, "cmd", 24 + 16, Kind::hex16},   // the frame's header ...
    {10, ANY, "len", 24 + 20, Kind::u32},
    {10, ANY, "event", 24 + 32, Kind::u32},   // ... and its data
    {10, ANY, "channel", 24 + 40, Kind::u32},
    {13, ANY, "h", 24, Kind::u32},
    {14, ANY, "tool", 24, Kind::u32},
    {16, ANY, "mode", 24, Kind::u32},
    {26, ANY, "x", 24, Kind::f64},
    {26, ANY, "y", 32, Kind::f64},
    {26, ANY, "z", 40, Kind::f64},
    {26, ANY, "q1", 48, Kind::f64},
    {26, ANY, "q2", 56, Kind::f64},
    {26, ANY, "q3", 64, Kind::f64},
    {26, ANY, "q4", 72, Kind::f64},
    {26, ANY, "q5", 80, Kind::f64},
};

size_t fieldWidth(Kind kind) {
    switch (kind) {
    case Kind::u32:
        return 4;
    case Kind::hex16:
        return 2;
    case Kind::u64:
    case Kind::f64:
        return 8;
    case Kind::slots:
        return 32;
    case Kind::text80:
        return 80;
    }
    return 0;
}

std::string fieldText(const uint8_t* at, Kind kind) {
    char buffer[32];
    switch (kind) {
    case Kind::u32:
        return std::to_string(get32(at));
    case Kind::u64:
        return std::to_string(get64(at));
    case Kind::f64:
        return numberText(getF64(at));
    case Kind::hex16:
        std::snprintf(buffer, sizeof buffer, "0x%04x", get16(at));
        return buffer;
    case Kind::slots: {
        std::string list;
        // The index is tested before the read, so eight used slots end the list without touching a
        // ninth. Slots 3, 8, 0xFFFFFFFF give "3,8".
        for (int i = 0; i < 8 && get32(at + 4 * i) != 0xFFFFFFFFu; ++i) {
            if (!list.empty())
                list += ',';
            list += std::to_string(get32(at + 4 * i));
        }
        return list.empty() ? "-" : list;
    }
    case Kind::text80: {
        size_t length = 0;
        // A text that fills all 80 bytes has no NUL, so the length bound has to come first.
        while (length < 80 && at[length] != 0)
            ++length;
        std::string text = "\"";
        text += textEscape(reinterpret_cast<const char*>(at), length, true);
        text += '"';
        return text;
    }
    }
    return "";
}

// " name=value" (without the blank at the start of the text).
void fieldAppend(std::string& out, const char* name, const std::string& value) {
    if (!out.empty())
        out += ' ';
    out += name;
    out += '=';
    out += value;
}

} // namespace

size_t recordSize(uint32_t tag) {
    return tag == TAG_RECORD ? RECORD_SIZE : tag == TAG_RECORD_LONG ? RECORD_SIZE_LONG : 0;
}

std::string recordText(const uint8_t* record, size_t size) {
    std::string out;
    // The common header takes 24 bytes; anything shorter is shown as hex alone.
    if (size < 24) {
        fieldAppend(out, "raw", hexOf(record, size));
        return out;
    }
    const uint32_t type = get32(record);
    fieldAppend(out, "serial", std::to_string(get32(record + 4)));
    fieldAppend(out, "src", std::to_string(get32(record + 8)));
    fieldAppend(out, "n", std::to_string(get32(record + 12)));
    fieldAppend(out, "snr", std::to_string(get32(record + 16)));
    // 64 means no usable subtype: the record is too short or the word is out of mask range. Rows
    // limited to certain subtypes are then skipped.
    unsigned subtype = 64;
    if (size >= 32) {
        // Type 4 has a 64-bit word here, hence the 32-byte minimum above. Reading just its low
        // half would take 0x10000001A for 26 and print message fields that aren't there.
        const uint64_t word = type == 4 ? get64(record + 24) : get32(record + 24);
        subtype = word < 64 ? static_cast<unsigned>(word) : 64;
    }
    for (const Field& field : FIELDS) {
        if (field.type != type || field.offset + fieldWidth(field.kind) > size)
            continue;
        // Example: type 2 with subtype 3 tests bit 8. ARC is 4 + 8 = 12, so cx prints; BEZIER is
        // 64 + 1024 = 1088, so cp1x doesn't.
        if (field.subtypes != ANY && (subtype >= 64 || (field.subtypes & bit(subtype)) == 0))
            continue;
        fieldAppend(out, field.name, fieldText(record + field.offset, field.kind));
    }
    fieldAppend(out, "raw", hexOf(record, size));
    return out;
}

// Uses the type 2 layout: bytes 32 to 55 fill values 0 to 2, bytes 120 to 159 fill values 3 to 7.
// Neither type nor length is checked here, so the caller must pass a record of that layout with at
// least 160 bytes.
void recordAxes(const uint8_t* record, Axes& axes) {
    for (int i = 0; i < 3; ++i)
        axes.values[i] = getF64(record + 32 + 8 * i);
    for (int i = 0; i < 5; ++i)
        axes.values[3 + i] = getF64(record + 120 + 8 * i);
}

std::string textEscape(const char* text, size_t length, bool quoted) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that a byte such as 0xE9 prints as \xe9 and isn't sign-extended to a
        // negative number.
        const auto c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, which keeps a literal "\x41" in the text distinct from an
        // escape. Line breaks become \x0a, so the result stays on one line.
        if (c < 0x20 || c >= 0x7F || c == '\\' || (quoted && c == '"')) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string numberText(double value) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.1 gives "0.1". It adds no NUL, so the end comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace KwKesto::NcKernel
