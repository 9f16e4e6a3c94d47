// Value operations and text forms of Lum net ids and addresses.
#include "rix/lum/LumFrame.h"

#include <cstdio>
#include <cstring>

namespace KwKesto {

// Checks received frames for length and provides the value operations on node ids and port
// addresses: compare, clear, switch between host-relative and absolute, print and parse. The
// functions keep no state and work only on the caller's records. One test decides what counts as
// relative, and making absolute, resolving and the extended text form all depend on it. Narrow and
// wide text go through the same parsing template, so both follow the same rules.
uint32_t LumFrameCheck(const uint8_t* bytes, uint64_t received) {
    if (bytes == nullptr || received < LUM_HEADER_SIZE)
        return LUM_ERR_BAD_LENGTH;
    uint32_t dataLength;
    // Copied out because the received bytes need not be aligned for a uint32_t.
    std::memcpy(&dataLength, bytes + offsetof(LumHeader, dataLength), sizeof dataLength);
    // Extra bytes fail as well as missing ones: 40 received bytes need a data length of exactly 8.
    return uint64_t(LUM_HEADER_SIZE) + dataLength == received ? 0 : LUM_ERR_BAD_LENGTH;
}

bool LumNetIdEqual(const LumNetId& a, const LumNetId& b) { return std::memcmp(a.b, b.b, sizeof a.b) == 0; }
bool LumNetIdNotEqual(const LumNetId& a, const LumNetId& b) { return !LumNetIdEqual(a, b); }
// memcmp orders unsigned bytes with b0 first: b0..b3 as a big-endian u32, then b4, b5.
bool LumNetIdLess(const LumNetId& a, const LumNetId& b) { return std::memcmp(a.b, b.b, sizeof a.b) < 0; }
bool LumNetIdGreater(const LumNetId& a, const LumNetId& b) { return std::memcmp(a.b, b.b, sizeof a.b) > 0; }
void LumNetIdClear(LumNetId& id) { std::memset(id.b, 0, sizeof id.b); }
// Both bytes must be nonzero, so an all-zero id is neither complete nor relative, and
// LumNetIdMakeAbsolute leaves it alone.
bool LumNetIdIsComplete(const LumNetId& id) { return id.b[4] != 0 && id.b[5] != 0; }

bool LumNetIdIsRelative(const LumNetId& id) {
    return id.b[0] == 0 && id.b[1] == 0 && id.b[2] == 0 && id.b[3] == 0 && LumNetIdIsComplete(id);
}

void LumNetIdClearHost(LumNetId& id) { std::memset(id.b, 0, 4); }

// A different host answers false and leaves the id unchanged. Only a complete id can be turned
// back by LumNetIdMakeAbsolute.
bool LumNetIdMakeRelative(LumNetId& id, const uint8_t host[4]) {
    if (std::memcmp(id.b, host, 4) != 0)
        return false;
    LumNetIdClearHost(id);
    return true;
}

void LumNetIdMakeAbsolute(LumNetId& id, const uint8_t host[4]) {
    if (LumNetIdIsRelative(id))
        std::memcpy(id.b, host, 4);
}

LumNetId LumNetIdResolve(const LumNetId& id, const uint8_t host[4]) {
    LumNetId resolved = id;
    LumNetIdMakeAbsolute(resolved, host);
    return resolved;
}

bool LumNetIdIsLocal(const LumNetId& id) { return id.b[0] == 127 && id.b[1] == 254; }
int32_t LumNetIdGetLocalIndex(const LumNetId& id) { return LumNetIdIsLocal(id) ? id.b[3] & 3 : -1; }

// Only the low two bits of b3 change: with b3 = 6, index 3 gives 7. Larger indexes are masked, so
// 5 is stored as 1; -1 is refused because LumNetIdGetLocalIndex uses it for "not local".
bool LumNetIdSetLocalIndex(LumNetId& id, int32_t index) {
    if (!LumNetIdIsLocal(id) || index == -1)
        return false;
    id.b[3] = uint8_t((id.b[3] & 0xFC) | (index & 3));
    return true;
}

LumNetId LumNetIdBase(const LumNetId& id) {
    LumNetId base = id;
    if (LumNetIdIsLocal(base))
        base.b[3] &= 0xFC;
    return base;
}

uint32_t LumNetIdHash(const LumNetId& id, uint32_t n) { return n == 0 ? 0 : id.b[2] % n; }

int LumNetIdToString(const LumNetId& id, char* buffer, size_t size) {
    return std::snprintf(buffer, size, "%d.%d.%d.%d.%d.%d", id.b[0], id.b[1], id.b[2], id.b[3], id.b[4], id.b[5]);
}

int LumNetIdToStringEx(const LumNetId& id, char* buffer, size_t size, const uint8_t host[4]) {
    if (!LumNetIdIsRelative(id))
        return LumNetIdToString(id, buffer, size);
    return std::snprintf(buffer, size, "[%d.%d.%d.%d].%d.%d", host[0], host[1], host[2], host[3], id.b[4], id.b[5]);
}

namespace {

// Reads text against a pattern the way scanf reads "%d" and literal
// characters: '%' stands for one number (white space skipped, optional sign,
// at least one digit), any other character must match itself. Numbers wrap
// modulo 2^32; only their low 8 bits are kept. Answers the count converted.
template <typename Char>
int scanNumbers(const Char* text, const char* pattern, uint8_t* out) {
    int converted = 0;
    for (const char* p = pattern; *p != 0; ++p) {
        if (*p != '%') {
            // The pattern character is never NUL here, so the end of the text counts as a mismatch
            // and is not read past.
            if (*text != Char(*p))
                return converted;
            ++text;
            continue;
        }
        while (*text == Char(' ') || (*text >= Char('\t') && *text <= Char('\r')))
            ++text;
        bool negative = false;
        if (*text == Char('+') || *text == Char('-'))
            negative = *text++ == Char('-');
        if (*text < Char('0') || *text > Char('9'))
            return converted;
        uint32_t value = 0;
        for (; *text >= Char('0') && *text <= Char('9'); ++text)
            value = value * 10u + uint32_t(*text - Char('0'));
        // The caller provides one byte per '%'. 300 is kept as 44 and -1 as 255.
        out[converted++] = uint8_t(negative ? 0u - value : value);
    }
    return converted;
}

template <typename Char>
void netIdFromText(LumNetId& id, const Char* text) {
    // Cleared first, so null, empty or unmatched text leaves all zero.
    LumNetIdClear(id);
    if (text == nullptr || *text == 0)
        return;
    uint8_t numbers[6];
    // Numbers go to a local array first, so a partial match never reaches the id. Text after the
    // sixth number is ignored.
    if (scanNumbers(text, "%.%.%.%.%.%", numbers) == 6) {
        std::memcpy(id.b, numbers, 6);
    } else if (scanNumbers(text, "[%.%.%.%].%.%", numbers) == 6) {
        id.b[4] = numbers[4];
        id.b[5] = numbers[5];
    }
}

} // namespace

void LumNetIdFromString(LumNetId& id, const char* text) { netIdFromText(id, text); }
void LumNetIdFromStringW(LumNetId& id, const wchar_t* text) { netIdFromText(id, text); }

void LumAddrClear(LumAddr& addr) { std::memset(&addr, 0, sizeof addr); }

void LumAddrSet(LumAddr& addr, const LumNetId& id, uint16_t port) {
    addr.netId = id;
    addr.port = port;
}

void LumAddrFromString(LumAddr& addr, const char* text, uint16_t port) {
    LumNetIdFromString(addr.netId, text);
    addr.port = port;
}

// The record is 6 + 2 bytes without padding, so comparing bytes compares exactly the id and the
// port.
bool LumAddrEqual(const LumAddr& a, const LumAddr& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool LumAddrNotEqual(const LumAddr& a, const LumAddr& b) { return !LumAddrEqual(a, b); }

namespace {
// The port lands in the top 16 bits, so it decides the order before the id does, and then b5
// counts before b0, unlike in LumNetIdLess. The sign bit is the port's highest bit: port 32768
// sorts before port 1.
int64_t addrValue(const LumAddr& addr) {
    int64_t value;
    std::memcpy(&value, &addr, sizeof value);
    return value;
}
} // namespace

bool LumAddrLess(const LumAddr& a, const LumAddr& b) { return addrValue(a) < addrValue(b); }
bool LumAddrGreater(const LumAddr& a, const LumAddr& b) { return addrValue(a) > addrValue(b); }

} // namespace KwKesto
