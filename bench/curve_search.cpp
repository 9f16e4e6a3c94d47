// Collision elimination's curve search for one pair of elements, over sizes
// 1e2 to 1e8: a half circle standing on the plane with a line back beside
// it (the two run side by side: the hardest pair, given up at its bound), a
// cubic arch whose end meets its line back, a cubic curve and a helix about
// a tilted axis crossing a line. Reports the time of a search, the interval
// pairs it examined, the most its work list held (items and bytes), its
// result (0 none, 1 found, 2 undetermined) and the process's peak resident
// memory so far.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "motion/CollisionElimination.h"

namespace {

using namespace KwKesto;

constexpr double pi = std::numbers::pi;

Point6 at(double x, double y, double z = 0.0) { return {x, y, z}; }

// The pair the elimination searches: an element and a later one, the
// later taken as the last element of the window (shortened to 0.999).
struct Pair {
    std::unique_ptr<Geo> cur;
    std::unique_ptr<Geo> candidate;
};

Pair pairOf(int shape, double size) {
    const MotionAttributes feed{10.0, 0.0};
    const BlockContext context;
    Pair pair;
    std::unique_ptr<Geo> later;
    switch (shape) {
    case 0: // the half circle in the zx plane and the line back at a slant of 2 over size
        pair.cur = std::make_unique<GeoHelix>(at(0, -1), at(2 * size, -1), Vec3{size, -1, 0}, Vec3{0, 1, 0}, feed,
                                              context, StreamPosition{2, 0.0}, -pi);
        later = std::make_unique<GeoLine>(at(2 * size, -1), at(size, 1), feed, context, StreamPosition{3, 0.0});
        break;
    case 1: // the arch and the line back along its chord
        pair.cur = std::make_unique<GeoBezier>(at(0, 0), at(size, 0),
                                               std::vector<Vec3>{{0, size, 0}, {size, size, 0}}, feed, context,
                                               StreamPosition{2, 0.0});
        later = std::make_unique<GeoLine>(at(size, 0), at(0, 1), feed, context, StreamPosition{3, 0.0});
        break;
    case 2: // a line crossed by a cubic curve at x = 4.72 size
        pair.cur = std::make_unique<GeoLine>(at(0, 0), at(10 * size, 0), feed, context, StreamPosition{2, 0.0});
        later = std::make_unique<GeoBezier>(at(10 * size, 4 * size), at(4 * size, -4 * size),
                                            std::vector<Vec3>{{6 * size, 4 * size, 0}, {4 * size, 0, 0}}, feed,
                                            context, StreamPosition{4, 0.0});
        break;
    case 4: // a curve rising steeply from its start, crossing a line at x = size / 2
        pair.cur = std::make_unique<GeoBezier>(at(0, 0), at(size, 0),
                                               std::vector<Vec3>{{size / 100, size / 2, 0}, {size / 50, size / 2, 0}},
                                               feed, context, StreamPosition{2, 0.0});
        later = std::make_unique<GeoLine>(at(size / 2, 0.6 * size), at(size / 2, -0.1 * size), feed, context,
                                          StreamPosition{3, 0.0});
        break;
    default: // a helix about a tilted axis, more than a turn, and a line across it
        pair.cur = std::make_unique<GeoHelix>(at(0, 0), Vec3{5 * size, 0, 0}, Vec3{0, 1, 1}, feed, context,
                                              StreamPosition{2, 0.0}, 400.0 / 180 * pi, 3 * size);
        later = std::make_unique<GeoLine>(at(2 * size, 10 * size), at(2 * size, -10 * size), feed, context,
                                          StreamPosition{4, 0.0});
        break;
    }
    pair.candidate = later->segment(0.0, 0.999);
    return pair;
}

const char* const shapeNames[] = {"side by side", "arch", "cubic crossing", "tilted helix", "fast cubic crossing"};

void CurveSearch(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const double size = std::pow(10.0, static_cast<double>(state.range(1)));
    const Pair pair = pairOf(shape, size);
    CurveCrossing x;
    for (auto _ : state) {
        x = curveCrossing(*pair.cur, *pair.candidate, Vec3{0, 0, 1}, 0.0);
        benchmark::DoNotOptimize(x);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.SetLabel(std::string(shapeNames[shape]) + " 1e" + std::to_string(state.range(1)));
    state.counters["examined"] = static_cast<double>(x.examined);
    state.counters["peak_items"] = static_cast<double>(x.peakItems);
    state.counters["peak_bytes"] = static_cast<double>(x.peakItems * 4 * sizeof(double));
    state.counters["result"] = static_cast<double>(x.result);
    state.counters["maxrss_kb"] = static_cast<double>(usage.ru_maxrss);
}

} // namespace

BENCHMARK(CurveSearch)->ArgsProduct({{0, 1, 2, 3, 4}, {2, 3, 4, 5, 6, 7, 8}})->Unit(benchmark::kMillisecond);
