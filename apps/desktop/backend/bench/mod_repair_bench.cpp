// The repair of 2,000 installed mods as the page starts it (repair_mods through the dispatcher),
// beside 1,000 idle processes: the scan of the Workshop folder, the status of every mod from the
// real varrow on the stand-in Steam library (16 runs of 128 ids at most), and 2,000 links with the
// game check before each. Target under 3 s. Its parts apart: one status run of 1 and of 128 ids,
// and the scan alone. Smoke: the repair of 20 mods, without the idle processes.

#include "app/dispatcher.hpp"
#include "app/machine_host.hpp"
#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "idle_processes.hpp"
#include "mods/helper_runner.hpp"
#include "mods/installed_mods_scan.hpp"
#include "runtime/runtime.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vextral;
using namespace vextral::desktop;

constexpr int idle_processes = 1000;
constexpr std::uint64_t first_mod = 1'559'212'036;

class NullSink final : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The machine's host, with the helper from the stand-in layout of varrow's tests.
class StandInSteamHost final : public Host {
public:
    explicit StandInSteamHost(std::shared_ptr<Host> machine) : machine_(std::move(machine)) {}
    const Environment& environment() const override { return machine_->environment(); }
    const Clock& clock() const override { return machine_->clock(); }
    bool game_running() const override { return machine_->game_running(); }
    platform::GameLauncher& game_launcher() const override { return machine_->game_launcher(); }
    std::optional<fs::path> locate_helper() const override {
        return fs::path(VARROW_WITH_STEAM_DIR) / "varrow";
    }
    const HelperLimits& helper_limits() const override { return machine_->helper_limits(); }
    const JoinTimings& join_timings() const override { return machine_->join_timings(); }

private:
    std::shared_ptr<Host> machine_;
};

// A HOME with a Steam library holding DayZ and `mods` Workshop mods, each a meta.cpp and one file,
// Steam's view of them (all installed and current) for the stand-in, and the program's back end.
class RepairWorld {
public:
    explicit RepairWorld(std::size_t mods) : app_(runtime_, sink_) {
        std::string pattern = (fs::temp_directory_path() / "vextral-repair-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        const fs::path steam = root_ / "home/.local/share/Steam";
        write_file(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { }");
        write_file(steam / "steamapps/appmanifest_221100.acf", "\"AppState\" { \"installdir\" \"DayZ\" }");
        write_file(steam / "steamapps/common/DayZ/DayZ_x64.exe", "");
        write_file(steam / "steamapps/common/DayZ/DayZ_BE.exe", "");
        const fs::path workshop = steam / "steamapps/workshop/content/221100";
        std::string items;
        for (std::size_t i = 0; i < mods; ++i) {
            const std::uint64_t id = first_mod + i;
            const fs::path folder = workshop / std::to_string(id);
            write_file(folder / "meta.cpp",
                       fmt::format("protocol = 1;\npublishedid = {};\nname = \"Mod {}\";\n", id, i));
            write_file(folder / "addons/mod.pbo", std::string(1024, 'x'));
            items += fmt::format(
                R"({}"{}":{{"state":5,"install":{{"sizeOnDisk":2048,"folder":"{}","timestamp":1}}}})",
                items.empty() ? "" : ",", id, folder.string());
        }
        state_file_ = root_ / "steam-state.json";
        write_file(state_file_, fmt::format(R"({{"items":{{{}}}}})", items));
        // The helper inherits the environment: the stand-in reads Steam's state from this file.
        ::setenv("STAND_IN_STEAM_STATE", state_file_.c_str(), 1);

        AppStateInit init;
        init.game_paths = core::GamePaths{steam, steam / "steamapps/common/DayZ", workshop};
        init.data_dir = root_ / "data";
        auto state = std::make_shared<AppState>(std::move(init), runtime_.executor());
        state_ = state.get();
        SponsorshipConfig sponsorship;
        sponsorship.feed_url = "https://127.0.0.1:9/sponsorships/current.json";
        register_shared_state(app_, std::move(state), std::move(sponsorship));
        host_ = std::make_shared<StandInSteamHost>(open_machine_host(
            Environment::from_map({{"HOME", (root_ / "home").string()}}), shipped_join_timings));
        register_host(app_, host_);
    }
    ~RepairWorld() {
        runtime_.shutdown();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    RepairWorld(const RepairWorld&) = delete;
    RepairWorld& operator=(const RepairWorld&) = delete;

    AppHandle& app() { return app_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    AppState& state() { return *state_; }
    Runtime& runtime() { return runtime_; }
    const Host& host() const { return *host_; }

private:
    fs::path root_;
    fs::path state_file_;
    Runtime runtime_;
    NullSink sink_;
    AppHandle app_;
    Dispatcher dispatcher_{app_};
    AppState* state_ = nullptr;
    std::shared_ptr<Host> host_;
};

// One world at a time: the stand-in reads Steam's state from the file the environment names.
RepairWorld& world(std::size_t mods) {
    static std::unique_ptr<RepairWorld> current;
    static std::size_t current_mods = 0;
    if (mods >= 1000) {
        static bench::IdleProcesses processes(idle_processes);
    }
    if (!current || current_mods != mods) {
        current.reset();
        current = std::make_unique<RepairWorld>(mods);
        current_mods = mods;
    }
    return *current;
}

// One call through the dispatcher, answered from the runtime.
std::pair<bool, std::string> call(Dispatcher& dispatcher, std::string name) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::pair<bool, std::string>> answer;
    CommandReply reply(name, [&](bool ok, std::string json) {
        const std::lock_guard lock(mutex);
        answer.emplace(ok, std::move(json));
        done.notify_all();
    });
    if (!dispatcher.invoke(name, "{}", reply)) {
        std::abort();
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answer.has_value(); });
    return *answer;
}

void repair(benchmark::State& bench) {
    const auto mods = static_cast<std::size_t>(bench.range(0));
    RepairWorld& w = world(mods);
    const std::string expected =
        fmt::format(R"("Repaired {} links, removed 0 broken links; 0 mods need attention")", mods);
    for (auto _ : bench) {
        const auto [ok, json] = call(w.dispatcher(), "repair_mods");
        if (!ok || json.find(expected) == std::string::npos) {
            bench.SkipWithError(json.c_str());
            return;
        }
    }
}
BENCHMARK(repair)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One run of varrow status for the first `ids` mods, under an operation of its own.
void status_run(benchmark::State& bench) {
    RepairWorld& w = world(2000);
    std::vector<std::uint64_t> ids;
    for (std::int64_t i = 0; i < bench.range(0); ++i) {
        ids.push_back(first_mod + static_cast<std::uint64_t>(i));
    }
    auto guard = begin_operation(w.state().operations, operation_kind::verify, std::nullopt, {});
    if (!guard) {
        bench.SkipWithError("another operation runs");
        return;
    }
    for (auto _ : bench) {
        auto run = asio::co_spawn(w.runtime().task_executor(),
                                  run_helper(w.state(), w.app().events(), w.host(),
                                             std::string(helper_status_command), ids, *guard),
                                  asio::use_future)
                       .get();
        if (!run || run->states.size() != ids.size()) {
            bench.SkipWithError(run ? "states missing" : run.error().message.c_str());
            return;
        }
    }
    finish_operation_guard(*guard, OperationResult(std::string("done")));
}
BENCHMARK(status_run)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(10);

void scan_alone(benchmark::State& bench) {
    RepairWorld& w = world(2000);
    for (auto _ : bench) {
        if (!scan_installed_mods(w.state(), [] { return false; })) {
            bench.SkipWithError("the scan failed");
            return;
        }
    }
}
BENCHMARK(scan_alone)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
