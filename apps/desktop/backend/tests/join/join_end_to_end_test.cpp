// Joins through the built program, end to end: vextral_headless (a copy, so the real varrow and
// the stand-in Steam library sit beside it), a snapshot file naming a fake A2S server on
// loopback, a temporary Steam library with DayZ, a fake Steam client first on PATH and a fake
// Proton, each recording how it was started and starting a fake DayZ_x64.exe. Where the machine
// allows it, the driver runs in a mount namespace of its own that shows the world's folders at
// Steam's system folders for compatibility tools, so what this machine has installed there never
// counts. Every process the test causes is tracked by pid and ended by pid; none may be left when
// a case ends.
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
#include <sys/wait.h>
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

// The driver with varrow and the stand-in Steam library beside it, copied once for all cases.
const fs::path& program_folder() {
    static TempDir folder;
    static const bool copied = [] {
        testing::copy_program(VEXTRAL_HEADLESS_PATH, folder / "vextral_headless");
        testing::copy_program(fs::path(VARROW_WITH_STEAM_DIR) / "varrow", folder / "varrow");
        testing::copy_program(fs::path(VARROW_WITH_STEAM_DIR) / "libsteam_api.so",
                              folder / "libsteam_api.so");
        return true;
    }();
    (void)copied;
    return folder.path();
}

// Whether the driver can run in a mount namespace of its own here, with folders mounted at Steam's
// system folders as every world mounts them.
bool private_mounts_work() {
    static const bool works = [] {
        TempDir empty;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int nothing = ::open("/dev/null", O_WRONLY);
            ::dup2(nothing, STDERR_FILENO);
            const std::string folder = empty.path().string();
            ::execl(VEXTRAL_IN_PRIVATE_MOUNTS, VEXTRAL_IN_PRIVATE_MOUNTS, folder.c_str(),
                    "/usr/share/steam/compatibilitytools.d", folder.c_str(),
                    "/usr/local/share/steam/compatibilitytools.d", "--", "/bin/true", nullptr);
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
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

// How Steam is installed on the world's machine.
enum class SteamKind { native, flatpak };

struct Options {
    std::size_t mods = 10;
    std::size_t installed = 0; // the first mods, already installed and known to Steam
    bool steam_running = true;
    std::int64_t download_ms = 120; // how long each download takes in the stand-in Steam
    bool mods_change_after_first_check = false;
    std::string game_wait_ms = "20000";
    std::string session_watch_ms = "100";
    SteamKind steam = SteamKind::native;
    bool steam_command = true;      // `steam` on PATH (native), `flatpak` on PATH (Flatpak)
    bool runtime_installed = true;  // Steam Linux Runtime 3.0 (sniper), which every Proton names
    bool battleye_installed = true; // Proton BattlEye Runtime
    // Steam's own Protons and the custom tools installed, and what config.vdf maps DayZ and all
    // titles to (FakeSteamLayout).
    std::vector<std::string> protons = {"Proton 9.0"};
    std::vector<testing::CustomTool> custom_tools = {};
    std::optional<std::string> dayz_tool = std::nullopt;
    std::optional<std::string> default_tool = std::nullopt;
    bool library_in_home_folder = false;     // DayZ in ~/Games/SteamLibrary (granted to a Flatpak)
    bool library_starts_a_process = false;   // the Steam library of every helper run starts one
    std::string library_process_leaves = ""; // how it leaves the helper's group (FakeSteamMachine)
    // Installed tools whose files are damaged; with a folder made unreadable, the driver runs kept
    // to file modes as a player's program is, also when the test runs as root.
    std::vector<testing::DamagedTool> damaged = {};
};

// One machine for one join: its own HOME, Steam library, fake programs and driver.
class JoinWorld {
public:
    explicit JoinWorld(Options options)
        : options_(std::move(options)),
          machine_(root_.path(), fs::path(VEXTRAL_FAKE_GAME_TOOL), layout_of(options_)),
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
            if (testing::process_alive(pid) && is_under(exe, root_.path())) {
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
        fs::path program = program_folder() / "vextral_headless";
        std::vector<std::string> arguments{"--session-watch-ms", options_.session_watch_ms, "--game-wait-ms",
                                           options_.game_wait_ms};
        if (std::ranges::any_of(options_.damaged, [](const testing::DamagedTool& damaged) {
                return damaged.damage == testing::ToolDamage::unreadable;
            })) {
            arguments.insert(arguments.begin(), program.string());
            program = VEXTRAL_WITHOUT_PERMISSION_OVERRIDE;
        }
        if (private_mounts_work()) {
            std::vector<std::string> wrapped;
            for (const auto& [folder, mounted_at] : machine_.system_tool_folders()) {
                wrapped.insert(wrapped.end(), {folder.string(), mounted_at.string()});
            }
            wrapped.insert(wrapped.end(), {"--", program.string()});
            arguments.insert(arguments.begin(), wrapped.begin(), wrapped.end());
            program = VEXTRAL_IN_PRIVATE_MOUNTS;
        }
        driver_ = std::make_unique<HeadlessClient>(environment, root_ / "driver.log", arguments, program);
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
            // As the player's own start would: in the game's folder, with a server to join.
            if (::chdir(dayz_.c_str()) != 0) {
                ::_exit(127);
            }
            ::execl(game.c_str(), game.c_str(), "-connect=127.0.0.1", "-port=2302", nullptr);
            ::_exit(127);
        }
        own_game_ = pid;
        for (int i = 0; i < 200 && game_pid() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Tells the game to end and waits until its pid is gone. A game a starter was asked for may
    // not have written its pid yet: it is waited for, so no game outlives the case.
    void end_game() {
        if (!fs::exists(record_ / "no-game") && !launches().empty()) {
            wait_for_the_game_record();
        }
        testing::write_text(record_ / "stop-game", "");
        const int pid = game_pid();
        for (int i = 0; i < 300 && testing::process_alive(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (own_game_ > 0) {
            int status = 0;
            ::waitpid(own_game_, &status, 0);
            own_game_ = 0;
        }
    }

    // Waits until the game has recorded its start (it writes its pid after its record): the probe
    // can see the game's process a moment before that.
    void wait_for_the_game_record() const {
        for (int i = 0; i < 1000 && game_pid() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    // The threads of the running driver, counted in /proc.
    std::size_t driver_threads() const {
        std::size_t count = 0;
        std::error_code error;
        const auto tasks = fs::path("/proc") / std::to_string(driver_->process().pid()) / "task";
        for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
            ++count;
        }
        return count;
    }
    const testing::FakeSteamMachine& machine() const { return machine_; }
    fs::path runtime() const { return machine_.runtime(); }
    fs::path battleye() const { return machine_.battleye(); }
    const fs::path& home() const { return home_; }
    // A path of the Flatpak's application folder as its sandbox names it (under the home).
    fs::path in_sandbox(const fs::path& path) const { return machine_.in_sandbox(path); }
    // The records of the stand-in programs of this name, in the order they ran.
    std::vector<json> launches_of(std::string_view program) const {
        std::vector<json> found;
        for (const auto& launch : launches()) {
            if (launch["program"] == program) {
                found.push_back(launch);
            }
        }
        return found;
    }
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
    static testing::FakeSteamLayout layout_of(const Options& options) {
        return testing::FakeSteamLayout{
            .kind = options.steam == SteamKind::flatpak ? testing::FakeSteamLayout::Kind::flatpak
                                                        : testing::FakeSteamLayout::Kind::native,
            .steam_command = options.steam_command,
            .protons = options.protons,
            .custom_tools = options.custom_tools,
            .dayz_tool = options.dayz_tool,
            .default_tool = options.default_tool,
            .runtime = options.runtime_installed,
            .battleye = options.battleye_installed,
            .library_in_home_folder = options.library_in_home_folder,
            .damaged = options.damaged,
        };
    }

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
        if (options_.library_starts_a_process) {
            machine_.start_a_process_with_the_library(record_ / "library-process.pid",
                                                      options_.library_process_leaves);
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

// One way a join reaches the game: the machine's Steam and what it holds, and the compat tool
// that must run DayZ (one of Steam's Protons by its folder under the Steam root, "steamapps/...",
// else a custom tool by its name), none for the Steam client.
struct Road {
    const char* name;
    Options options;
    std::optional<std::string> tool;
};

// Whether the road needs the world's folders at Steam's system folders.
bool needs_system_folders(const Road& road) {
    return std::ranges::any_of(road.options.custom_tools, [](const testing::CustomTool& tool) {
        return tool.place == testing::ToolPlace::usr_share ||
               tool.place == testing::ToolPlace::usr_local_share;
    });
}

// The arguments the game must get for a join with `mods` mods.
std::vector<std::string> game_arguments(std::size_t count) {
    std::string mods;
    for (const auto id : mod_ids(count)) {
        mods += (mods.empty() ? "" : ";") + std::string("!skelvane/") + link_name(id);
    }
    return {fmt::format("-connect=127.0.0.1"),
            fmt::format("-port={}", live_port),
            "-nolauncher",
            "-world=empty",
            "-skipIntro",
            "-password=open sesame",
            "-name=Survivor",
            "-mod=" + mods,
            "-cpuCount=4"};
}

json joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return json(head);
}

// The variables Steam gives the tool `tool` in its runtime, with paths as the program that reads
// them sees them (inside the sandbox for a Flatpak Steam). DayZ's library comes first; the tools
// are all in the Steam root's.
json compat_variables(const JoinWorld& world, const fs::path& tool) {
    const auto seen = [&](const fs::path& path) { return world.machine().in_sandbox(path).string(); };
    const auto library = world.machine().library();
    std::string libraries = seen(library);
    if (library != world.steam()) {
        libraries += ":" + seen(world.steam());
    }
    return json{{"SteamAppId", "221100"},
                {"SteamGameId", "221100"},
                {"STEAM_COMPAT_APP_ID", "221100"},
                {"STEAM_COMPAT_DATA_PATH", seen(library / "steamapps/compatdata/221100")},
                {"STEAM_COMPAT_CLIENT_INSTALL_PATH", seen(world.steam())},
                {"STEAM_COMPAT_INSTALL_PATH", seen(world.dayz())},
                {"STEAM_COMPAT_LIBRARY_PATHS", libraries},
                {"STEAM_COMPAT_TOOL_PATHS", seen(tool) + ":" + seen(world.runtime())},
                {"PROTON_BATTLEYE_RUNTIME", seen(world.battleye())}};
}

// Checks the chain of stand-ins the join's launch went through, program by program: each was
// called exactly as the real one is, down to the game, and the tool that ran is the road's (the
// path the stand-in was started as).
void expect_launch_chain(const JoinWorld& world, const Road& road) {
    const auto launches = world.launches();
    std::vector<std::string> programs;
    for (const auto& launch : launches) {
        programs.push_back(launch["program"].get<std::string>());
    }
    const auto game = game_arguments(road.options.mods);
    const bool proton_route = road.tool.has_value();
    const bool flatpak = road.options.steam == SteamKind::flatpak;
    const auto seen = [&](const fs::path& path) { return world.machine().in_sandbox(path).string(); };
    const auto tool = !proton_route                          ? fs::path()
                      : road.tool->starts_with("steamapps/") ? world.steam() / *road.tool
                                                             : world.machine().custom_tool_path(*road.tool);
    const auto proton_command =
        joined({seen(tool / "proton"), "waitforexitandrun", seen(world.dayz() / "DayZ_BE.exe")}, game);
    const auto variables = proton_route ? compat_variables(world, tool) : json();
    std::vector<std::string> chain;
    if (flatpak) {
        chain.emplace_back("flatpak");
    }
    if (proton_route) {
        chain.insert(chain.end(), {"_v2-entry-point", "proton"});
    } else {
        chain.emplace_back("steam");
    }
    chain.emplace_back("DayZ_x64.exe");
    ASSERT_EQ(programs, chain);

    std::size_t at = 0;
    if (flatpak) {
        if (proton_route) {
            std::vector<std::string> head{"run", "--command=" + seen(world.runtime() / "_v2-entry-point"),
                                          "--cwd=" + seen(world.dayz())};
            for (const auto& name :
                 {"SteamAppId", "SteamGameId", "STEAM_COMPAT_APP_ID", "STEAM_COMPAT_DATA_PATH",
                  "STEAM_COMPAT_CLIENT_INSTALL_PATH", "STEAM_COMPAT_INSTALL_PATH",
                  "STEAM_COMPAT_LIBRARY_PATHS", "STEAM_COMPAT_TOOL_PATHS", "PROTON_BATTLEYE_RUNTIME"}) {
                head.push_back(fmt::format("--env={}={}", name, variables[name].get<std::string>()));
            }
            head.insert(head.end(), {"com.valvesoftware.Steam", "--verb=waitforexitandrun", "--"});
            EXPECT_EQ(launches[at]["args"], joined(head, proton_command.get<std::vector<std::string>>()));
        } else {
            EXPECT_EQ(launches[at]["args"],
                      joined({"run", "com.valvesoftware.Steam", "-applaunch", "221100"}, game));
        }
        ++at;
    }
    auto sandboxed = variables;
    if (flatpak && proton_route) {
        sandboxed["FAKE_SANDBOX_HOME"] = world.home() / ".var/app/com.valvesoftware.Steam";
    }
    if (proton_route) {
        const auto& entry = launches[at++];
        EXPECT_EQ(entry["self"], seen(world.runtime() / "_v2-entry-point"));
        EXPECT_EQ(entry["args"],
                  joined({"--verb=waitforexitandrun", "--"}, proton_command.get<std::vector<std::string>>()));
        EXPECT_EQ(entry["cwd"], world.dayz().string());
        EXPECT_EQ(entry["env"], sandboxed);
        const auto& proton = launches[at++];
        EXPECT_EQ(proton["self"], seen(tool / "proton")) << "the tool that ran DayZ";
        EXPECT_EQ(proton["args"], joined({"waitforexitandrun", seen(world.dayz() / "DayZ_BE.exe")}, game));
        auto inside = sandboxed;
        inside["STAND_IN_RUNTIME"] = seen(world.runtime());
        EXPECT_EQ(proton["env"], inside);
    } else {
        EXPECT_EQ(launches[at++]["args"], joined({"-applaunch", "221100"}, game));
    }
    EXPECT_EQ(launches[at]["args"], json(game));
    EXPECT_EQ(launches[at]["cwd"], world.dayz().string());
}

// The row's name where a test's parameter is printed.
void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

class JoinEndToEnd : public ::testing::TestWithParam<Road> {};

TEST_P(JoinEndToEnd, DownloadsLinksStartsTheGameAndEndsTheSession) {
    const auto& road = GetParam();
    if (needs_system_folders(road) && !private_mounts_work()) {
        GTEST_SKIP() << "this machine gives no mount namespace to show a tool at Steam's system folders";
    }
    JoinWorld world(road.options);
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
    EXPECT_EQ(last["progress"].size(), road.options.mods);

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
    EXPECT_EQ(reported.size(), road.options.mods);

    // The game got the join's arguments exactly, through the route's programs.
    world.wait_for_the_game_record();
    expect_launch_chain(world, road);

    // Every link points at its downloaded folder.
    for (const auto id : mod_ids(road.options.mods)) {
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

// The table of routes: the Steam client for a line it takes, else the compat tool Steam would run
// DayZ with, as Steam starts it (natively or inside the Flatpak's sandbox).
const std::string proton9 = "steamapps/common/Proton 9.0";
const std::string experimental = "steamapps/common/Proton - Experimental";
const std::string proton9_beta = "steamapps/common/Proton 9.0 (Beta)";
using testing::ToolPlace;
INSTANTIATE_TEST_SUITE_P(
    Roads, JoinEndToEnd,
    ::testing::Values(
        Road{"TenModsGoThroughTheSteamClient", Options{.mods = 10}, std::nullopt},
        Road{"TenModsGoThroughTheFlatpakSteamClient", Options{.mods = 10, .steam = SteamKind::flatpak},
             std::nullopt},
        Road{"EightyModsGoToTheOnlyProtonInItsRuntime", Options{.mods = 80}, proton9},
        Road{"EightyModsGoToProtonInItsRuntimeInsideTheFlatpak",
             Options{.mods = 80, .steam = SteamKind::flatpak}, proton9},
        Road{"DayzsOwnMappingWinsOverTheDefault",
             Options{.mods = 80,
                     .protons = {"Proton 9.0", "Proton - Experimental"},
                     .dayz_tool = "proton_9",
                     .default_tool = "proton_experimental"},
             proton9},
        Road{"TheDefaultMappingToExperimentalWinsOverAnOldNumberedProton",
             Options{.mods = 80,
                     .protons = {"Proton 5.13", "Proton - Experimental"},
                     .default_tool = "proton_experimental"},
             experimental},
        Road{"WithoutAMappingExperimentalWinsOverANewerNumberedProton",
             Options{.mods = 80, .protons = {"Proton 9.0", "Proton - Experimental"}}, experimental},
        Road{"ACustomToolMappedForDayz",
             Options{.mods = 80, .custom_tools = {{"GE-Proton9-20"}}, .dayz_tool = "GE-Proton9-20"},
             "GE-Proton9-20"},
        Road{"ACustomToolMappedForDayzInsideTheFlatpak",
             Options{.mods = 80,
                     .steam = SteamKind::flatpak,
                     .custom_tools = {{"GE-Proton9-20"}},
                     .dayz_tool = "GE-Proton9-20"},
             "GE-Proton9-20"},
        Road{"ALibraryInAHomeFolderGrantedToTheFlatpakIsSeenInPlace",
             Options{.mods = 80, .steam = SteamKind::flatpak, .library_in_home_folder = true}, proton9},
        Road{"ACustomToolOfADistributionPackageInUsrShare",
             Options{.mods = 80,
                     .custom_tools = {{"proton-cachyos", ToolPlace::usr_share}},
                     .dayz_tool = "proton-cachyos"},
             "proton-cachyos"},
        Road{"ACustomToolInUsrLocalShare",
             Options{.mods = 80,
                     .custom_tools = {{"GE-Proton10-4", ToolPlace::usr_local_share}},
                     .dayz_tool = "GE-Proton10-4"},
             "GE-Proton10-4"},
        Road{"ACustomToolInAFolderOfSteamExtraCompatToolsPaths",
             Options{.mods = 80,
                     .custom_tools = {{"GE-Proton10-4", ToolPlace::extra_path}},
                     .default_tool = "GE-Proton10-4"},
             "GE-Proton10-4"},
        Road{"TheSteamRootsToolWinsOverOneOfTheSameNameInASystemFolder",
             Options{.mods = 80,
                     .custom_tools = {{"GE-Proton10-4", ToolPlace::usr_share, "GE-Proton10-4-packaged"},
                                      {"GE-Proton10-4"}},
                     .dayz_tool = "GE-Proton10-4"},
             "GE-Proton10-4"},
        Road{"ACompatibilityToolExtensionOfTheFlatpak",
             Options{.mods = 80,
                     .steam = SteamKind::flatpak,
                     .custom_tools = {{"GE-Proton (Flatpak)", ToolPlace::flatpak_extension, "Proton-GE"}},
                     .dayz_tool = "GE-Proton (Flatpak)"},
             "GE-Proton (Flatpak)"},
        Road{"AToolAUtilityExtensionOfTheFlatpakShips",
             Options{.mods = 80,
                     .steam = SteamKind::flatpak,
                     .custom_tools = {{"SteamTinkerLaunch", ToolPlace::flatpak_utility, "steamtinkerlaunch"}},
                     .dayz_tool = "SteamTinkerLaunch"},
             "SteamTinkerLaunch"},
        Road{"DayzMappedToProton9NamedAsInItsBeta",
             Options{.mods = 80, .protons = {"Proton 8.0", "Proton 9.0 (Beta)"}, .dayz_tool = "proton_9"},
             proton9_beta},
        Road{"WithoutAMappingProton9NamedAsInItsBetaIsNewerThan8",
             Options{.mods = 80, .protons = {"Proton 8.0", "Proton 9.0 (Beta)"}}, proton9_beta}),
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
        int exit_status = 0; // of the driver once its input closes; -9 when the case killed it
    };
    // The Steam library of the helper started a process that left the helper's process group; the
    // program then dies without a chance to clean up: the system's death signal must end the helper,
    // the helper's guard what the library started, and the check at the end of the case finds no
    // process of the program's folder left in /proc.
    const auto killed_with_the_librarys_process = [](JoinWorld& world) {
        world.driver().send("join_server", {{"serverId", server}});
        ASSERT_EQ(world.wait_for_stage("downloading")["stage"], "downloading");
        ASSERT_FALSE(world.driver().wait_for_event("download-progress").is_null());
        const int started = std::atoi(testing::read_text(world.record() / "library-process.pid").c_str());
        ASSERT_GT(started, 0);
        const auto running = world.leftovers();
        for (const int pid : {started, 0}) {
            EXPECT_TRUE(std::ranges::any_of(running, [&](const ProcessInfo& p) {
                return p.exe.filename() == "varrow" && (pid == 0 || p.pid == pid);
            })) << (pid == 0 ? "the helper runs" : "the library's process runs");
        }
        world.driver().process().kill();
        world.driver().process().wait();
        EXPECT_TRUE(testing::process_ends_within(started, std::chrono::seconds(5)))
            << "the library's process outlived the program";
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
             EXPECT_EQ(world.launches_of("steam").size(), 1U);
             world.wait_for_the_game_record();
             EXPECT_EQ(world.launches_of("DayZ_x64.exe").size(), 1U);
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
             EXPECT_TRUE(world.launches_of("steam").empty());
             world.end_game();
         }},
        {"a plain folder stands at a link path", Options{.mods = 2, .installed = 2},
         [&](JoinWorld& world) {
             const auto path = world.dayz() / "!skelvane" / link_name(first_mod);
             testing::write_text(path / "keep.txt", "mine");
             const auto answer = world.join();
             expect_error(world, answer, "operation_failed");
             // Named in the DayZ folder as the program found it (through Steam's ~/.steam/steam).
             const auto found = world.driver().call("get_settings")["value"]["effectiveDayzPath"];
             ASSERT_TRUE(found.is_string()) << found.dump();
             EXPECT_EQ(
                 answer["error"]["message"],
                 fmt::format(
                     "refusing to remove {}: not a link",
                     (fs::path(found.get<std::string>()) / "!skelvane" / link_name(first_mod)).string()));
             EXPECT_EQ(testing::read_text(path / "keep.txt"), "mine");
             EXPECT_TRUE(world.launches().empty());
         }},
        {"the program killed outright during a download, the Steam library's process having called setsid",
         Options{.mods = 2,
                 .download_ms = 60000,
                 .library_starts_a_process = true,
                 .library_process_leaves = "session"},
         killed_with_the_librarys_process, -SIGKILL},
        {"the program killed outright during a download, the Steam library's process orphaned by a double "
         "fork",
         Options{.mods = 2,
                 .download_ms = 60000,
                 .library_starts_a_process = true,
                 .library_process_leaves = "by-double-fork"},
         killed_with_the_librarys_process, -SIGKILL},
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
        EXPECT_EQ(world.driver().finish(), c.exit_status);
        world.expect_no_leftovers();
    }
}

// A join that cannot start the game fails right after the live check, before anything is
// downloaded or linked, with a message naming what to install; a program of the route that
// refuses its call fails the join at once with its exit status and its last error line.
TEST(JoinEndToEndRoutes, AJoinThatCannotStartTheGameFailsBeforeItChangesAnything) {
    struct Case {
        const char* name;
        Options options;
        std::string message;
    };
    // "{steam}" stands for the world's Steam root as the program finds it, links resolved.
    const Case cases[] = {
        {"Proton's runtime is not installed", Options{.mods = 80, .runtime_installed = false},
         "Proton 9.0 runs in \"Steam Linux Runtime 3.0 (sniper)\" (app 1628350), which is not installed. "
         "Install it from Steam's Tools, then join again. DayZ has to start straight through Proton for this "
         "server because its launch request is too long for the Steam client ("},
        {"the BattlEye runtime is not installed", Options{.mods = 80, .battleye_installed = false},
         "DayZ's BattlEye needs \"Proton BattlEye Runtime\" (app 1161040) under Proton, which is not "
         "installed. Install it from Steam's Tools, then join again. DayZ has to start straight through "
         "Proton"},
        {"no Steam client command and no Proton", Options{.mods = 10, .steam_command = false, .protons = {}},
         "Could not start DayZ: no Proton of Steam's own is installed. Install Proton Experimental from "
         "Steam's "
         "Tools, or choose a compatibility tool under DayZ's Properties, Compatibility. DayZ has to start "
         "straight through Proton because the Steam client's steam command was not found on PATH."},
        {"DayZ mapped to a Proton that is not installed", Options{.mods = 80, .dayz_tool = "proton_8"},
         "Could not start DayZ: DayZ is set in Steam to run with Proton 8.0, which is in none of your Steam "
         "libraries ({steam}). Install it from Steam's Tools, or choose another tool under DayZ's "
         "Properties, "
         "Compatibility. DayZ has to start"},
        {"DayZ mapped to a custom tool that is nowhere: every place looked in, and no claim where it goes",
         Options{.mods = 80, .dayz_tool = "GE-Proton9-20"},
         "Could not start DayZ: DayZ is set in Steam to run with \"GE-Proton9-20\", which is in none of the "
         "folders Steam reads compatibility tools from (/usr/share/steam/compatibilitytools.d, "
         "/usr/local/share/steam/compatibilitytools.d, {steam}/compatibilitytools.d). Install it, or choose "
         "another tool under DayZ's Properties, Compatibility. DayZ has to start"},
        {"all titles mapped to a Proton that is not installed, in the Flatpak",
         Options{.mods = 80, .steam = SteamKind::flatpak, .default_tool = "proton_experimental"},
         "Could not start DayZ: Steam's default compatibility tool, Proton Experimental, is in none of your "
         "Steam libraries ({steam}). Install it from Steam's Tools, or choose another one in Steam's "
         "Settings, "
         "Compatibility. DayZ has to start"},
        {"a custom tool extension of the Flatpak that is not installed",
         Options{.mods = 80, .steam = SteamKind::flatpak, .dayz_tool = "GE-Proton (Flatpak)"},
         "Could not start DayZ: DayZ is set in Steam to run with \"GE-Proton (Flatpak)\", which is in none "
         "of the folders Steam reads compatibility tools from (the Flatpak Steam's compatibility tool "
         "extensions (com.valvesoftware.Steam.CompatibilityTool.*), the Flatpak Steam's utility extensions "
         "(com.valvesoftware.Steam.Utility.*), {steam}/compatibilitytools.d). Install it"},
        {"DayZ mapped to Steam's Proton 9.0, installed but without its proton",
         Options{.mods = 80,
                 .dayz_tool = "proton_9",
                 .damaged = {{"Proton 9.0", testing::ToolDamage::program_missing}}},
         "Could not start DayZ: DayZ is set in Steam to run with Proton 9.0, which is installed but "
         "incomplete: "
         "its proton is missing from {steam}/steamapps/common/Proton 9.0. Verify it in Steam (Library, "
         "Proton "
         "9.0, Properties, Installed Files, Verify integrity of tool files), then join again. DayZ has to "
         "start"},
        {"no mapping: Experimental without its toolmanifest.vdf is named, Proton 9.0 does not run instead",
         Options{.mods = 80,
                 .protons = {"Proton 9.0", "Proton - Experimental"},
                 .damaged = {{"Proton - Experimental", testing::ToolDamage::manifest_missing}}},
         "Could not start DayZ: Steam would run DayZ with Proton Experimental, which is installed but "
         "incomplete: its toolmanifest.vdf is missing from {steam}/steamapps/common/Proton - Experimental. "
         "Verify it in Steam (Library, Proton Experimental, Properties, Installed Files, Verify integrity of "
         "tool files), then join again. DayZ has to start"},
        {"all titles mapped to a Proton installed without its proton, in the Flatpak",
         Options{.mods = 80,
                 .steam = SteamKind::flatpak,
                 .default_tool = "proton_9",
                 .damaged = {{"Proton 9.0", testing::ToolDamage::program_missing}}},
         "Could not start DayZ: Steam's default compatibility tool, Proton 9.0, is installed but incomplete: "
         "its proton is missing from {steam}/steamapps/common/Proton 9.0. Verify it in Steam (Library, "
         "Proton "
         "9.0, Properties, Installed Files, Verify integrity of tool files), then join again. DayZ has to "
         "start"},
        {"the runtime Proton runs in, installed without its entry point",
         Options{.mods = 80, .damaged = {{"SteamLinuxRuntime_sniper", testing::ToolDamage::program_missing}}},
         "Could not start DayZ: Proton 9.0 runs in \"Steam Linux Runtime 3.0 (sniper)\" (app 1628350), which "
         "is installed but incomplete: its _v2-entry-point is missing from "
         "{steam}/steamapps/common/SteamLinuxRuntime_sniper. Verify it in Steam (Library, Steam Linux "
         "Runtime "
         "3.0 (sniper), Properties, Installed Files, Verify integrity of tool files), then join again. DayZ "
         "has "
         "to start"},
        {"DayZ mapped to a custom tool in a folder the player may not read",
         Options{.mods = 80,
                 .custom_tools = {{"GE-Proton9-20"}},
                 .dayz_tool = "GE-Proton9-20",
                 .damaged = {{"GE-Proton9-20", testing::ToolDamage::unreadable}}},
         "Could not start DayZ: DayZ is set in Steam to run with \"GE-Proton9-20\", which may be in "
         "{steam}/compatibilitytools.d/GE-Proton9-20: your user may not read that folder. Make it readable "
         "for "
         "your user again, or install the tool again, then join again. DayZ has to start"},
        {"a Flatpak Steam without the flatpak command",
         Options{.mods = 80, .steam = SteamKind::flatpak, .steam_command = false},
         "Could not start DayZ: Steam is installed as a Flatpak, but the flatpak command was not found on "
         "PATH. "
         "Make sure Flatpak's flatpak command can be run, then join again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JoinWorld world(c.options);
        ASSERT_TRUE(world.start_driver().started());
        const auto answer = world.join();
        ASSERT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"]["code"], "launch_failed");
        const auto message = answer["error"]["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("Could not start DayZ: ")) << message;
        auto expected = c.message;
        for (auto at = expected.find("{steam}"); at != std::string::npos; at = expected.find("{steam}")) {
            expected.replace(at, 7, fs::canonical(world.steam()).string());
        }
        EXPECT_NE(message.find(expected), std::string::npos) << message;
        // Nothing changed: no download, no link, nothing started.
        const auto stages = stages_of(world.statuses_until_finished());
        EXPECT_EQ(stages, (std::vector<std::string>{"checking"})) << json(stages).dump();
        for (const auto& event : world.driver().events()) {
            EXPECT_NE(event["event"], "download-progress");
        }
        EXPECT_TRUE(fs::is_empty(world.workshop())) << "nothing was downloaded";
        EXPECT_FALSE(fs::exists(fs::symlink_status(world.dayz() / "!skelvane"))) << "nothing was linked";
        EXPECT_TRUE(world.launches().empty());
        EXPECT_EQ(world.driver().finish(), 0);
        world.expect_no_leftovers();
    }
}

TEST(JoinEndToEndRoutes, AProgramOfTheRouteThatRefusesFailsTheJoinAtOnce) {
    const struct {
        const char* name;
        Options options;
        std::string refusing;  // the stand-in that refuses
        std::string last_line; // what it writes last to standard error
        std::string message;
    } cases[] = {
        {"the Steam client", Options{.mods = 1, .installed = 1}, "steam",
         "steam.sh: cannot reach the running client",
         "Could not start DayZ: the Steam client (steam) ended with exit status 3: steam.sh: cannot reach "
         "the "
         "running client"},
        {"the runtime's entry point", Options{.mods = 80, .installed = 80}, "_v2-entry-point",
         "pressure-vessel-wrap[1]: E: Unable to set up the container\x1b[0m",
         "Could not start DayZ: Proton (_v2-entry-point) ended with exit status 3: pressure-vessel-wrap[1]: "
         "E: "
         "Unable to set up the container\\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Far past the test's own time limit: only the launcher's end can finish this join.
        auto options = c.options;
        options.game_wait_ms = "600000";
        JoinWorld world(options);
        testing::write_text(world.record() / ("refuse-" + c.refusing), "first line\n" + c.last_line + "\n\n");
        ASSERT_TRUE(world.start_driver().started());
        const auto answer = world.join(std::chrono::seconds(60));
        ASSERT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"]["code"], "launch_failed");
        EXPECT_EQ(answer["error"]["message"], c.message);
        EXPECT_EQ(world.statuses_until_finished().back()["state"], "error");
        EXPECT_EQ(world.driver().finish(), 0);
        world.expect_no_leftovers();
    }
}

// A Steam client the request started stays running: the program keeps no thread per join for it.
TEST(JoinEndToEndRoutes, ASteamClientThatNeverExitsHoldsNoThreadPerJoin) {
    JoinWorld world(Options{.mods = 1, .installed = 1});
    testing::write_text(world.record() / "steam-stays", "");
    ASSERT_TRUE(world.start_driver().started());
    std::vector<std::size_t> threads;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(world.record() / "stop-game");
        const auto answer = world.join();
        ASSERT_EQ(answer["ok"], true) << answer.dump() << world.driver_log();
        world.statuses_until_finished();
        world.wait_for_the_game_record();
        world.end_game();
        std::filesystem::remove(world.record() / "game.pid");
        ASSERT_FALSE(world.driver().wait_for_event("session-ended", std::chrono::seconds(10)).is_null());
        threads.push_back(world.driver_threads());
    }
    EXPECT_EQ(world.launches_of("steam").size(), 4U);
    EXPECT_EQ(threads.front(), threads.back()) << "threads after each join: " << json(threads).dump();
    testing::write_text(world.record() / "stop-steam", "");
    EXPECT_EQ(world.driver().finish(), 0);
    world.expect_no_leftovers();
}

// A field of kB of a /proc file of "Name: value kB" lines, in bytes.
std::uint64_t kilobytes_field(const fs::path& file, std::string_view name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    ADD_FAILURE() << "no " << name << " in " << file;
    return 0;
}

// A Steam client the join started writes to its standard error for its whole life. The program
// reads it into a bounded buffer until the launch is judged and keeps nothing after: its memory
// and the machine's shared memory stay where they were, and the client's later writes are refused
// without ending it. The shared memory is the machine's, which other programs change too: the
// bound is well above their noise and far below the 200 MiB kept before.
TEST(JoinEndToEndRoutes, ASteamClientWritingHundredsOfMegabytesToStandardErrorCostsNoMemory) {
    JoinWorld world(Options{.mods = 1, .installed = 1});
    testing::write_text(world.record() / "steam-stays", "");
    ASSERT_TRUE(world.start_driver().started());
    const auto rejoin = [&] {
        const auto answer = world.join();
        ASSERT_EQ(answer["ok"], true) << answer.dump() << world.driver_log();
        world.statuses_until_finished();
        world.wait_for_the_game_record();
    };
    // A first join, so what any join sets up once is in place before the measure.
    rejoin();
    world.end_game();
    std::filesystem::remove(world.record() / "stop-game");
    std::filesystem::remove(world.record() / "game.pid");
    ASSERT_FALSE(world.driver().wait_for_event("session-ended", std::chrono::seconds(10)).is_null());
    const auto status = fs::path("/proc") / std::to_string(world.driver().process().pid()) / "status";
    const auto rss_before = kilobytes_field(status, "VmRSS");
    const auto shared_before = kilobytes_field("/proc/meminfo", "Shmem");

    testing::write_text(world.record() / "steam-error-mb", "200");
    rejoin();
    json written;
    for (int i = 0; i < 6000 && written.is_null(); ++i) {
        const auto text = testing::read_text(world.record() / "steam-error-written");
        written = text.empty() ? json() : json::parse(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(written.is_null()) << "the stand-in client did not finish writing";
    const auto rss_after = kilobytes_field(status, "VmRSS");
    const auto shared_after = kilobytes_field("/proc/meminfo", "Shmem");
    const auto grown = [](std::uint64_t before, std::uint64_t after) {
        return static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
    };
    RecordProperty("rss_growth_bytes", std::to_string(grown(rss_before, rss_after)));
    RecordProperty("shmem_growth_bytes", std::to_string(grown(shared_before, shared_after)));
    RecordProperty("stderr_bytes_taken", written["taken"].dump());
    RecordProperty("stderr_bytes_refused", written["refused"].dump());
    EXPECT_GE(written["taken"].get<std::uint64_t>() + written["refused"].get<std::uint64_t>(),
              std::uint64_t{200} * 1024 * 1024);
    EXPECT_GT(written["refused"].get<std::uint64_t>(), 0U)
        << "writes after the launch was judged are refused";
    EXPECT_LT(grown(rss_before, rss_after), 1024 * 1024) << "the program's resident memory grew";
    EXPECT_LT(grown(shared_before, shared_after), 16 * 1024 * 1024) << "the machine's shared memory grew";
    const auto clients = world.launches_of("steam");
    ASSERT_EQ(clients.size(), 2U);
    EXPECT_TRUE(testing::process_alive(clients.back()["pid"].get<int>())) << "the client's writes ended it";

    testing::write_text(world.record() / "stop-steam", "");
    world.end_game();
    EXPECT_EQ(world.driver().finish(), 0);
    world.expect_no_leftovers();
}

// Two joins in quick succession, the first game gone before the session watcher looked: the first
// session ends when the second join found the game closed, so no minute counts twice.
TEST(JoinEndToEndRoutes, SessionsOfQuickRejoinsNeverOverlap) {
    JoinWorld world(Options{.mods = 1, .installed = 1, .session_watch_ms = "3600000"});
    ASSERT_TRUE(world.start_driver().started());
    ASSERT_EQ(world.join()["ok"], true) << world.driver_log();
    world.statuses_until_finished();
    world.wait_for_the_game_record();
    world.end_game();
    std::filesystem::remove(world.record() / "stop-game");
    std::filesystem::remove(world.record() / "game.pid");
    const auto second = world.join();
    ASSERT_EQ(second["ok"], true) << second.dump() << "\n" << world.driver_log();
    const auto ended = world.driver().wait_for_event("session-ended", std::chrono::seconds(10));
    ASSERT_FALSE(ended.is_null());
    EXPECT_EQ(ended["payload"]["serverId"], server);
    const auto sessions = world.state_file()["sessions"];
    ASSERT_EQ(sessions.size(), 2U) << sessions.dump();
    ASSERT_FALSE(sessions[0]["endedAt"].is_null()) << sessions.dump();
    EXPECT_TRUE(sessions[1]["endedAt"].is_null());
    EXPECT_LE(sessions[0]["endedAt"].get<std::uint64_t>(), sessions[1]["startedAt"].get<std::uint64_t>());
    EXPECT_EQ(ended["payload"]["secs"],
              sessions[0]["endedAt"].get<std::uint64_t>() - sessions[0]["startedAt"].get<std::uint64_t>());
    world.end_game();
    EXPECT_EQ(world.driver().finish(), 0);
    world.expect_no_leftovers();
}

} // namespace
} // namespace vextral::desktop
