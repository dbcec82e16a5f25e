// A batch of 2,000 mod links with the game check before each link, on a machine running 1,000
// more processes (idle children of the benchmark). The check must stay cheap while a game started
// mid-batch is still caught before the next link: target under 3 s for the batch. For comparison,
// a few links with a full process probe before each (what a batch cost before: about 50 ms a link).
// And the same batch beside Wine's loader started before it, which takes the game's name halfway
// through: `links_after_the_game` counts the links made after that (none, when the watch catches
// it at once).
#include "app/machine_host.hpp"
#include "idle_processes.hpp"
#include "mods/mod_links.hpp"
#include "operations/game_process.hpp"
#include "operations/game_watch.hpp"
#include "platform/process_list.hpp"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vextral::desktop;

constexpr int idle_processes = 1000;
constexpr std::uint64_t first_mod = 1'559'212'036;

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

bench::IdleProcesses& machine() {
    static bench::IdleProcesses processes(idle_processes);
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
        const auto host = open_machine_host(Environment::from_process(), shipped_join_timings);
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

constexpr std::string_view late_name_mode = "--late-name";

// This program copied as Wine's loader, started in its late-name mode: it runs under the loader's
// name until told to take the game's, as Wine's loader does once its start-up is done.
class LateNamedLoader {
public:
    explicit LateNamedLoader(const fs::path& program) {
        int to_child[2];
        int from_child[2];
        // Close-on-exec: the loader must hold no end but its own two, or it never sees its input end.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            std::abort();
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(to_child[0], STDIN_FILENO);
            ::dup2(from_child[1], STDOUT_FILENO);
            std::string name = program.filename().string();
            std::string mode(late_name_mode);
            char* argv[] = {name.data(), mode.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
        expect('r'); // started under the loader's name
    }
    ~LateNamedLoader() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    LateNamedLoader(const LateNamedLoader&) = delete;
    LateNamedLoader& operator=(const LateNamedLoader&) = delete;

    // Returns once the process shows the game's name.
    void take_the_games_name() {
        if (::write(to_, "n", 1) != 1) {
            std::abort();
        }
        expect('k');
    }

private:
    void expect(char wanted) const {
        char got = 0;
        if (::read(from_, &got, 1) != 1 || got != wanted) {
            std::abort();
        }
    }
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

int run_as_late_named_loader() {
    char byte = 'r';
    if (::write(STDOUT_FILENO, &byte, 1) != 1 || ::read(STDIN_FILENO, &byte, 1) != 1) {
        return 1;
    }
    ::prctl(PR_SET_NAME, "DayZ_x64.exe");
    byte = 'k';
    if (::write(STDOUT_FILENO, &byte, 1) != 1) {
        return 1;
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

void batch_beside_wines_loader_taking_the_games_name_late(benchmark::State& state) {
    (void)machine();
    const GameFolder folder;
    // A copy, not a link: the system names a process by the file it runs.
    const fs::path loader = folder.dayz().parent_path() / "wine64-preloader";
    fs::copy_file("/proc/self/exe", loader);
    std::uint64_t links_after_the_game = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LateNamedLoader wine(loader);
        // The watch's first pass takes every process it finds as settled: the loader is past its
        // young moment, as one that takes its name late.
        const auto host = open_machine_host(Environment::from_process(), shipped_join_timings);
        auto links = LinkFolder::open(folder.dayz());
        if (!links || host->game_running()) {
            std::abort();
        }
        state.ResumeTiming();
        bool game_started = false;
        for (std::uint64_t id = first_mod; id < first_mod + 2000; ++id) {
            if (id == first_mod + 1000) {
                wine.take_the_games_name();
                game_started = true;
            }
            if (host->game_running()) {
                break;
            }
            if (!links->replace_mod_link(mod_link_name(id), folder.workshop() / std::to_string(id))) {
                std::abort();
            }
            links_after_the_game += game_started ? 1 : 0;
        }
    }
    state.counters["links_after_the_game"] =
        static_cast<double>(links_after_the_game) / static_cast<double>(state.iterations());
}
BENCHMARK(batch_beside_wines_loader_taking_the_games_name_late)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == late_name_mode) {
        return run_as_late_named_loader();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
