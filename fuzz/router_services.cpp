// libFuzzer target: the router's side of what peers send, on arbitrary bytes.
// - the input as a logger payload (u32 record size, record): the line must
//   be printable ASCII only;
// - the input as a registry ReadWrite payload, against pairs and a registry
//   file: the answer is u32 result, u32 length and that many bytes, and a
//   value answered fits the read length and ends in its NUL;
// - the input as received stream: the messages split off the front one by
//   one must be the same whether the bytes come at once or byte by byte,
//   every frame's header accounts for its body, and each frame's data is
//   handed to both services as the router would serve it;
// - the messages split off queued for sending, prefix and body as two
//   pieces, and taken out in pieces whose sizes come from the input: the
//   bytes come out as they went in, and the queue's cost is what it
//   predicted, stays within twice what it holds plus a chunk, and is nothing
//   once it is empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "lumrouter/ByteQueue.h"
#include "lumrouter/LumRouter.h"
#include "lumrouter/RouterLog.h"
#include "lumrouter/RouterRegistry.h"
#include "rix/RixCommands.h"

namespace {

using namespace KwKesto;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Every value type and a nested key, one key outside the allowed subtree.
const char* REGISTRY_XML = R"(<?xml version="1.0"?>
<KwRegistry><Key Name="hklm"><Key Name="Software"><Key Name="Velmont">
<Key Name="Corvex3">
<Value Name="CurrentVersion" Type="SZ">3.1</Value><Value Name="Hex" Type="DW">0x1A</Value>
<Value Name="Big" Type="QW">18446744073709551615</Value><Value Name="Blob" Type="BIN">0A0B</Value>
<Value Name="Many" Type="MSZ">a</Value><Value Name="Bad" Type="DW">zz</Value>
<Key Name="Nc"><Value Name="Empty" Type="SZ"></Value><Key Name="Deep"><Value Name="D" Type="SZ">d</Value></Key></Key>
</Key>
<Key Name="Other"><Value Name="X" Type="SZ">secret</Value></Key>
</Key></Key></Key></KwRegistry>
)";

// The registry the router would serve with "--reg" pairs and "--registry-xml".
const CRouterRegistry& registry() {
    static const CRouterRegistry* instance = [] {
        auto* r = new CRouterRegistry("SOFTWARE\\Velmont\\Corvex3");
        r->AddPair("SOFTWARE\\Velmont\\Corvex3\\Nc\\KwMcZel|file=abc.zel");
        r->AddPair("SOFTWARE\\Velmont\\Corvex3|Long=" + std::string(300, 'v'));
        char path[] = "/tmp/fuzz_router_services_XXXXXX";
        const int fd = mkstemp(path);
        check(fd >= 0);
        const std::string xml(REGISTRY_XML);
        check(write(fd, xml.data(), xml.size()) == ssize_t(xml.size()));
        close(fd);
        std::string error;
        const bool loaded = r->LoadXml(path, error);
        unlink(path);
        check(loaded);
        return r;
    }();
    return *instance;
}

void logLine(const uint8_t* payload, uint32_t length) {
    const std::string line = RouterLogLine(payload, length);
    for (unsigned char c : line)
        check(c >= 0x20 && c < 0x7F);
}

void registryRead(const uint8_t* payload, uint32_t length) {
    const std::vector<uint8_t> answer = registry().ReadWrite(payload, length);
    check(answer.size() >= 8);
    const uint32_t count = RixGet32(answer.data() + 4);
    check(answer.size() == 8 + uint64_t(count));
    check(RixPayloadCheck(RixCmdReadWrite, true, answer.data(), uint32_t(answer.size())) == RIXERR_NOERROR);
    if (RixGet32(answer.data()) == RIXERR_NOERROR) {
        check(count >= 1 && answer.back() == 0);
        check(length >= 16 && count <= RixGet32(payload + 8));
    } else {
        check(count == 0);
    }
}

struct Split {
    std::vector<std::pair<size_t, size_t>> messages; // offset and size of each, prefix included
    bool bad = false;
};

// Splits the received bytes as the router's receive loop does, with the
// bytes arriving step bytes at a time.
Split split(const uint8_t* data, size_t size, size_t step) {
    Split result;
    size_t at = 0;
    size_t received = 0;
    while (received < size && !result.bad) {
        received += std::min(step, size - received);
        for (;;) {
            uint16_t kind = 0;
            uint32_t length = 0;
            const RouterSplit s = RouterNextMessage(data + at, received - at, kind, length);
            if (s == RouterSplit::needMore)
                break;
            if (s == RouterSplit::bad) {
                result.bad = true;
                break;
            }
            check(ROUTER_PREFIX_SIZE + size_t(length) <= received - at);
            check(RixGet16(data + at) == kind && RixGet32(data + at + 2) == length);
            result.messages.emplace_back(at, ROUTER_PREFIX_SIZE + size_t(length));
            at += ROUTER_PREFIX_SIZE + length;
        }
    }
    return result;
}

// Takes up to count bytes from the front of the queue, in one piece.
void take(CByteQueue& queue, size_t count, std::vector<uint8_t>& out) {
    const auto [bytes, available] = queue.Front();
    const size_t n = std::min(count, available);
    out.insert(out.end(), bytes, bytes + n);
    queue.Consume(n);
}

void checkCost(const CByteQueue& queue) {
    check(queue.Empty() == (queue.Size() == 0) && (queue.Cost() == 0) == queue.Empty());
    check(queue.Cost() <= 2 * queue.Size() + 2 * (64 * 1024 + 64));
}

void queueRoundTrip(const uint8_t* data, const Split& split) {
    CByteQueue queue;
    std::vector<uint8_t> in, out;
    size_t step = 0;
    for (const auto& [at, count] : split.messages) {
        const size_t predicted = queue.CostAfter(count);
        queue.Append(data + at, ROUTER_PREFIX_SIZE, data + at + ROUTER_PREFIX_SIZE, count - ROUTER_PREFIX_SIZE);
        check(queue.Cost() == predicted);
        in.insert(in.end(), data + at, data + at + count);
        checkCost(queue);
        // Some of it sent, as much as the message's own first byte says.
        take(queue, data[at + (step++ % count)] * size_t(61), out);
        checkCost(queue);
    }
    while (!queue.Empty())
        take(queue, size_t(-1), out);
    checkCost(queue);
    check(in == out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > KwKestoFuzz::fuzzInputLimit)
        return 0;
    // Copies of exactly the input's size, so that a read past it shows.
    std::vector<uint8_t> bytes(data, data + size);
    const uint32_t length = uint32_t(size);
    logLine(bytes.data(), length);
    registryRead(bytes.data(), length);

    const Split whole = split(bytes.data(), size, size == 0 ? 1 : size);
    const Split single = split(bytes.data(), size, 1);
    // Byte by byte a bad frame header shows as soon as the header is whole;
    // with all bytes at once, too: both stop at the same message.
    check(whole.bad == single.bad && whole.messages == single.messages);
    queueRoundTrip(bytes.data(), whole);
    for (const auto& [at, count] : whole.messages) {
        const uint16_t kind = RixGet16(bytes.data() + at);
        if (kind != ROUTER_KIND_FRAME)
            continue;
        const uint8_t* frame = bytes.data() + at + ROUTER_PREFIX_SIZE;
        const uint32_t dataLength = RixGet32(frame + 20);
        check(count == ROUTER_PREFIX_SIZE + LUM_HEADER_SIZE + size_t(dataLength));
        std::vector<uint8_t> payload(frame + LUM_HEADER_SIZE, frame + LUM_HEADER_SIZE + dataLength);
        logLine(payload.data(), dataLength);
        registryRead(payload.data(), dataLength);
    }
    return 0;
}
