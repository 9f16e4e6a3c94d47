// Device notifications: one client check of n cyclic 4-byte notifications
// that sample every time and flush every 16th check, the streams sent to a
// port that drops them. Items are samples.
#include "rix/watch/RixWatchClients.h"
#include "rix/watch/RixWatchServer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace KwKesto;

namespace {

class DroppingServer : public CRixWatchServerR3 {
public:
    // Only this send counts towards streams; the other two overrides discard their frame
    // uncounted.
    uint32_t RixSendRequest(const LumAddr*, uint32_t, uint16_t, uint32_t, const uint8_t*) override {
        ++streams;
        return 0;
    }
    uint32_t RixSendRequestEx(const LumAddr*, const LumAddr*, uint32_t, uint16_t, uint32_t,
                              const uint8_t*) override {
        return 0;
    }
    uint32_t RixSendResponse(const LumAddr*, uint32_t, uint16_t, uint32_t, const uint8_t*) override { return 0; }
    // A constant stamp keeps the cost of reading a clock out of the measured time.
    void GetFileTime(uint64_t* stamp) override { *stamp = 0; }
    // The copy relies on offset plus *length staying within memory's 4096 bytes: with 512
    // notifications the last one starts at 4 * 511 = 2044 and ends at 2048.
    uint32_t ReadForWatch(uint32_t, uint32_t offset, uint32_t* length, void* buffer) override {
        std::memcpy(buffer, memory.data() + offset, *length);
        return 0;
    }
    std::vector<uint8_t> memory = std::vector<uint8_t>(4096, 0x5A);
    int64_t streams = 0;
};

void cyclicCheck(benchmark::State& state) {
    const uint32_t count = uint32_t(state.range(0));
    DroppingServer server;
    server.InitClientLists(0, 1);
    const LumAddr peer{{{127, 0, 0, 1, 1, 1}}, 500};
    RixNotificationAttrib attrib{4, RIX_WATCH_CYCLIC, 16, 1, {}};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t handle = 0;
        server.RixAddNotification(&peer, 0, 0x4020, 4 * i, &handle, attrib, 0, 0);
    }
    // A made-up clock that moves one unit per check, so sampling and flushing follow the check
    // count and not the speed of the machine.
    uint64_t now = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(server.CheckNotificationList(++now, 0));
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    // kAvgIterations divides the total by the iterations: 125 streams over 1000 checks would show
    // as 0.125.
    state.counters["streams"] = benchmark::Counter(double(server.streams), benchmark::Counter::kAvgIterations);
    server.FreeClientLists();
}
BENCHMARK(cyclicCheck)->Arg(8)->Arg(64)->Arg(512);

} // namespace
