// Tool radius compensation of a long contour of short lines: a wavy closed
// curve of 0.003 mm pieces offset by a tool of radius 1 through the canvas
// with the parallel path's default window of one element, delivered to the
// null NC interface. The window's count asks, for every piece, whether its
// offset lies within the tool's reach of the contour: about 700 pieces
// pass within a tool radius of each, of which the reach's bounds open only
// the few about the foot of the perpendicular. Reports elements per second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "motion/Canvas6d.h"
#include "nclink/NCmdQueue.h"
#include "nclink/NInterfaceNull.h"

namespace {

using namespace KwKesto;

constexpr int elementCount = 100000;

void Compensation(benchmark::State& state) {
    const double twoPi = 2.0 * std::acos(-1.0);
    auto at = [twoPi](int i) {
        const double a = twoPi * i / elementCount, r = 50 + 2 * std::sin(40 * a);
        return Point6{r * std::cos(a), r * std::sin(a), 0};
    };
    for (auto _ : state) {
        NInterfaceNull nInterface;
        NCmdQueue queue;
        queue.nInterfaceSet(&nInterface);
        StreamPosition time{1, 0.0};
        Canvas6d canvas(queue, time);
        canvas.motionAttributes.feed = 10;
        const BlockContext context;
        canvas.moveLine(Point6{60, 0, 0}, canvas.motionAttributes, context, time);
        time = {time.major + 1, 0.0};
        canvas.setParallelPath(Vec3{0, 0, 1}, 1, 0, 0, 0, 0, 0);
        for (int i = 0; i <= elementCount; ++i) {
            canvas.moveLine(at(i), canvas.motionAttributes, context, time);
            time = {time.major + 1, 0.0};
        }
        canvas.setParallelPath(Vec3{}, 1, 0, 0, 0, 0, 0);
        canvas.chain.head().flushThrough();
        queue.deliverUpTo({time.major + 1, blockBoundary});
        benchmark::DoNotOptimize(queue.pendingCount());
    }
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(elementCount) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(Compensation)->Unit(benchmark::kMillisecond)->UseRealTime();
