// A batch of 2,000 mod links with the game check before each link, on a machine running 1,000
// more processes (idle children of the benchmark). The check must stay cheap while a game started
// mid-batch is still caught before the next link: target under 3 s for the batch. For comparison,
// a few links with a full process probe before each (what a batch cost before: about 50 ms a link).
#include "app/machine_host.hpp"
#include "mods/mod_links.hpp"
#include "operations/game_process.hpp"
#include "operations/game_watch.hpp"
#include "platform/process_list.hpp"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vextral::desktop;

constexpr int idle_processes = 1000;
constexpr std::uint64_t first_mod = 1'559'212'036;

// Idle children that die with the benchmark, however it ends.
class IdleProcesses {
public:
    explicit IdleProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) {
                    ::pause();
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~IdleProcesses() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

class GameFolder {
public:
    GameFolder() {
        std::string pattern = (fs::temp_directory_path() / "vextral-link-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        fs::create_directories(root_ / "DayZ");
    }
    ~GameFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;
    [[nodiscard]] fs::path dayz() const { return root_ / "DayZ"; }
    [[nodiscard]] fs::path workshop() const { return root_ / "workshop"; }

private:
    fs::path root_;
};

IdleProcesses& machine() {
    static IdleProcesses processes(idle_processes);
    return processes;
}

// Links `count` mods, asking `game_running` before each; false when the game showed.
template <typename Probe>
bool link_batch(const GameFolder& folder, std::uint64_t count, Probe&& game_running) {
    auto links = LinkFolder::open(folder.dayz());
    if (!links) {
        std::abort();
    }
    for (std::uint64_t id = first_mod; id < first_mod + count; ++id) {
        if (game_running()) {
            return false;
        }
        if (!links->replace_mod_link(mod_link_name(id), folder.workshop() / std::to_string(id))) {
            std::abort();
        }
    }
    return true;
}

void batch_of_2000_links_with_a_cheap_check_each(benchmark::State& state) {
    (void)machine();
    const GameFolder folder;
    std::size_t processes = 0;
    for (auto _ : state) {
        // The program's own probe, as the batch asks it: the machine host's.
        const auto host = open_machine_host(Environment::from_process());
        benchmark::DoNotOptimize(link_batch(folder, 2000, [&] { return host->game_running(); }));
    }
    if (const auto listed = platform::open_process_list()->ids()) {
        processes = listed->size();
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(batch_of_2000_links_with_a_cheap_check_each)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves of the batch apart: the checks alone and the links alone.
void checks_alone(benchmark::State& state) {
    (void)machine();
    for (auto _ : state) {
        GameWatch watch(platform::open_process_list());
        for (int i = 0; i < 2000; ++i) {
            benchmark::DoNotOptimize(watch.game_running());
        }
    }
}
BENCHMARK(checks_alone)->Unit(benchmark::kMillisecond)->Iterations(3);

void links_alone(benchmark::State& state) {
    const GameFolder folder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(link_batch(folder, 2000, [] { return false; }));
    }
}
BENCHMARK(links_alone)->Unit(benchmark::kMillisecond)->Iterations(3);

void links_with_a_full_probe_each(benchmark::State& state) {
    (void)machine();
    const GameFolder folder;
    const auto links = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            link_batch(folder, links, [] { return game_process_running(*platform::open_process_list()); }));
    }
    state.counters["per_link_ms"] =
        benchmark::Counter(static_cast<double>(links) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(links_with_a_full_probe_each)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
