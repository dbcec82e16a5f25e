// One game-process probe reads every running process; the join polls it once a second and the
// helper runner before each start, so a probe should stay in the low milliseconds.
#include "operations/game_process.hpp"
#include "platform/process_list.hpp"

#include <benchmark/benchmark.h>

namespace {

void fresh_probe(benchmark::State& state) {
    for (auto _ : state) {
        const auto processes = vextral::desktop::platform::open_process_list();
        benchmark::DoNotOptimize(vextral::desktop::game_process_running(*processes));
    }
}
BENCHMARK(fresh_probe)->Unit(benchmark::kMillisecond);

void kept_process_list(benchmark::State& state) {
    const auto processes = vextral::desktop::platform::open_process_list();
    std::size_t seen = 0;
    for (auto _ : state) {
        const auto listed = processes->refresh();
        seen = listed ? listed->size() : 0;
        benchmark::DoNotOptimize(seen);
    }
    state.counters["processes"] = static_cast<double>(seen);
}
BENCHMARK(kept_process_list)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
