// Cost of a log call whose category is off (the common case on hot paths).
#include <benchmark/benchmark.h>

#include "base/Log.h"

static void disabledCategory(benchmark::State& state) {
    KwKesto::Log::categorySet(KwKesto::logDebugStackOp, 0);
    for (auto _ : state)
        KwKesto::Log::print(KwKesto::logDebugStackOp, "push %d", 1);
}
BENCHMARK(disabledCategory);
