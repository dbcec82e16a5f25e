// Joins through the built program, end to end: vextral_headless (a copy, so the real varrow and
// the stand-in Steam library sit beside it), a snapshot file naming a fake A2S server on
// loopback, a temporary Steam library with DayZ, a fake Steam client first on PATH and a fake
// Proton, each recording how it was started and starting a fake DayZ_x64.exe. Every process the
// test causes is tracked by pid and ended by pid; none may be left when a case ends.
#include "fake_a2s_server.hpp"
#include "fakes/fake_steam_machine.hpp"
#include "support/headless_client.hpp"
#include "support/live_server_replies.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/ip/address.hpp>
#include <csignal>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessClient;
using testing::TempDir;

constexpr std::uint64_t first_mod = 1559212036;
constexpr std::string_view server = "127.0.0.1:2302";
// The server answers live on another game port than the list says: the game must use it.
constexpr std::uint16_t live_port = 2402;
constexpr std::string_view password = "open sesame";

std::vector<std::uint64_t> mod_ids(std::size_t count) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(first_mod + i * 7);
    }
    return ids;
}

// "@" and eight base-32 characters of the 64-bit FNV-1a hash of the id, written out here as well
// so the test does not take the names from the code it checks.
std::string link_name(std::uint64_t id) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (int byte = 0; byte < 8; ++byte) {
        hash = (hash ^ ((id >> (8 * byte)) & 0xFFU)) * 0x100000001b3ULL;
    }
    std::string name = "@";
    for (int k = 0; k < 8; ++k) {
        name.push_back("abcdefghijklmnopqrstuvwxyz234567"[(hash >> (5 * k)) & 31U]);
    }
    return name;
}

void copy_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// The driver with varrow and the stand-in Steam library beside it, copied once for all cases.
const fs::path& program_folder() {
    static TempDir folder;
    static const bool copied = [] {
        copy_program(VEXTRAL_HEADLESS_PATH, folder / "vextral_headless");
        copy_program(fs::path(VARROW_WITH_STEAM_DIR) / "varrow", folder / "varrow");
        copy_program(fs::path(VARROW_WITH_STEAM_DIR) / "libsteam_api.so", folder / "libsteam_api.so");
        return true;
    }();
    (void)copied;
    return folder.path();
}

bool is_under(const fs::path& path, const fs::path& folder) {
    const auto text = path.string();
    const auto prefix = folder.string() + "/";
    return text.starts_with(prefix);
}

struct ProcessInfo {
    int pid = 0;
    fs::path exe;
    int parent = 0;
    char state = '?';
};

std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> processes;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        ProcessInfo info;
        info.pid = std::stoi(name);
        std::error_code link_error;
        info.exe = fs::read_symlink(it->path() / "exe", link_error);
        const auto stat = testing::read_text(it->path() / "stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size()) {
            info.state = stat[close + 2];
            info.parent = std::atoi(stat.c_str() + close + 4);
        }
        processes.push_back(info);
    }
    return processes;
}

bool alive(int pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const auto stat = testing::read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct Options {
    std::size_t mods = 10;
    std::size_t installed = 0; // the first mods, already installed and known to Steam
    bool steam_running = true;
    std::int64_t download_ms = 120; // how long each download takes in the stand-in Steam
    bool mods_change_after_first_check = false;
    std::string game_wait_ms = "20000";
};

// One machine for one join: its own HOME, Steam library, fake programs and driver.
class JoinWorld {
public:
    explicit JoinWorld(Options options)
        : options_(std::move(options)), machine_(root_.path(), fs::path(VEXTRAL_FAKE_GAME_TOOL)),
          home_(machine_.home()), steam_(machine_.steam()), dayz_(machine_.dayz()),
          workshop_(machine_.workshop()), record_(machine_.record()) {
        testing::write_text(
            data_folder() / "settings.json",
            R"({"dayzPath":null,"profileName":"Survivor","extraLaunchArgs":" -filePatching  -cpuCount=4 ","snapshotUrl":null})");
        write_steam_state();
        start_a2s_server();
        write_snapshot();
    }

    ~JoinWorld() {
        if (driver_) {
            driver_->process().kill();
            driver_->process().wait();
        }
        end_game();
        // By pid, and only while the pid still runs one of this world's programs (a failed case
        // may leave a helper or a fake behind; the next case must not meet it).
        for (const int pid : started_pids()) {
            std::error_code error;
            const auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
            if (alive(pid) && is_under(exe, root_.path())) {
                ::kill(pid, SIGKILL);
            }
        }
        for (const auto& process : leftovers()) {
            ::kill(process.pid, SIGKILL);
        }
    }

    JoinWorld(const JoinWorld&) = delete;
    JoinWorld& operator=(const JoinWorld&) = delete;

    HeadlessClient& start_driver() {
        auto environment = machine_.environment();
        environment["SKELVANE_SNAPSHOT_FILE"] = (root_ / "servers.json").string();
        environment["SKELVANE_LOG"] = "info";
        driver_ = std::make_unique<HeadlessClient>(
            environment, root_ / "driver.log",
            std::vector<std::string>{"--session-watch-ms", "100", "--game-wait-ms", options_.game_wait_ms},
            program_folder() / "vextral_headless");
        return *driver_;
    }

    json join(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return driver_->call("join_server", {{"serverId", server}, {"password", password}}, timeout);
    }

    // The operation-status payloads from now until the operation has ended, in order.
    std::vector<json> statuses_until_finished() {
        std::vector<json> statuses;
        for (;;) {
            auto event = driver_->wait_for_event("operation-status", std::chrono::seconds(60));
            if (event.is_null()) {
                ADD_FAILURE() << "the operation did not finish";
                return statuses;
            }
            statuses.push_back(event["payload"]);
            if (event["payload"]["state"] != "running") {
                return statuses;
            }
        }
    }

    // Waits for a running status with this stage.
    json wait_for_stage(std::string_view stage) {
        for (;;) {
            auto event = driver_->wait_for_event("operation-status", std::chrono::seconds(30));
            if (event.is_null() || event["payload"]["stage"] == stage ||
                event["payload"]["state"] != "running") {
                return event.is_null() ? event : event["payload"];
            }
        }
    }

    std::vector<json> launches() const {
        std::vector<json> lines;
        std::ifstream in(record_ / "launches.jsonl");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

    json state_file() const {
        const auto text = testing::read_text(data_folder() / "state.json");
        return text.empty() ? json() : json::parse(text);
    }

    std::string driver_log() const { return testing::read_text(root_ / "driver.log"); }

    // Starts the fake game directly, as if the player had started DayZ.
    void start_game_now() {
        const auto game = (dayz_ / "DayZ_x64.exe").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("FAKE_GAME_RECORD_DIR", record_.c_str(), 1);
            ::execl(game.c_str(), game.c_str(), nullptr);
            ::_exit(127);
        }
        own_game_ = pid;
        for (int i = 0; i < 200 && game_pid() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Tells the game to end and waits until its pid is gone.
    void end_game() {
        testing::write_text(record_ / "stop-game", "");
        const int pid = game_pid();
        for (int i = 0; i < 300 && alive(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (own_game_ > 0) {
            int status = 0;
            ::waitpid(own_game_, &status, 0);
            own_game_ = 0;
        }
    }

    int game_pid() const {
        const auto text = testing::read_text(record_ / "game.pid");
        return text.empty() ? 0 : std::atoi(text.c_str());
    }

    // Every process this world started, by the pids they recorded.
    std::vector<int> started_pids() const {
        std::vector<int> pids;
        for (const auto& launch : launches()) {
            pids.push_back(launch["pid"].get<int>());
        }
        pids.push_back(game_pid());
        return pids;
    }

    // Processes running from this world's folders or the driver's, and zombies of the driver.
    std::vector<ProcessInfo> leftovers() const {
        std::vector<ProcessInfo> found;
        const int driver = driver_ ? driver_->process().pid() : -1;
        for (const auto& process : all_processes()) {
            if (driver_ && process.pid == driver) {
                continue;
            }
            const bool ours = is_under(process.exe, root_.path()) ||
                              (is_under(process.exe, program_folder()) && process.state != 'Z');
            if (ours || (process.parent == driver && process.state == 'Z')) {
                found.push_back(process);
            }
        }
        return found;
    }

    // Waits a moment for processes on their way out, then expects none left.
    void expect_no_leftovers() const {
        std::vector<ProcessInfo> left;
        for (int i = 0; i < 200; ++i) {
            left = leftovers();
            if (left.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const auto& process : left) {
            ADD_FAILURE() << "left behind: pid " << process.pid << " " << process.exe << " state "
                          << process.state;
        }
    }

    fs::path data_folder() const { return home_ / ".config/skelvane/SkelvanePreview/data"; }
    const fs::path& dayz() const { return dayz_; }
    const fs::path& workshop() const { return workshop_; }
    const fs::path& steam() const { return steam_; }
    const fs::path& record() const { return record_; }
    const Options& options() const { return options_; }
    HeadlessClient& driver() { return *driver_; }
    // How many A2S_INFO requests the server has seen: one per live check.
    std::size_t info_requests() const {
        std::size_t count = 0;
        for (const auto& request : a2s_->requests()) {
            if (request.size() > 4 && request[4] == 0x54 && !testing::a2st::challenge_in(request)) {
                ++count;
            }
        }
        return count;
    }

private:
    void write_steam_state() {
        const auto ids = mod_ids(options_.mods);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i < options_.installed) {
                machine_.install(ids[i], 2048, 1700000000);
                continue;
            }
            const auto half = options_.download_ms / 2;
            machine_.offer_download(ids[i], {.total = 4096,
                                             .steps = {{0, 0}, {half, 2048}},
                                             .finish_ms = options_.download_ms,
                                             .size_on_disk = 4096,
                                             .timestamp = 1700000100});
        }
        if (!options_.steam_running) {
            machine_.stop_steam(2, "Steam is not running");
        }
        machine_.write_state();
    }

    void start_a2s_server() {
        std::vector<testing::a2st::ModPlan> mods;
        for (const auto id : mod_ids(options_.mods)) {
            mods.push_back(testing::mod(id, fmt::format("Mod {}", id)));
        }
        const auto info = testing::info_payload(testing::with_keywords(
            "battleye,mod,lqs0", [](testing::InfoPlan& plan) { plan.game_port = live_port; }));
        auto served = [&](std::vector<testing::a2st::ModPlan> list) {
            testing::a2st::ServedReplies replies;
            replies.info = info;
            replies.rules = testing::rules_with_mods(std::move(list));
            replies.fragment_payload = 1000;
            return testing::a2st::serve(std::move(replies));
        };
        auto first = served(mods);
        testing::a2st::Responder later = first;
        if (options_.mods_change_after_first_check) {
            std::reverse(mods.begin(), mods.end());
            later = served(mods);
        }
        auto rules_seen = std::make_shared<std::size_t>(0);
        auto responder = [first, later, rules_seen](a2s::ByteView request, std::size_t index) {
            if (request.size() > 4 && request[4] == 0x56) {
                ++*rules_seen;
            }
            return *rules_seen > 1 ? later(request, index) : first(request, index);
        };
        auto started =
            a2s::testing::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"), responder);
        if (!started) {
            throw std::runtime_error("loopback not available: " + started.error());
        }
        a2s_ = std::move(*started);
    }

    void write_snapshot() const {
        json mods = json::array();
        for (const auto id : mod_ids(options_.mods)) {
            mods.push_back({{"workshopId", std::to_string(id)}, {"name", fmt::format("Mod {}", id)}});
        }
        const json snapshot{{"schema", 1},
                            {"scope", "all"},
                            {"generatedAt", 1765000000},
                            {"servers",
                             {{{"ip", "127.0.0.1"},
                               {"gamePort", 2302},
                               {"queryPort", a2s_->endpoint().port()},
                               {"name", "Listed"},
                               {"map", "chernarusplus"},
                               {"players", 1},
                               {"maxPlayers", 60},
                               {"version", "1.28"},
                               {"firstPersonOnly", false},
                               {"battlEye", true},
                               {"password", true},
                               {"mods", mods}}}}};
        testing::write_text(root_ / "servers.json", snapshot.dump());
    }

    Options options_;
    TempDir root_;
    testing::FakeSteamMachine machine_;
    fs::path home_;
    fs::path steam_;
    fs::path dayz_;
    fs::path workshop_;
    fs::path record_;
    std::unique_ptr<a2s::testing::FakeA2sServer> a2s_;
    std::unique_ptr<HeadlessClient> driver_;
    pid_t own_game_ = 0;
};

std::vector<std::string> stages_of(const std::vector<json>& statuses) {
    std::vector<std::string> stages;
    for (const auto& status : statuses) {
        const auto stage = status["stage"].get<std::string>();
        if (stages.empty() || stages.back() != stage) {
            stages.push_back(stage);
        }
    }
    return stages;
}

// True when `seen` holds its stages in the order of `order` (the forwarder may merge changes
// that come close together, so a stage can be missing, never out of place).
bool in_order(const std::vector<std::string>& seen, const std::vector<std::string>& order) {
    std::size_t at = 0;
    for (const auto& stage : seen) {
        while (at < order.size() && order[at] != stage) {
            ++at;
        }
        if (at == order.size()) {
            return false;
        }
    }
    return true;
}

const std::vector<std::string> join_stages{"checking", "downloading", "checking",
                                           "linking",  "launching",   "gameRunning"};

struct Road {
    const char* name;
    std::size_t mods;
    std::string program;
};

class JoinEndToEnd : public ::testing::TestWithParam<Road> {};

TEST_P(JoinEndToEnd, DownloadsLinksStartsTheGameAndEndsTheSession) {
    const auto& road = GetParam();
    JoinWorld world(Options{.mods = road.mods});
    auto& driver = world.start_driver();
    ASSERT_TRUE(driver.started());

    const auto answer = world.join();
    ASSERT_EQ(answer["ok"], true) << answer.dump() << "\n" << world.driver_log();
    EXPECT_EQ(
        answer["value"],
        (json{{"launched", true}, {"message", "DayZ is running; the game handles the server connection."}}));

    const auto statuses = world.statuses_until_finished();
    ASSERT_FALSE(statuses.empty());
    const auto& last = statuses.back();
    EXPECT_EQ(last["state"], "done");
    EXPECT_EQ(last["stage"], "gameRunning");
    EXPECT_EQ(last["message"], "DayZ is running. Connection to the server is handled by the game.");
    EXPECT_EQ(last["serverId"], server);
    const auto stages = stages_of(statuses);
    EXPECT_TRUE(in_order(stages, join_stages)) << json(stages).dump();
    EXPECT_NE(std::ranges::find(stages, "downloading"), stages.end()) << json(stages).dump();
    EXPECT_EQ(last["progress"].size(), road.mods);

    // Progress events carry the join's operation id; each mod reports its whole size at the end.
    std::set<std::string> reported;
    for (const auto& event : driver.events()) {
        if (event["event"] == "download-progress") {
            EXPECT_EQ(event["payload"]["operationId"], last["operationId"]);
            if (event["payload"]["bytesDone"] == event["payload"]["bytesTotal"]) {
                reported.insert(event["payload"]["workshopId"].get<std::string>());
            }
        }
    }
    EXPECT_EQ(reported.size(), road.mods);

    // The game got the join's arguments exactly, through the expected program.
    const auto launches = world.launches();
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_EQ(launches[0]["program"], road.program);
    std::string mods;
    for (const auto id : mod_ids(road.mods)) {
        mods += (mods.empty() ? "" : ";") + std::string("!skelvane/") + link_name(id);
    }
    const std::vector<std::string> game_args{fmt::format("-connect=127.0.0.1"),
                                             fmt::format("-port={}", live_port),
                                             "-nolauncher",
                                             "-world=empty",
                                             "-skipIntro",
                                             "-password=open sesame",
                                             "-name=Survivor",
                                             "-mod=" + mods,
                                             "-cpuCount=4"};
    std::vector<std::string> expected;
    if (road.program == "steam") {
        expected = {"-applaunch", "221100"};
    } else {
        expected = {"waitforexitandrun", (world.dayz() / "DayZ_BE.exe").string()};
        EXPECT_EQ(launches[0]["cwd"], world.dayz().string());
        EXPECT_EQ(launches[0]["env"],
                  (json{{"SteamAppId", "221100"},
                        {"SteamGameId", "221100"},
                        {"STEAM_COMPAT_APP_ID", "221100"},
                        {"STEAM_COMPAT_DATA_PATH", (world.steam() / "steamapps/compatdata/221100").string()},
                        {"STEAM_COMPAT_CLIENT_INSTALL_PATH", world.steam().string()}}));
    }
    expected.insert(expected.end(), game_args.begin(), game_args.end());
    EXPECT_EQ(launches[0]["args"], json(expected));

    // Every link points at its downloaded folder.
    for (const auto id : mod_ids(road.mods)) {
        const auto link = world.dayz() / "!skelvane" / link_name(id);
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_TRUE(fs::equivalent(link, world.workshop() / std::to_string(id))) << link;
    }

    // The session is open under the listed id, then ends with the game.
    auto sessions = world.state_file()["sessions"];
    ASSERT_EQ(sessions.size(), 1U) << sessions.dump();
    EXPECT_EQ(sessions[0]["serverId"], server);
    EXPECT_EQ(sessions[0]["serverName"], "Live name");
    EXPECT_EQ(sessions[0]["gameSeen"], true);
    EXPECT_TRUE(sessions[0]["endedAt"].is_null());

    world.end_game();
    const auto ended = driver.wait_for_event("session-ended", std::chrono::seconds(10));
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended["payload"]["serverId"], server);
    EXPECT_TRUE(ended["payload"]["secs"].is_number_unsigned());
    sessions = world.state_file()["sessions"];
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_FALSE(sessions[0]["endedAt"].is_null());

    EXPECT_EQ(driver.finish(), 0);
    EXPECT_EQ(world.driver_log().find(password), std::string::npos) << "the password reached the log";
    world.expect_no_leftovers();
}

INSTANTIATE_TEST_SUITE_P(Roads, JoinEndToEnd,
                         ::testing::Values(Road{"TenModsGoThroughTheSteamClient", 10, "steam"},
                                           Road{"EightyModsGoStraightToProton", 80, "proton"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The ways a join ends other than the happy one, each on a world of its own.
TEST(JoinEndToEndVariants, EndAsThePlayerExpectsAndLeaveNoProcess) {
    const auto expect_error = [](JoinWorld& world, const json& answer, std::string_view code) {
        ASSERT_TRUE(answer.is_object()) << "no answer\n" << world.driver_log();
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"]["code"], code) << answer.dump() << "\n" << world.driver_log();
    };
    struct Case {
        const char* name;
        Options options;
        std::function<void(JoinWorld&)> run;
    };
    const Case cases[] = {
        {"mods already installed: no download and one live check", Options{.mods = 4, .installed = 4},
         [](JoinWorld& world) {
             const auto answer = world.join();
             ASSERT_EQ(answer["ok"], true) << answer.dump() << world.driver_log();
             const auto statuses = world.statuses_until_finished();
             ASSERT_FALSE(statuses.empty());
             EXPECT_EQ(statuses.back()["stage"], "gameRunning");
             // The forwarder may merge the short linking stage into the next; no stage comes out
             // of place, and nothing downloads.
             const auto stages = stages_of(statuses);
             EXPECT_TRUE(in_order(stages, {"checking", "linking", "launching", "gameRunning"}))
                 << json(stages).dump();
             EXPECT_EQ(std::ranges::find(stages, "downloading"), stages.end()) << json(stages).dump();
             EXPECT_EQ(world.info_requests(), 1U);
             EXPECT_EQ(world.launches().size(), 1U);
             world.end_game();
         }},
        {"the server's mod list changes between the checks",
         Options{.mods = 3, .mods_change_after_first_check = true},
         [&](JoinWorld& world) {
             const auto answer = world.join();
             expect_error(world, answer, "server_changed");
             EXPECT_EQ(world.info_requests(), 2U);
             EXPECT_TRUE(world.launches().empty());
         }},
        {"Steam is not running", Options{.mods = 2, .steam_running = false},
         [&](JoinWorld& world) {
             const auto answer = world.join();
             expect_error(world, answer, "steam_not_running");
             EXPECT_EQ(answer["error"]["message"],
                       "Start Steam and sign in with the account that owns DayZ.");
         }},
        {"a cancel during the download", Options{.mods = 2, .download_ms = 60000},
         [&](JoinWorld& world) {
             const int join = world.driver().send("join_server", {{"serverId", server}});
             const auto downloading = world.wait_for_stage("downloading");
             ASSERT_EQ(downloading["stage"], "downloading") << downloading.dump();
             ASSERT_FALSE(world.driver().wait_for_event("download-progress").is_null());
             const auto cancel =
                 world.driver().call("cancel_operation", {{"operationId", downloading["operationId"]}});
             EXPECT_EQ(cancel, (json{{"id", cancel["id"]}, {"ok", true}, {"value", nullptr}}));
             const auto answer = world.driver().answer(join, std::chrono::seconds(20));
             expect_error(world, answer, "cancelled");
             EXPECT_EQ(world.statuses_until_finished().back()["state"], "cancelled");
             world.expect_no_leftovers(); // the helper is gone while the program still runs
         }},
        {"a cancel once the game is being started",
         Options{.mods = 1, .installed = 1, .game_wait_ms = "1500"},
         [&](JoinWorld& world) {
             testing::write_text(world.record() / "no-game", "");
             const int join = world.driver().send("join_server", {{"serverId", server}});
             const auto launching = world.wait_for_stage("launching");
             ASSERT_EQ(launching["stage"], "launching") << launching.dump();
             const auto cancel =
                 world.driver().call("cancel_operation", {{"operationId", launching["operationId"]}});
             EXPECT_EQ(cancel["error"]["code"], "not_cancellable") << cancel.dump();
             // The join goes on to its own end.
             expect_error(world, world.driver().answer(join, std::chrono::seconds(20)), "launch_timeout");
         }},
        {"the game never appears", Options{.mods = 1, .game_wait_ms = "300"},
         [&](JoinWorld& world) {
             testing::write_text(world.record() / "no-game", "");
             const auto answer = world.join();
             expect_error(world, answer, "launch_timeout");
             EXPECT_EQ(world.launches().size(), 1U);
             const auto state = world.state_file();
             EXPECT_TRUE(state.is_null() || state["sessions"].empty()) << state.dump();
         }},
        {"the game is already running", Options{.mods = 1},
         [&](JoinWorld& world) {
             world.start_game_now();
             ASSERT_FALSE(world.leftovers().empty()) << "the process check sees the world's processes";
             expect_error(world, world.join(), "game_running");
             EXPECT_TRUE(world.launches().empty());
             world.end_game();
         }},
        {"a plain folder stands at a link path", Options{.mods = 2, .installed = 2},
         [&](JoinWorld& world) {
             const auto path = world.dayz() / "!skelvane" / link_name(first_mod);
             testing::write_text(path / "keep.txt", "mine");
             const auto answer = world.join();
             expect_error(world, answer, "operation_failed");
             EXPECT_EQ(answer["error"]["message"],
                       fmt::format("refusing to remove {}: not a link", path.string()));
             EXPECT_EQ(testing::read_text(path / "keep.txt"), "mine");
             EXPECT_TRUE(world.launches().empty());
         }},
        {"a second join while one runs", Options{.mods = 1, .download_ms = 60000},
         [&](JoinWorld& world) {
             const int first = world.driver().send("join_server", {{"serverId", server}});
             const auto downloading = world.wait_for_stage("downloading");
             ASSERT_EQ(downloading["stage"], "downloading") << downloading.dump();
             const auto second = world.join();
             expect_error(world, second, "operation_busy");
             const auto status = world.driver().call("get_operation_status");
             EXPECT_EQ(status["value"]["operationId"], downloading["operationId"])
                 << "the first join is untouched";
             EXPECT_EQ(status["value"]["state"], "running");
             world.driver().call("cancel_operation", {{"operationId", downloading["operationId"]}});
             expect_error(world, world.driver().answer(first, std::chrono::seconds(20)), "cancelled");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JoinWorld world(c.options);
        ASSERT_TRUE(world.start_driver().started());
        c.run(world);
        EXPECT_EQ(world.driver().finish(), 0);
        world.expect_no_leftovers();
    }
}

} // namespace
} // namespace vextral::desktop
