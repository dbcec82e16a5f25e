// Costs on the page's hot paths: a catalog copy must not grow with the number of servers (it
// shares the list), and a synchronous command through the dispatcher must stay far below a frame.

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "runtime/runtime.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace vextral::desktop;

// Receives every event the dispatcher emits and drops it, so the timed command pays for no event
// handling.
class NullSink final : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

std::shared_ptr<const ServerList> make_servers(std::size_t count) {
    std::vector<vextral::core::Server> servers(count);
    for (std::size_t i = 0; i < count; ++i) {
        servers[i].ip = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        servers[i].name = "Server " + std::to_string(i);
        // Eight default mod references per server give each entry a vector to copy if the list
        // were not shared.
        servers[i].mods = std::vector<vextral::core::ModRef>(8);
    }
    // Held as a const shared list, so a catalog copy can point at it instead of duplicating it.
    return std::make_shared<const ServerList>(std::move(servers));
}

void catalog_copy(benchmark::State& bench) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    AppStateInit init;
    init.catalog.servers = make_servers(static_cast<std::size_t>(bench.range(0)));
    // 200 favourites give the snapshot local data to carry beside the server list.
    for (int i = 0; i < 200; ++i) {
        make_local_index_mut(init.catalog).favorites.insert("10.0.0." + std::to_string(i) + ":2302");
    }
    AppState state(std::move(init), runtime.executor());
    for (auto _ : bench) {
        benchmark::DoNotOptimize(catalog_snapshot(state));
    }
}
// With 0, 10,000 and 100,000 servers, flat times show the snapshot does not grow with the list.
BENCHMARK(catalog_copy)->Arg(0)->Arg(10'000)->Arg(100'000);

void synchronous_command(benchmark::State& bench) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    NullSink sink;
    AppHandle app(runtime, sink);
    AppStateInit init;
    // One warning gives the command a non-empty JSON answer to build.
    init.warnings = {"Could not recover settings: expected value at line 1 column 1"};
    register_shared_state(app, std::make_shared<AppState>(std::move(init), runtime.executor()));
    Dispatcher dispatcher(app);
    for (auto _ : bench) {
        // A new reply for each call; the callback keeps the JSON alive so its building is not
        // optimised away.
        CommandReply reply("get_startup_warnings",
                           [](bool, std::string json) { benchmark::DoNotOptimize(json); });
        benchmark::DoNotOptimize(dispatcher.invoke("get_startup_warnings", "{}", reply));
    }
}
BENCHMARK(synchronous_command);

void save_state_with_sessions(benchmark::State& bench) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    // The process id keeps concurrent runs out of each other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("vextral-bench-" + std::to_string(::getpid()));
    AppStateInit init;
    init.data_dir = dir;
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(bench.range(0)); ++i) {
        // Identical sessions except their times (start i, end i + 60), so only the count varies.
        init.sessions.push_back({"10.0.0.1:2302", "A server", i, i + 60, true});
    }
    AppState state(std::move(init), runtime.executor());
    for (auto _ : bench) {
        benchmark::DoNotOptimize(save_state(state));
    }
    // An error code instead of an exception, so a failed removal does not abort the run.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(save_state_with_sessions)->Arg(10)->Arg(1'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
