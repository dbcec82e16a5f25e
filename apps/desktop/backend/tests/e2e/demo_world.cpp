// The demo world: everything vextral_desktop meets on a player's machine, made of the test fakes
// and kept in one temporary folder. It is what scripts/run shows and what the window's end-to-end
// tests drive; it is never installed.
//
//   demo_world --dir DIR --program FILE --helper-dir DIR [--fake-game FILE] [--servers N] [--seed S]
//              [--live-servers yes|no] [--list-service up|down] [--machine MACHINE] [--game closed|running]
//              [--installed-mods N]
//
// A machine that is not perfect, for the window's failure tests:
//   --list-service down   the list's address names a loopback port nothing listens on
//   --machine no-steam    no Steam installation at all (and no Steam client on PATH)
//   --machine no-dayz     Steam with its library, but DayZ not installed in it
//   --machine broken-helper  Steam's library beside varrow is a file no loader can load, so every
//                         helper run fails at its start
//   --machine no-library  Steam's library is not beside varrow at all (as a player who built the
//                         program without the Steamworks SDK has it)
//
// A game already running when the program starts (needs --fake-game):
//   --game running        the fake game runs in the DayZ folder, connected to a server of the list,
//                         until stop-game (or its own minute is up)
//
// It builds, under DIR:
//   program/   a copy of the desktop program with varrow and the stand-in Steam library beside it
//              (the program takes its helper from its own folder)
//   home/      HOME: a Steam library with DayZ (the fake game under the game's file names), an
//              empty-but-for-a-few-mods Workshop folder, the Steam client's Proton
//   bin/steam  the fake Steam client, first on PATH: it starts the fake game
//   steam-state.json  what the stand-in Steam library knows: the installed mods and a short
//              download timeline for every other mod of the list
// and serves, on loopback with ephemeral ports, a generated server list over HTTP (answering
// If-None-Match with 304) and an A2S responder for every listed server with its own mod list.
//
// It prints one JSON line: {"program", "env", "snapshotUrl", "servers", "installedMods", "record",
// "dataDir"}: the program's copy, the environment to start it with, and what the tests look at. It then reads
// commands on standard input, one a line, answering each with "ok" (or "error ..."):
//   fail-refresh N   the next N list requests answer 503
//   start-game       the fake game starts as with --game running (needs --fake-game), as when the
//                    player starts DayZ outside the program while it runs
//   stop-game        the running fake game ends; answered once its process has ended, when the
//                    stop request is taken back (a later game would read it and end at once)
//   new-list         the service publishes a newer list: the same servers, made now, with other
//                    player counts
// and ends when standard input closes.
#include "a2s_builders.hpp"
#include "fake_a2s_server.hpp"
#include "fakes/fake_steam_machine.hpp"
#include "fakes/http_test_server.hpp"
#include "snapshot_gen/snapshot_gen.hpp"
#include "support/live_server_replies.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vextral;
using desktop::testing::copy_program;
using desktop::testing::write_text;

struct Options {
    fs::path dir;
    fs::path program;
    fs::path helper_dir;
    fs::path fake_game;
    std::size_t servers = 400;
    std::uint64_t seed = 7;
    bool live_servers = true; // no: no A2S responders (start-up benchmarks with very long lists)
    bool list_service = true; // down: the list's address leads nowhere
    std::string machine = "normal";
    // How many Workshop mods are installed: the most used of the list first, then mods no listed
    // server runs (the page benchmark's library of thousands of mods).
    std::size_t installed_mods = 4;
    bool game_running = false; // running: the fake game is started with the world
};

constexpr std::string_view machines[] = {"normal", "no-steam", "no-dayz", "broken-helper", "no-library"};

int usage(std::string_view problem) {
    fmt::print(
        stderr,
        "demo_world: {}\nusage: demo_world --dir DIR --program FILE --helper-dir DIR [--fake-game FILE] "
        "[--servers N] [--seed S]\n",
        problem);
    return 2;
}

template <typename T> bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Every listed server binds its own socket (and the fake's second one): lift the descriptor limit
// to what the system allows before hundreds of them open.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The mods in order of how many servers list them, most used first.
std::vector<core::ModRef> mods_by_use(const core::Wire& wire) {
    std::map<std::uint64_t, std::pair<std::size_t, core::ModRef>> counts;
    for (const auto& server : wire.servers) {
        for (const auto& mod : server.mods) {
            auto& entry = counts[mod.workshop_id];
            ++entry.first;
            entry.second = mod;
        }
    }
    std::vector<std::pair<std::size_t, core::ModRef>> ranked;
    for (auto& [id, entry] : counts) {
        ranked.push_back(entry);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<core::ModRef> mods;
    for (auto& [count, mod] : ranked) {
        mods.push_back(std::move(mod));
    }
    return mods;
}

class DemoWorld {
public:
    explicit DemoWorld(Options options) : options_(std::move(options)) {}

    [[nodiscard]] std::expected<void, std::string> build() {
        root_ = fs::absolute(options_.dir);
        machine_.emplace(root_,
                         options_.fake_game.empty() ? std::nullopt : std::optional(options_.fake_game));
        home_ = machine_->home();
        steam_ = machine_->steam();
        record_ = machine_->record();
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);

        copy_program(options_.program, root_ / "program" / options_.program.filename());
        for (const char* name : {"varrow", "libsteam_api.so"}) {
            if (!fs::exists(options_.helper_dir / name)) {
                return std::unexpected(fmt::format("{} is not in {}", name, options_.helper_dir.string()));
            }
            copy_program(options_.helper_dir / name, root_ / "program" / name);
        }
        if (options_.machine == "broken-helper") {
            // Present, so nothing can tell before a run; the loader refuses it when varrow starts.
            fs::remove(root_ / "program" / "libsteam_api.so");
            write_text(root_ / "program" / "libsteam_api.so", "not a shared library\n");
        } else if (options_.machine == "no-library") {
            fs::remove(root_ / "program" / "libsteam_api.so");
        }

        write_text(steam_ / "config/loginusers.vdf",
                   "\"users\" { \"76561198000000001\" { \"AccountName\" \"demo_player\" \"PersonaName\" "
                   "\"Demo Survivor\" \"MostRecent\" \"1\" } }\n");

        wire_ = core::generate_snapshot(core::SnapshotGenOptions{options_.servers, options_.seed});
        // A list made just now, as the service would publish it.
        wire_.generated_at =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        if (options_.live_servers) {
            if (auto started = start_a2s(); !started) {
                return started;
            }
        }
        installed_ = write_steam_state();
        publish();
        http_ = desktop::testing::FakeHttpServer::start(
            [this](const desktop::testing::FakeHttpRequest& request) { return answer(request); });
        if (!http_) {
            return std::unexpected("the list's HTTP server could not start");
        }
        snapshot_url_ = http_->url("/v1/snapshot");
        if (!options_.list_service) {
            // The port it had is free again: the address now leads nowhere.
            http_.reset();
        }
        take_away_from_machine();
        if (options_.game_running) {
            if (auto started = start_game(); !started) {
                return started;
            }
        }
        return {};
    }

    [[nodiscard]] json describe() const {
        const char* path = std::getenv("PATH");
        json env = machine_->environment(path == nullptr ? "/usr/bin:/bin" : path);
        env["XDG_CONFIG_HOME"] = (home_ / ".config").string();
        env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
        env["XDG_CACHE_HOME"] = (home_ / ".cache").string();
        env["XDG_RUNTIME_DIR"] = (root_ / "run").string();
        env["SKELVANE_SNAPSHOT_URL"] = snapshot_url_;
        return json{{"program", (root_ / "program" / options_.program.filename()).string()},
                    {"env", env},
                    {"snapshotUrl", snapshot_url_},
                    {"servers", wire_.servers.size()},
                    {"installedMods", installed_},
                    {"record", record_.string()},
                    {"dataDir", (home_ / ".config/skelvane/SkelvanePreview/data").string()}};
    }

    std::string command(std::string_view line) {
        constexpr std::string_view fail = "fail-refresh ";
        if (line.starts_with(fail)) {
            unsigned count = 0;
            if (!parse_number(line.substr(fail.size()), count)) {
                return "error fail-refresh takes a count";
            }
            failures_left_ = count;
            return "ok";
        }
        if (line == "start-game") {
            if (game_ > 0) {
                return "error the game runs already";
            }
            // A game stopped before left its stop request and its pid behind.
            fs::remove(record_ / "stop-game");
            fs::remove(record_ / "game.pid");
            if (auto started = start_game(); !started) {
                return "error " + started.error();
            }
            return "ok";
        }
        if (line == "stop-game") {
            write_text(record_ / "stop-game", "");
            // A game the world started itself is its child: it is reaped, so it is gone from the
            // process list, not left as a zombie.
            if (game_ > 0) {
                ::waitpid(game_, nullptr, 0);
                game_ = 0;
            }
            // A game a join started is the program's: it has stopped once its process has ended.
            // The request goes with it, or the next join's game would read it and end at once.
            if (!wait_for_recorded_game_to_end()) {
                return "error the game did not stop within 10 s";
            }
            fs::remove(record_ / "stop-game");
            fs::remove(record_ / "game.pid");
            return "ok";
        }
        if (line == "new-list") {
            // Every server's player count moves and the list is dated now, so the program sees a
            // list that differs from the one it holds.
            for (auto& server : wire_.servers) {
                server.players =
                    server.max_players == 0
                        ? std::uint16_t{0}
                        : static_cast<std::uint16_t>((server.players + 7) % (server.max_players + 1));
            }
            wire_.generated_at = std::max(wire_.generated_at + 1, now_seconds());
            publish();
            return "ok";
        }
        return fmt::format("error unknown command {}", line);
    }

private:
    static std::uint64_t now_seconds() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }

    // Whether the process named in game.pid is gone (or left only as a zombie, which has run its
    // end), polled every 20 ms for at most 10 s; true without a recorded game.
    [[nodiscard]] bool wait_for_recorded_game_to_end() const {
        std::ifstream file(record_ / "game.pid");
        pid_t pid = 0;
        if (!(file >> pid) || pid <= 0) {
            return true;
        }
        const auto ended = [pid] {
            std::ifstream stat(fmt::format("/proc/{}/stat", pid));
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            return text.empty() || close == std::string::npos || close + 2 >= text.size() ||
                   text[close + 2] == 'Z';
        };
        for (int i = 0; i < 500; ++i) {
            if (ended()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ended();
    }

    // The list the service answers from now on; the HTTP server's thread reads it.
    void publish() {
        auto body = core::write_snapshot_json(wire_, 2);
        auto etag = fmt::format("\"demo-{:x}\"", std::hash<std::string>{}(body));
        const std::scoped_lock lock(published_mutex_);
        body_ = std::move(body);
        etag_ = std::move(etag);
    }

    // The fake game as a player's DayZ runs: from the DayZ folder, connected to the first server of
    // the list, with the machine's environment (where it records itself and looks for stop-game).
    [[nodiscard]] std::expected<void, std::string> start_game() {
        if (options_.fake_game.empty()) {
            return std::unexpected("--game running needs --fake-game");
        }
        const auto& server = wire_.servers.front();
        const std::string program = (machine_->dayz() / "DayZ_x64.exe").string();
        std::vector<std::string> args{program, "-connect=" + server.ip,
                                      "-port=" + std::to_string(server.game_port)};
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env.emplace_back(*entry);
        }
        const char* path = std::getenv("PATH");
        for (const auto& [name, value] : machine_->environment(path == nullptr ? "/usr/bin:/bin" : path)) {
            env.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addchdir_np(&actions, machine_->dayz().c_str());
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return std::unexpected(fmt::format("the fake game did not start: {}", std::strerror(spawned)));
        }
        game_ = pid;
        // Running once it has recorded its start.
        for (int i = 0; i < 500 && !fs::exists(record_ / "game.pid"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(record_ / "game.pid")) {
            return std::unexpected("the fake game did not record its start");
        }
        return {};
    }

    // The failure machines are the whole machine first, then without what they lack.
    void take_away_from_machine() {
        if (options_.machine == "no-steam") {
            fs::remove_all(steam_);
            fs::remove(machine_->bin() / "steam");
        } else if (options_.machine == "no-dayz") {
            fs::remove_all(machine_->dayz());
            fs::remove(machine_->library() / "steamapps/appmanifest_221100.acf");
        }
    }

    desktop::testing::FakeHttpResponse answer(const desktop::testing::FakeHttpRequest& request) {
        using desktop::testing::FakeHttpResponse;
        if (request.target != "/v1/snapshot") {
            return FakeHttpResponse::with_status(404);
        }
        for (unsigned left = failures_left_.load(); left > 0;) {
            if (failures_left_.compare_exchange_weak(left, left - 1)) {
                return FakeHttpResponse::with_status(503).with_body("the list service is down for a moment");
            }
        }
        const std::scoped_lock lock(published_mutex_);
        if (request.header("if-none-match") == etag_) {
            return FakeHttpResponse::with_status(304).with_header("ETag", etag_);
        }
        return FakeHttpResponse::with_status(200)
            .with_header("Content-Type", "application/json")
            .with_header("ETag", etag_)
            .with_body(body_);
    }

    // One fake per listed server on the server's own loopback address; the list then names the
    // port it got. The fake answers the live check with the server's own name, players and mods.
    [[nodiscard]] std::expected<void, std::string> start_a2s() {
        namespace dt = desktop::testing;
        for (auto& server : wire_.servers) {
            dt::InfoPlan info;
            info.name = server.name;
            info.map = server.map;
            info.version = server.version;
            info.players = static_cast<std::uint8_t>(std::min<std::uint16_t>(server.players, 255));
            info.max_players = static_cast<std::uint8_t>(std::min<std::uint16_t>(server.max_players, 255));
            info.password = server.password;
            info.game_port = server.game_port;
            std::string keywords = server.battl_eye ? "battleye" : "";
            if (!server.mods.empty()) {
                keywords += keywords.empty() ? "mod" : ",mod";
            }
            info.keywords = keywords;
            a2s::testing::ServedReplies replies;
            replies.info = dt::info_payload(info);
            if (server.mods.empty()) {
                replies.rules = dt::vanilla_rules();
            } else {
                std::vector<a2s::testing::ModPlan> mods;
                for (const auto& mod : server.mods) {
                    mods.push_back(dt::mod(mod.workshop_id, mod.name.str()));
                }
                replies.rules = dt::rules_with_mods(std::move(mods));
            }
            replies.fragment_payload = 1200;
            auto started = a2s::testing::FakeA2sServer::start(boost::asio::ip::make_address(server.ip),
                                                              a2s::testing::serve(std::move(replies)));
            if (!started) {
                return std::unexpected(fmt::format("A2S responder for {}: {}", server.ip, started.error()));
            }
            server.query_port = (*started)->endpoint().port();
            a2s_.push_back(std::move(*started));
        }
        return {};
    }

    // The few most used mods are installed already; every other one downloads in about two
    // seconds, with progress on the way, and stays installed afterwards.
    // Answers the ids of the installed mods.
    std::vector<std::string> write_steam_state() {
        const std::size_t installed_count = options_.installed_mods;
        std::vector<std::string> installed;
        const auto mods = mods_by_use(wire_);
        for (std::size_t i = 0; i < mods.size(); ++i) {
            const auto& mod = mods[i];
            const std::uint64_t size = 40'000'000 + (mod.workshop_id % 97) * 3'000'000;
            if (i < installed_count) {
                machine_->install(mod.workshop_id, size, 1765000000, mod.name.str());
                installed.push_back(std::to_string(mod.workshop_id));
                continue;
            }
            desktop::testing::FakeSteamMachine::Download download{
                .total = size, .steps = {}, .finish_ms = 2000, .size_on_disk = size, .timestamp = 1765000000};
            for (std::uint64_t step = 0; step <= 4; ++step) {
                download.steps.emplace_back(static_cast<std::int64_t>(step * 400), size * step / 5);
            }
            machine_->offer_download(mod.workshop_id, download);
        }
        // More installed than the list uses: mods of servers that are gone from it, with ids far
        // above the generator's.
        for (std::size_t i = installed.size(); i < installed_count; ++i) {
            const std::uint64_t id = 3'900'000'000ULL + i;
            machine_->install(id, 5'000'000 + (i % 89) * 1'500'000, 1765000000 - i * 3600,
                              fmt::format("Retired server pack {}", i + 1));
            installed.push_back(std::to_string(id));
        }
        machine_->write_state();
        return installed;
    }

    Options options_;
    fs::path root_;
    std::optional<desktop::testing::FakeSteamMachine> machine_;
    fs::path home_;
    fs::path steam_;
    fs::path record_;
    core::Wire wire_;
    std::mutex published_mutex_;
    std::string body_; // under published_mutex_
    std::string etag_; // under published_mutex_
    std::string snapshot_url_;
    std::vector<std::string> installed_;
    std::atomic<unsigned> failures_left_ = 0;
    std::vector<std::unique_ptr<a2s::testing::FakeA2sServer>> a2s_;
    pid_t game_ = 0;
    std::unique_ptr<desktop::testing::FakeHttpServer> http_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return usage(fmt::format("{} needs a value", arg));
        }
        const std::string_view value = argv[++i];
        if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--program") {
            options.program = value;
        } else if (arg == "--helper-dir") {
            options.helper_dir = value;
        } else if (arg == "--fake-game") {
            options.fake_game = value;
        } else if (arg == "--servers") {
            if (!parse_number(value, options.servers) || options.servers == 0) {
                return usage("--servers takes a positive count");
            }
        } else if (arg == "--seed") {
            if (!parse_number(value, options.seed)) {
                return usage("--seed takes a number");
            }
        } else if (arg == "--list-service") {
            if (value != "up" && value != "down") {
                return usage("--list-service takes up or down");
            }
            options.list_service = value == "up";
        } else if (arg == "--machine") {
            if (std::ranges::find(machines, value) == std::end(machines)) {
                return usage("--machine takes normal, no-steam, no-dayz, broken-helper or no-library");
            }
            options.machine = value;
        } else if (arg == "--installed-mods") {
            if (!parse_number(value, options.installed_mods)) {
                return usage("--installed-mods takes a count");
            }
        } else if (arg == "--game") {
            if (value != "closed" && value != "running") {
                return usage("--game takes closed or running");
            }
            options.game_running = value == "running";
        } else if (arg == "--live-servers") {
            if (value != "yes" && value != "no") {
                return usage("--live-servers takes yes or no");
            }
            options.live_servers = value == "yes";
        } else {
            return usage(fmt::format("unknown argument {}", arg));
        }
    }
    if (options.dir.empty() || options.program.empty() || options.helper_dir.empty()) {
        return usage("--dir, --program and --helper-dir are required");
    }
    raise_descriptor_limit();
    DemoWorld world(options);
    if (auto built = world.build(); !built) {
        fmt::print(stderr, "demo_world: {}\n", built.error());
        return 1;
    }
    fmt::print("{}\n", world.describe().dump());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        fmt::print("{}\n", world.command(line));
        std::fflush(stdout);
    }
    return 0;
}
