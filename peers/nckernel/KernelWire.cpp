/*
 * Turns numbers, frame headers, payloads and router messages into bytes and back, built up from
 * the small get and put functions, which work byte by byte and so need no alignment. Going out, a
 * payload gets a header from frameMake and a prefix from messageMake; coming in, MessageReader
 * cuts the stream into bodies, and requestParse and responseParse check lengths before they read.
 * The get, put and header functions take no length, so their caller must have the bytes there.
 * Only MessageReader keeps state between calls.
 */
#include "nckernel/KernelWire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KwKesto::NcKernel {

uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t get32(const uint8_t* at) {
    // The casts come before the shifts because a byte promotes to int, and 0x80 or more shifted by
    // 24 would not fit one.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

uint64_t get64(const uint8_t* at) { return get32(at) | (static_cast<uint64_t>(get32(at + 4)) << 32); }

double getF64(const uint8_t* at) {
    const uint64_t bits = get64(at);
    double value = 0;
    // Copying the bits avoids reading a double through a pointer of another type, which the
    // language does not allow.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putF64(uint8_t* at, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put32(at, static_cast<uint32_t>(bits));
    put32(at + 4, static_cast<uint32_t>(bits >> 32));
}

void append32(Bytes& out, uint32_t value) {
    uint8_t bytes[4];
    put32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

std::string hexOf(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        // The high half goes first: 0xa7 gives "a7".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

std::string hexNumber(uint32_t value) {
    // "0x", at most eight digits and the ending zero take 11 characters, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string hexBounded(const uint8_t* bytes, size_t count, size_t limit) {
    // The limit counts bytes, not characters: a cut at 4096 gives 8192 digits and the dots.
    return count <= limit ? hexOf(bytes, count) : hexOf(bytes, limit) + "...";
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void addressRead(const uint8_t* at, Address& out) {
    std::memcpy(out.netId, at, 6);
    out.port = get16(at + 6);
}

void addressWrite(const Address& address, uint8_t* at) {
    std::memcpy(at, address.netId, 6);
    put16(at + 6, address.port);
}

} // namespace

bool hexParse(const std::string& text, Bytes& out) {
    // Empty text succeeds with no bytes. After a bad digit, out still holds the pairs before it,
    // so the return value decides whether it may be used.
    out.clear();
    // An even size also keeps text[i + 1] inside the text in the loop.
    if (text.size() % 2 != 0)
        return false;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

Header headerRead(const uint8_t* bytes) {
    Header header;
    addressRead(bytes, header.target);
    addressRead(bytes + 8, header.source);
    header.command = get16(bytes + 16);
    header.flags = get16(bytes + 18);
    header.dataLength = get32(bytes + 20);
    header.error = get32(bytes + 24);
    header.invokeId = get32(bytes + 28);
    return header;
}

void headerWrite(const Header& header, uint8_t* out) {
    addressWrite(header.target, out);
    addressWrite(header.source, out + 8);
    put16(out + 16, header.command);
    put16(out + 18, header.flags);
    put32(out + 20, header.dataLength);
    put32(out + 24, header.error);
    put32(out + 28, header.invokeId);
}

Bytes frameMake(Header header, const uint8_t* data, size_t length) {
    // The header is a copy, so the caller's own length field stays as it was.
    header.dataLength = static_cast<uint32_t>(length);
    Bytes frame(HEADER_SIZE + length);
    headerWrite(header, frame.data());
    // With no data the pointer may be null, which memcpy must not get even for zero bytes.
    if (length != 0)
        std::memcpy(frame.data() + HEADER_SIZE, data, length);
    return frame;
}

bool requestParse(uint16_t command, const uint8_t* payload, uint32_t length, Request& out) {
    out = Request{};
    if (command == CMD_READ) {
        if (length < 12)
            return false;
        out.group = get32(payload);
        out.offset = get32(payload + 4);
        out.readLength = get32(payload + 8);
        return true;
    }
    // Bytes before the data: 12 for group, offset and count, 16 with the read length between. 0
    // marks a command that has no such payload and is refused.
    const uint32_t head = command == CMD_WRITE ? 12 : command == CMD_READ_WRITE ? 16 : 0;
    if (head == 0 || length < head)
        return false;
    out.group = get32(payload);
    out.offset = get32(payload + 4);
    if (command == CMD_READ_WRITE)
        out.readLength = get32(payload + 8);
    // The count is the last field of the head: at 8 for a write, at 12 for a read-write.
    out.writeLength = get32(payload + head - 4);
    // Subtracting cannot wrap, as length is at least head here, while adding head to a huge count
    // could. A write of 20 bytes may announce up to 8; bytes left over are accepted.
    if (out.writeLength > length - head)
        return false;
    // Points into the payload without copying, so the request is usable only as long as that
    // buffer is.
    out.data = payload + head;
    return true;
}

bool responseParse(uint16_t command, const uint8_t* payload, uint32_t length, uint32_t& result, Bytes& data) {
    data.clear();
    if (length < 4)
        return false;
    result = get32(payload);
    if (command == CMD_WRITE || command == CMD_WRITE_CONTROL)
        return true;
    // Fixed answers: read only when they succeeded.
    const uint32_t fixed = command == CMD_DEVICE_INFO ? 24 : command == CMD_STATE ? 8 : 0;
    // The fixed size includes the result, leaving 20 or 4 bytes of data. A failed answer may end
    // after its result and still parses, with data empty.
    if (fixed != 0) {
        if (result != 0)
            return true;
        if (length < fixed)
            return false;
        data.assign(payload + 4, payload + fixed);
        return true;
    }
    // Here the count must be present even when the result is an error.
    if (length < 8)
        return false;
    const uint32_t n = get32(payload + 4);
    if (n > length - 8)
        return false;
    data.assign(payload + 8, payload + 8 + n);
    return true;
}

Bytes readRequest(uint32_t group, uint32_t offset, uint32_t length) {
    Bytes out;
    append32(out, group);
    append32(out, offset);
    append32(out, length);
    return out;
}

Bytes writeRequest(uint32_t group, uint32_t offset, const Bytes& data) {
    Bytes out;
    append32(out, group);
    append32(out, offset);
    append32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes writeControlRequest(uint16_t rixState, uint16_t deviceState, const Bytes& data) {
    // Sized for the two 16-bit states, so that the appended count lands behind them at offset 4.
    Bytes out(4);
    put16(out.data(), rixState);
    put16(out.data() + 2, deviceState);
    append32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes readWriteRequest(uint32_t group, uint32_t offset, uint32_t readLength, const Bytes& data) {
    Bytes out;
    append32(out, group);
    append32(out, offset);
    append32(out, readLength);
    append32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes messageMake(uint16_t kind, const uint8_t* body, size_t length) {
    Bytes out(PREFIX_SIZE + length);
    put16(out.data(), kind);
    put32(out.data() + 2, static_cast<uint32_t>(length));
    if (length != 0)
        std::memcpy(out.data() + PREFIX_SIZE, body, length);
    return out;
}

void MessageReader::feed(const uint8_t* bytes, size_t count) {
    // Bytes owed to a passed-over body never enter the buffer: with 10 still to skip, a feed of 4
    // stores nothing and leaves 6.
    const size_t passed = std::min(skipLeft_, count);
    skipLeft_ -= passed;
    // Waiting until half the buffer is read means an erase moves no more bytes than it drops, so
    // many small messages do not each shift the rest.
    if (start_ != 0 && start_ >= buffer_.size() / 2) { // drop what was read before growing
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes + passed, bytes + count);
}

bool MessageReader::next(Message& out) {
    const size_t available = buffer_.size() - start_;
    // One feed can complete several messages, so call this until it returns false.
    if (skipLeft_ != 0 || available < PREFIX_SIZE)
        return false;
    const uint8_t* prefix = buffer_.data() + start_;
    out.kind = get16(prefix);
    out.length = get32(prefix + 2);
    out.body.clear();
    out.skipped = out.length > maxBody_;
    if (out.skipped) {
        // Only part of the body may have arrived. With a bound of 500, a length of 1000 and 306
        // bytes available, 300 are passed over now and 700 are left for feed.
        const size_t here = std::min<size_t>(available - PREFIX_SIZE, out.length);
        skipLeft_ = out.length - here;
        start_ += PREFIX_SIZE + here;
        return true;
    }
    // start_ has not moved, so the same prefix is read again after the next feed. Kind and length
    // in out are already overwritten by then.
    if (available - PREFIX_SIZE < out.length)
        return false;
    out.body.assign(prefix + PREFIX_SIZE, prefix + PREFIX_SIZE + out.length);
    start_ += PREFIX_SIZE + out.length;
    return true;
}

} // namespace KwKesto::NcKernel
