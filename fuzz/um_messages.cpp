// libFuzzer target: the router connection's message stream on arbitrary
// bytes cut into arbitrary chunks.
//
// Input: one flags byte, one seed byte, then the stream. The seed drives the
// chunk sizes and the read buffer sizes. The stream is parsed once whole;
// that parse is the reference:
// - a parser fed the same stream in chunks must give the same messages up
//   to the same end (a message, needMore, or bad at the same message);
// - every message holds together: a frame's body is 32 + its header's data
//   length, a control body has its kind's length;
// - a connection that was never connected (no socket) is told that its port
//   was opened, then takes the stream through OnReceive chunk by chunk;
//   after each chunk ReadFrame, with buffers too small, of the right size
//   and absent, must hand out exactly the items the reference predicts for
//   the bytes fed so far, in order and byte for byte. Once the connection
//   gives up, feeding stops, as the socket's receive thread would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "rix/lum/UmMessage.h"
#include "rix/lum/UmRouter.h"

namespace {

using namespace KwKesto;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Message {
    uint16_t kind;
    std::vector<uint8_t> body;
    size_t end; // stream offset just past the message
};

struct Parse {
    std::vector<Message> messages;
    bool bad = false;
};

// Deterministic sizes from the seed byte: single bytes, small and large cuts.
class Cutter {
public:
    explicit Cutter(uint8_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t Next(uint32_t left) {
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t r = state_ >> 8;
        uint32_t n;
        switch (r & 3) {
        case 0: n = 1; break;
        case 1: n = 1 + (r >> 2) % 8; break;
        case 2: n = 1 + (r >> 2) % 64; break;
        default: n = left; break;
        }
        return n < left ? n : left;
    }

private:
    uint32_t state_;
};

void checkMessage(CUmMessageParser& parser) {
    const uint32_t length = parser.BodyLength();
    if (parser.Kind() == UM_KIND_FRAME) {
        check(length >= LUM_HEADER_SIZE && length <= UM_MAX_FRAME_BODY);
        LumHeader header;
        std::memcpy(&header, parser.Body(), sizeof header);
        check(LumFrameSize(&header) == length);
    } else {
        check(UmControlBodyLength(parser.Kind()) != 0 && UmControlBodyLength(parser.Kind()) == length);
    }
}

// Feeds the stream in chunks of the cutter's sizes (one chunk when cutter is
// null) until the end or the first bad message.
Parse parse(const uint8_t* stream, uint32_t size, Cutter* cutter) {
    Parse result;
    CUmMessageParser parser;
    check(!parser.Broken());
    uint32_t fed = 0;
    while (fed < size && !result.bad) {
        uint32_t chunk = cutter != nullptr ? cutter->Next(size - fed) : size - fed;
        const uint8_t* bytes = stream + fed;
        uint32_t count = chunk;
        for (;;) {
            const uint32_t before = count;
            const UmParse step = parser.Next(&bytes, &count);
            check(count <= before && bytes == stream + fed + (chunk - count));
            if (step == UmParse::needMore) {
                check(count == 0);
                break;
            }
            if (step == UmParse::bad) {
                result.bad = true;
                break;
            }
            checkMessage(parser);
            const uint8_t* body = parser.Body();
            result.messages.push_back(Message{parser.Kind(), std::vector<uint8_t>(body, body + parser.BodyLength()),
                                              size_t(fed) + (chunk - count)});
        }
        fed += chunk;
    }
    return result;
}

bool sameMessages(const Parse& a, const Parse& b) {
    if (a.bad != b.bad || a.messages.size() != b.messages.size())
        return false;
    for (size_t i = 0; i < a.messages.size(); ++i)
        if (a.messages[i].kind != b.messages[i].kind || a.messages[i].body != b.messages[i].body ||
            a.messages[i].end != b.messages[i].end)
            return false;
    return true;
}

// One item the connection's reader is expected to see.
struct Expected {
    const Message* message;
    uint32_t value;
};

uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads one item through ReadFrame and checks it against the reference.
void readOne(CLumTcpClientSocket& connection, const Expected& want, Cutter& cutter) {
    std::vector<uint8_t> buffer(want.message->body.size() + 8);
    uint32_t out = 0xFFFFFFFF;
    const uint16_t kind = want.message->kind;
    if (kind != UM_KIND_FRAME) {
        check(connection.ReadFrame(buffer.data(), uint32_t(buffer.size()), &out) == 0);
        const uint32_t wanted = kind == UM_KIND_ROUTER_STATE ? (want.value == 1 ? 3 : want.value == 0 ? 2 : 0) : 0;
        check(out == wanted);
        return;
    }
    const uint32_t size = uint32_t(want.message->body.size());
    // A buffer too small first (absent, under 4 bytes, or one short), as
    // often as the seed says; the frame stays pending.
    while (cutter.Next(4) < 3) {
        const uint32_t choice = cutter.Next(3);
        const uint32_t small = choice == 1 ? cutter.Next(4) - 1 : size - 1;
        const bool absent = choice == 3;
        std::memset(buffer.data(), 0xEE, buffer.size());
        check(connection.ReadFrame(absent ? nullptr : buffer.data(), absent ? 1 << 30 : small, &out) == 0);
        check(out == 4);
        if (!absent && small >= 4)
            check(u32(buffer.data()) == size);
    }
    std::memset(buffer.data(), 0xEE, buffer.size());
    check(connection.ReadFrame(buffer.data(), uint32_t(buffer.size()), &out) == 0);
    check(out == size);
    check(std::memcmp(buffer.data(), want.message->body.data(), size) == 0);
    LumHeader header;
    std::memcpy(&header, buffer.data(), sizeof header);
    check(LumFrameSize(&header) == out);
}

void driveConnection(const uint8_t* stream, uint32_t size, const Parse& reference, uint8_t flags, uint8_t seed) {
    // The items the reader sees: frames, router state and probe answers,
    // and a local net id answer while the connection has no port.
    const uint16_t openedPort = (flags & 1) != 0 ? 0 : 0x7530;
    std::vector<Expected> items;
    uint16_t port = openedPort;
    for (const Message& m : reference.messages) {
        switch (m.kind) {
        case UM_KIND_PORT_CONNECT: port = uint16_t(m.body[6] | m.body[7] << 8); break;
        case UM_KIND_LOCAL_NETID:
            if (port == 0)
                items.push_back(Expected{&m, 0});
            break;
        case UM_KIND_FRAME: items.push_back(Expected{&m, 0}); break;
        default: items.push_back(Expected{&m, u32(m.body.data())}); break;
        }
    }

    CLumTcpClientSocket connection;
    uint8_t opened[UM_PREFIX_SIZE + sizeof(LumAddr)];
    const LumTcpHeader prefix{UM_KIND_PORT_CONNECT, sizeof(LumAddr)};
    const LumAddr address{{{127, 0, 0, 1, 1, 1}}, openedPort};
    std::memcpy(opened, &prefix, UM_PREFIX_SIZE);
    std::memcpy(opened + UM_PREFIX_SIZE, &address, sizeof address);
    connection.OnReceive(0, opened, sizeof opened);
    check(!connection.IsClosed());

    Cutter cutter(seed);
    uint32_t fed = 0;
    size_t read = 0;
    while (fed < size) {
        const uint32_t chunk = cutter.Next(size - fed);
        connection.OnReceive(0, stream + fed, chunk);
        fed += chunk;
        if (connection.IsClosed())
            break; // the reader would learn it from here on; the socket stops
        for (; read < items.size() && items[read].message->end <= fed; ++read)
            readOne(connection, items[read], cutter);
    }
    // A connection still open has handed out everything; only a bad
    // message closes it.
    if (!connection.IsClosed()) {
        check(read == items.size());
        check(!reference.bad);
        // The router closes the connection: the reader learns it once.
        connection.OnReceive(0, stream, 0);
        check(connection.IsClosed());
        uint32_t out = 0;
        check(connection.ReadFrame(nullptr, 0, &out) == 0 && out == 2);
    } else {
        check(reference.bad);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > KwKestoFuzz::fuzzInputLimit)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t seed = data[1];
    const uint8_t* stream = data + 2;
    const uint32_t length = uint32_t(size - 2);

    const Parse whole = parse(stream, length, nullptr);
    Cutter cutter(seed);
    check(sameMessages(whole, parse(stream, length, &cutter)));
    driveConnection(stream, length, whole, flags, seed);
    return 0;
}
