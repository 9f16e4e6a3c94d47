// A generated part program of 100000 G-code blocks (lines and arcs with
// feeds) run whole by zel's main with nif=null: compile, run, path stages
// and delivery. Reports blocks per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/Startup.h"

namespace {

constexpr int blockCount = 100000;

// Cycles of four blocks from (10, 0): a clockwise half circle to (20, 0),
// a line up, a counter-clockwise half circle to (10, 10), a line down;
// feeds change along the way.
std::string programWrite() {
    const std::string path = (std::filesystem::temp_directory_path() / "zel_bench_null_run.zel").string();
    std::ofstream out(path, std::ios::trunc);
    out << "G90 G17 G1 X10 Y0 F1000\n";
    for (int i = 1; i < blockCount; ++i) {
        switch (i % 4) {
        case 1:
            out << "G2 X20 Y0 I5 J0\n";
            break;
        case 2:
            out << "G1 Y10 F" << 1000 + i % 500 << "\n";
            break;
        case 3:
            out << "G3 X10 Y10 I-5 J0\n";
            break;
        default:
            out << "G1 Y0 F" << 1200 + i % 300 << "\n";
            break;
        }
    }
    return path;
}

void NullRun(benchmark::State& state) {
    const std::string path = programWrite();
    const std::string file = "file=" + path;
    const char* argv[] = {"zel", "nif=null", file.c_str()};
    for (auto _ : state) {
        if (KwKesto::zelMain(3, argv) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(blockCount) * state.iterations(), benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(NullRun)->Unit(benchmark::kMillisecond)->UseRealTime();
