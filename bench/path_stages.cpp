// The path stages on their own: short lines along a circle through a canvas
// whose chain has every stage on (break detection, line merging, Bezier
// fitting and merging, automatic exact stop), one block per line, delivered
// to the null NC interface. Reports elements per second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "motion/Canvas6d.h"
#include "nclink/NCmdQueue.h"
#include "nclink/NInterfaceNull.h"

namespace {

using namespace KwKesto;

constexpr int elementCount = 100000;

void PathStages(benchmark::State& state) {
    for (auto _ : state) {
        NInterfaceNull nInterface;
        NCmdQueue queue;
        queue.nInterfaceSet(&nInterface);
        StreamPosition time{1, 0.0};
        Canvas6d canvas(queue, time);
        canvas.motionAttributes.feed = 10;
        // Lines of 0.5 mm turning by 0.01 rad: a few merge into one, the
        // merged ones are fitted and the curves merged again.
        canvas.setBezierParams(0.5, 5.0, 0.01, 0.1, 2.0, 0.01);
        canvas.chain.bezierSkip.setSkip(0);
        canvas.chain.accurateStopSkip.setSkip(0);
        canvas.chain.accurateStopAuto.threshold = 2.5;
        const BlockContext context;
        for (int i = 1; i <= elementCount; ++i) {
            const double angle = i * 0.01;
            canvas.moveLine(Point6{50 * std::cos(angle), 50 * std::sin(angle), 0}, canvas.motionAttributes, context,
                            time);
            time = {time.major + 1, 0.0};
            queue.deliverUpTo({time.major, blockBoundary});
        }
        canvas.chain.head().flushThrough();
        queue.deliverUpTo({time.major + 1, blockBoundary});
        benchmark::DoNotOptimize(queue.pendingCount());
    }
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(elementCount) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(PathStages)->Unit(benchmark::kMillisecond)->UseRealTime();
