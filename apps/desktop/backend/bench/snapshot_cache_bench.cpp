// The offline cache at 20,000 generated servers: writing the record (compaction included),
// reading it back, and the whole start-up load from disk (read, parse, source check, validation).
#include "catalog/snapshot_cache.hpp"
#include "snapshot_gen/snapshot_gen.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace vextral;

// The same key is written into the saved record and passed to the load as its URL, so the load's
// source check sees a match.
constexpr std::string_view bench_key = "https://snapshots.example/v1/snapshot";

const core::Wire& list() {
    // Built on the first call with a fixed seed, so every benchmark sees the same 20,000 servers
    // and generation is never timed.
    static const core::Wire wire =
        core::generate_snapshot({.servers = 20'000, .seed = 2026, .scope = core::Scope::all});
    return wire;
}

void cache_serialize(benchmark::State& state) {
    std::size_t bytes = 0;
    // The refresh hands its own list over, compacted in place and given back; no copy is made.
    core::Wire own = list();
    for (auto _ : state) {
        auto written = desktop::serialize_cache(bench_key, "\"etag\"", own);
        if (!written) {
            state.SkipWithError(written.error().c_str());
            return;
        }
        bytes = written->size();
        benchmark::DoNotOptimize(written);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(cache_serialize)->Unit(benchmark::kMillisecond);

void cache_parse(benchmark::State& state) {
    // Serialized once, untimed; every iteration parses these same bytes, which lets the
    // bytes-processed counter report throughput.
    const auto written = desktop::serialize_cache(bench_key, "\"etag\"", list());
    for (auto _ : state) {
        auto cache = desktop::parse_cache(*written);
        if (!cache) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(cache);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(written->size()));
}
BENCHMARK(cache_parse)->Unit(benchmark::kMillisecond);

void cache_load_from_disk(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "vextral-snapshot-cache-bench";
    std::filesystem::create_directories(folder);
    // The record is saved once before the loop; each iteration times only the load.
    if (!desktop::save_snapshot_cache(folder, bench_key, "\"etag\"", list())) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        auto load = desktop::load_snapshot_cache(folder, desktop::SnapshotUrl{std::string(bench_key)});
        // A load that yields fewer than all 20,000 servers has taken another path, so the run
        // stops with an error instead of timing it.
        if (load.status.total != list().servers.size()) {
            state.SkipWithError("load fell back");
            break;
        }
        benchmark::DoNotOptimize(load);
    }
    std::error_code ignored;
    // Removal errors are ignored so that a leftover folder cannot fail the benchmark.
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(cache_load_from_disk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
