// Every one of the page's 28 commands through the dispatcher, on a world at the scale the window
// must stand: 50,000 servers, 2,000 installed mods, 1,000 favourites and 5,000 sessions, each
// command with the heaviest argument the page can send (the fullest query page, a 1 MiB import,
// the empty search text, the last server of the list). The time is what the calling thread (the
// window's) pays: the whole command for a synchronous row, the hand-over to the runtime for an
// asynchronous one, whose answer is awaited outside the timing (`answer_ms` shows it where it
// comes from this machine alone). The label names the thread. A synchronous row over 8 ms (half a
// frame: a player's machine may be twice as slow) belongs on the runtime. Besides,
// list_installed_mods at 20,000 and 50,000 servers with 200 and 2,000 installed mods (target
// under 50 ms at 50,000 × 2,000).
//
// The world's state.json, settings.json and HOME (a Steam library with DayZ) are in a temporary
// folder on the machine's disk; the game probe is the machine host's.

#include "app/dispatcher.hpp"
#include "app/machine_host.hpp"
#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "catalog/server_index.hpp"
#include "catalog/server_rows.hpp"
#include "runtime/runtime.hpp"
#include "snapshot_gen/snapshot_gen.hpp"
#include "sponsorship/sponsorships.hpp"
#include "update/update_status.hpp"
#include "update/updates.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vextral;
using namespace vextral::desktop;

struct Scale {
    std::size_t servers;
    std::size_t mods;
    std::size_t favorites;
    std::size_t sessions;
};

constexpr Scale survey_scale{50'000, 2'000, 1'000, 5'000};
// The smoke run's world: every command once, quickly.
constexpr Scale smoke_scale{1'000, 40, 20, 100};

class NullSink final : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A HOME with one Steam library holding DayZ and an empty Workshop folder, and the data folder.
class Folders {
public:
    Folders() {
        std::string pattern = (fs::temp_directory_path() / "vextral-survey-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root_ = pattern;
        const fs::path steam = home() / ".local/share/Steam";
        write_file(steam / "steamapps/libraryfolders.vdf",
                   fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}", steam.string()));
        write_file(steam / "steamapps/appmanifest_221100.acf", "\"AppState\" { \"installdir\" \"DayZ\" }");
        write_file(steam / "steamapps/common/DayZ/DayZ_x64.exe", "");
        write_file(steam / "steamapps/common/DayZ/DayZ_BE.exe", "");
        fs::create_directories(steam / "steamapps/workshop/content/221100");
        write_file(steam / "config/loginusers.vdf",
                   "\"users\" { \"76561197960287930\" { \"AccountName\" \"survivor\" \"PersonaName\" "
                   "\"Survivor\" \"MostRecent\" \"1\" } }");
        paths_ = core::GamePaths{steam, steam / "steamapps/common/DayZ",
                                 steam / "steamapps/workshop/content/221100"};
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    [[nodiscard]] fs::path home() const { return root_ / "home"; }
    [[nodiscard]] fs::path data() const { return root_ / "data"; }
    [[nodiscard]] fs::path snapshot() const { return root_ / "snapshot.json"; }
    [[nodiscard]] const core::GamePaths& paths() const { return paths_; }

private:
    fs::path root_;
    core::GamePaths paths_;
};

// The program's back end over one generated world. The catalog and the sessions are put back as
// they were before each benchmark, since some commands change them (a favourite, an import, the
// scan of a repair).
class World {
public:
    explicit World(const Scale& scale) : app_(runtime_, sink_) {
        core::SnapshotGenOptions options;
        options.servers = scale.servers;
        core::Wire wire = core::generate_snapshot(options);
        write_file(folders_.snapshot(), core::write_snapshot_json(wire, 2));

        std::vector<std::uint64_t> listed;
        std::map<std::uint64_t, std::size_t> uses;
        for (const auto& server : wire.servers) {
            for (const auto& ref : server.mods) {
                if (uses[ref.workshop_id]++ == 0) {
                    listed.push_back(ref.workshop_id);
                }
            }
        }
        popular_ = listed;
        std::ranges::sort(popular_, [&](std::uint64_t a, std::uint64_t b) { return uses[a] > uses[b]; });

        auto local = std::make_shared<LocalIndex>();
        // The mods the servers list first, then mods no server lists; every tenth outdated.
        for (std::size_t i = 0; i < scale.mods; ++i) {
            const std::uint64_t id = i < listed.size() ? listed[i] : 4'000'000'000ULL + i;
            InstalledMod mod;
            mod.workshop_id = id;
            mod.name = fmt::format("Mod {}", i);
            mod.size_bytes = 10'000'000 + i * 7'919;
            mod.installed = true;
            mod.needs_update = i % 10 == 9;
            mod.folder = folders_.paths().workshop / std::to_string(id);
            local->installed.emplace(id, std::move(mod));
        }
        const std::size_t favorite_step = std::max<std::size_t>(1, wire.servers.size() / scale.favorites);
        for (std::size_t i = 0; i < wire.servers.size() && local->favorites.size() < scale.favorites;
             i += favorite_step) {
            local->favorites.insert(server_id(wire.servers[i]));
        }
        // Sessions on a few hundred servers, as a player returns to the same ones.
        const std::size_t played = std::max<std::size_t>(1, scale.sessions / 10);
        for (std::size_t i = 0; i < scale.sessions; ++i) {
            const auto& server = wire.servers[(i % played) * 7'919 % wire.servers.size()];
            const std::uint64_t start = 1'700'000'000 + i * 3'600;
            sessions_.push_back({server_id(server), server.name, start, start + 1'800, true});
        }
        last_server_ = server_id(wire.servers.back());
        for (const auto& server : wire.servers) {
            if (import_text_.size() > 1'000'000) {
                break;
            }
            import_text_ += server_id(server) + "\n";
        }

        AppStateInit init;
        set_server_list(init.catalog, make_server_index(std::make_shared<ServerList>(std::move(wire.servers)),
                                                        wire.generated_at));
        init.catalog.source = SnapshotFile{folders_.snapshot()};
        init.catalog.local_index = local;
        local_ = std::move(local);
        init.sessions = sessions_;
        init.game_paths = folders_.paths();
        init.data_dir = folders_.data();
        auto state = std::make_shared<AppState>(std::move(init), runtime_.executor());
        state_ = state.get();
        // The sponsorship feed of a port where nothing listens: the survey never leaves the machine.
        SponsorshipConfig sponsorship;
        sponsorship.feed_url = "https://127.0.0.1:9/sponsorships/current.json";
        register_shared_state(app_, std::move(state), std::move(sponsorship));
        register_host(app_, open_machine_host(Environment::from_map({{"HOME", folders_.home().string()}}),
                                              shipped_join_timings));
        app_.store().manage(std::make_shared<Updates>(first_update_status("1.0.0", false)));
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() { runtime_.shutdown(); }

    void reset() {
        {
            auto catalog = state_->catalog.write();
            catalog->local_index = std::make_shared<LocalIndex>(*local_);
            ++catalog->list_revision;
        }
        *state_->sessions.write() = sessions_;
    }

    AppHandle& app() { return app_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    [[nodiscard]] const std::vector<std::uint64_t>& popular_mods() const { return popular_; }
    [[nodiscard]] const std::string& last_server() const { return last_server_; }
    [[nodiscard]] const std::string& import_text() const { return import_text_; }

private:
    Folders folders_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    NullSink sink_;
    AppHandle app_;
    Dispatcher dispatcher_{app_};
    AppState* state_ = nullptr;
    std::shared_ptr<const LocalIndex> local_;
    std::vector<Session> sessions_;
    std::vector<std::uint64_t> popular_;
    std::string last_server_;
    std::string import_text_;
};

World& world(const Scale& scale) {
    static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<World>> worlds;
    auto& slot = worlds[{scale.servers, scale.mods}];
    if (!slot) {
        slot = std::make_unique<World>(scale);
    }
    return *slot;
}

std::string json_text(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The heaviest argument the page sends each command.
std::string heaviest_args(std::string_view command, const World& w) {
    const auto& popular = w.popular_mods();
    const auto mod = [&](std::size_t i) { return fmt::format("\"{}\"", popular[i % popular.size()]); };
    if (command == "query_servers") {
        return fmt::format(R"({{"query":{{"text":"e","mods":{{"all":[{}],"any":[{},{},{}],"none":[{},"x"]}},)"
                           R"("hideFull":true,"sort":{{"key":"missingMods","desc":true}},"limit":1000}}}})",
                           mod(0), mod(1), mod(2), mod(3), mod(40));
    }
    if (command == "search_mods") {
        return R"({"text":"","limit":12})";
    }
    if (command == "mod_diff" || command == "toggle_favorite") {
        return fmt::format(R"({{"serverId":"{}"}})", w.last_server());
    }
    if (command == "import_servers") {
        return fmt::format(R"({{"text":{}}})", json_text(w.import_text()));
    }
    if (command == "refresh_server" || command == "join_server") {
        return R"({"serverId":"127.0.0.1:1"})";
    }
    if (command == "update_mods" || command == "remove_mods") {
        return R"({"workshopIds":["1"]})";
    }
    if (command == "cancel_operation") {
        return R"({"operationId":"0"})";
    }
    if (command == "apply_update") {
        return R"({"releaseId":"0"})";
    }
    if (command == "cancel_update") {
        return R"({"updateId":"0"})";
    }
    if (command == "open_sponsorship") {
        return R"({"campaignId":"0","validUntil":0})";
    }
    if (command == "save_settings") {
        return R"({"patch":{"profileName":"Survivor"}})";
    }
    return "{}";
}

// Waits for one call's answer, from whichever thread gives it.
class Answer {
public:
    CommandReply reply(std::string_view command) {
        return CommandReply(std::string(command), [this](bool, std::string) {
            const std::lock_guard lock(mutex_);
            answered_ = true;
            done_.notify_all();
        });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return answered_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
};

// The commands that leave the world other than they found it: each call gets it as it was.
bool changes_world(std::string_view command) {
    return command == "import_servers" || command == "repair_mods" || command == "verify_installed_mods";
}

void run_command(benchmark::State& bench, const Scale& scale, const CommandSpec& spec, std::string args) {
    World& w = world(scale);
    w.reset();
    const bool on_runtime = spec.runs == CommandRuns::asynchronously;
    double answer_secs = 0;
    for (auto _ : bench) {
        Answer answer;
        const auto start = std::chrono::steady_clock::now();
        if (!w.dispatcher().invoke(std::string(spec.name), args, answer.reply(spec.name))) {
            bench.SkipWithError("the dispatcher does not know the command");
            return;
        }
        const auto handed = std::chrono::steady_clock::now();
        answer.wait();
        answer_secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bench.SetIterationTime(std::chrono::duration<double>(handed - start).count());
        if (changes_world(spec.name)) {
            w.reset();
        }
    }
    bench.SetLabel(on_runtime ? "runtime" : "main thread");
    if (on_runtime) {
        bench.counters["answer_ms"] = 1'000 * answer_secs / static_cast<double>(bench.iterations());
    }
}

// Asynchronous rows run a few times, since each waits for its answer (a whole refresh, say)
// outside the timing.
void configure(benchmark::internal::Benchmark* family, const CommandSpec& spec) {
    family->UseManualTime()->Unit(benchmark::kMillisecond);
    if (spec.runs == CommandRuns::asynchronously) {
        family->Iterations(3);
    }
}

void register_survey() {
    for (const Scale* scale : {&smoke_scale, &survey_scale}) {
        for (const CommandSpec& spec : command_specs()) {
            configure(benchmark::RegisterBenchmark(
                          fmt::format("command/{}/servers:{}", spec.name, scale->servers).c_str(),
                          [scale, spec](benchmark::State& bench) {
                              run_command(bench, *scale, spec, heaviest_args(spec.name, world(*scale)));
                          }),
                      spec);
        }
    }
    for (const CommandSpec& spec : command_specs()) {
        if (spec.name != "list_installed_mods") {
            continue;
        }
        for (const std::size_t servers : {20'000, 50'000}) {
            for (const std::size_t mods : {200, 2'000}) {
                const Scale scale{servers, mods, survey_scale.favorites, survey_scale.sessions};
                configure(
                    benchmark::RegisterBenchmark(
                        fmt::format("list_installed_mods/servers:{}/mods:{}", servers, mods).c_str(),
                        [scale, spec](benchmark::State& bench) { run_command(bench, scale, spec, "{}"); }),
                    spec);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    register_survey();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
