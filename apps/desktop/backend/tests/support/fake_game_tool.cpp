// Stand-ins for what the join starts, one program copied under five names; what it does depends on
// the name it runs as. Each refuses, as the real program would, unless it is called exactly as the
// real one is, writing why to standard error and exiting with status 1; else it records how it was
// started (the path it was started as, arguments, working folder, the Steam variables of its
// environment) as one JSON line in $FAKE_GAME_RECORD_DIR/launches.jsonl and goes on.
//   steam            the Steam client: `steam -applaunch 221100 <arguments>`; starts the game apart
//                    from itself and exits at once, as the real client hands the request to the
//                    running one. A file steam-stays in the record folder makes it stay (as the
//                    client does when the request started it), until stop-steam appears. A file
//                    steam-error-mb holding a number N makes it write N MiB to standard error, half
//                    before it starts the game and half once the game has started, on until a write
//                    is refused (512 MiB more at most), and record in steam-error-written how many
//                    bytes its writes took and refused.
//   flatpak          `flatpak run [--command=X] [--cwd=X] [--env=K=V]... com.valvesoftware.Steam
//                    <arguments>`: options only in their "=" form, as flatpak takes the first
//                    argument that is not an option for the application. Runs the command (by
//                    default the Flatpak's Steam client, its files/bin/steam) as the sandbox
//                    would: the application folder ~/.var/app/com.valvesoftware.Steam is the home
//                    inside, a folder of the home granted by the user's override file
//                    ($FLATPAK_USER_DIR/overrides/com.valvesoftware.Steam, filesystems=~/X) is seen
//                    in place, /app is the application's files with each installed extension
//                    com.valvesoftware.Steam.CompatibilityTool.<Name> (branch stable) mounted at
//                    /app/share/steam/compatibilitytools.d/<Name>, each com.valvesoftware.Steam.
//                    Utility.<Name> at /app/utils/<Name> with the entries of its share/steam/
//                    compatibilitytools.d linked into /app/utils/share/steam/compatibilitytools.d
//                    (the first utility by name with an entry wins), and any other path outside the
//                    home is not there at all.
//   _v2-entry-point  a Steam Linux Runtime: `--verb=waitforexitandrun -- <command> <arguments>`;
//                    the compatibility variables must name existing folders, the tool list must
//                    end with this runtime. Runs the command inside "the container" (marked by
//                    STAND_IN_RUNTIME) and passes its exit status on.
//   proton           Proton: `proton waitforexitandrun <program.exe> <arguments>` with the Steam
//                    variables set, STEAM_COMPAT_CLIENT_INSTALL_PATH and PROTON_BATTLEYE_RUNTIME
//                    naming existing folders; a Proton whose toolmanifest.vdf requires a runtime
//                    refuses to run outside it. Starts the game and waits for it.
//   DayZ_x64.exe     the game: runs in the DayZ folder, every -mod= entry a folder there; writes
//                    its pid to game.pid and runs until stop-game appears (or 60 s pass).
// A file no-game in the record folder makes the starters start nothing; a file refuse-<name> makes
// the program of that name write the file's text to standard error and exit with status 3. Paths
// are looked up as the sandbox shows them when FAKE_SANDBOX_HOME is set (by the stand-in flatpak).
// Nothing is written on standard output, which the started processes may share with their starter.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::string_view flatpak_app = "com.valvesoftware.Steam";
constexpr auto give_up_after = std::chrono::seconds(60);

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

fs::path record_dir() {
    return variable("FAKE_GAME_RECORD_DIR").value_or("");
}

bool flag(std::string_view name) {
    return fs::exists(record_dir() / name);
}

[[noreturn]] void refuse(const std::string& program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
    std::exit(1);
}

std::vector<std::string> split(const std::string& text, char separator);

// A path as the program sees it: inside the stand-in sandbox, the home is the application folder
// but for the granted folders of the home (FAKE_SANDBOX_GRANTED, ':'-separated), which are seen in
// place, and nothing outside the home exists (the Steam Flatpak sees no other part of the file
// system).
std::optional<fs::path> resolve(const fs::path& path) {
    const auto sandbox_home = variable("FAKE_SANDBOX_HOME");
    if (!sandbox_home) {
        return path;
    }
    const fs::path home = variable("HOME").value_or("/nonexistent");
    const fs::path app_folder = *sandbox_home;
    const auto inside = [](const fs::path& p, const fs::path& folder) {
        const auto rel = p.lexically_normal().lexically_relative(folder.lexically_normal());
        return !rel.empty() && *rel.begin() != "..";
    };
    if (inside(path, app_folder)) {
        return path;
    }
    if (inside(path, "/app") || path.lexically_normal() == "/app") {
        const fs::path installation = variable("FAKE_SANDBOX_FLATPAK").value_or("/nonexistent");
        const auto in_app = path.lexically_normal().lexically_relative("/app");
        const fs::path mounts = "share/steam/compatibilitytools.d";
        const auto extension_files = [&](const std::string& extension) {
            return installation / "runtime" / extension / "x86_64/stable/active/files";
        };
        // The part of `below` (inside `top`) under its first name, and that name.
        const auto split_first = [](const fs::path& below, const fs::path& top) {
            const auto rest = below.lexically_relative(top);
            const auto name = *rest.begin();
            const auto after = rest.lexically_relative(name);
            return std::pair{name, after == "." ? fs::path() : after};
        };
        const auto joined = [](const fs::path& base, const fs::path& rest) {
            return rest.empty() ? base : base / rest;
        };
        if (inside(in_app, mounts)) {
            const auto [name, rest] = split_first(in_app, mounts);
            const auto extension =
                extension_files("com.valvesoftware.Steam.CompatibilityTool." + name.string());
            if (fs::is_directory(extension)) {
                return joined(extension, rest);
            }
        }
        const fs::path merged = fs::path("utils") / mounts;
        if (inside(in_app, merged)) {
            // The link of the first utility, by name, that has an entry of this name.
            const auto [name, rest] = split_first(in_app, merged);
            std::vector<fs::path> utilities;
            std::error_code error;
            for (fs::directory_iterator it(installation / "runtime", error), end; !error && it != end;
                 it.increment(error)) {
                if (it->path().filename().string().starts_with("com.valvesoftware.Steam.Utility.")) {
                    utilities.push_back(it->path().filename());
                }
            }
            std::ranges::sort(utilities);
            for (const auto& utility : utilities) {
                const auto entry = extension_files(utility.string()) / mounts / name;
                if (fs::exists(fs::symlink_status(entry))) {
                    return joined(entry, rest);
                }
            }
            return std::nullopt;
        }
        if (inside(in_app, "utils")) {
            const auto [name, rest] = split_first(in_app, "utils");
            const auto utility = extension_files("com.valvesoftware.Steam.Utility." + name.string());
            if (fs::is_directory(utility)) {
                return joined(utility, rest);
            }
        }
        return installation / "app" / flatpak_app / "current/active/files" / in_app;
    }
    for (const auto& granted : split(variable("FAKE_SANDBOX_GRANTED").value_or(""), ':')) {
        if (!granted.empty() && (inside(path, granted) || path.lexically_normal() == fs::path(granted))) {
            return path;
        }
    }
    if (inside(path, home)) {
        return app_folder / path.lexically_normal().lexically_relative(home.lexically_normal());
    }
    return std::nullopt;
}

bool is_folder(const fs::path& path) {
    const auto real = resolve(path);
    std::error_code error;
    return real && fs::is_directory(*real, error);
}

bool is_file(const fs::path& path) {
    const auto real = resolve(path);
    std::error_code error;
    return real && fs::is_regular_file(*real, error);
}

// The path this program was started as.
std::string self_path;

void record(const std::string& program, const Args& args) {
    nlohmann::json line{{"program", program}, {"pid", ::getpid()}, {"self", self_path}, {"args", args}};
    line["cwd"] = fs::current_path().string();
    line["env"] = nlohmann::json::object();
    for (const char* name :
         {"SteamAppId", "SteamGameId", "STEAM_COMPAT_APP_ID", "STEAM_COMPAT_DATA_PATH",
          "STEAM_COMPAT_CLIENT_INSTALL_PATH", "STEAM_COMPAT_INSTALL_PATH", "STEAM_COMPAT_LIBRARY_PATHS",
          "STEAM_COMPAT_TOOL_PATHS", "PROTON_BATTLEYE_RUNTIME", "STAND_IN_RUNTIME", "FAKE_SANDBOX_HOME"}) {
        if (const auto value = variable(name)) {
            line["env"][name] = *value;
        }
    }
    std::ofstream(record_dir() / "launches.jsonl", std::ios::app) << line.dump() << '\n';
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Starts `program`, which sees itself as `shown` (its path as the sandbox names it).
pid_t spawn(const fs::path& program, const Args& args, const std::optional<fs::path>& cwd = std::nullopt,
            const std::optional<fs::path>& shown = std::nullopt) {
    std::vector<std::string> texts{shown.value_or(program).string()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cwd) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    }
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : 0;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the fake game with the join's arguments, in `cwd`.
pid_t start_game(const Args& game_args, const std::optional<fs::path>& cwd) {
    if (flag("no-game")) {
        return 0;
    }
    const auto game = variable("FAKE_GAME_EXE");
    if (!game) {
        return 0;
    }
    return spawn(*game, game_args, cwd);
}

// Writes `bytes` to standard error in 64 KiB writes; answers how many the writes took and how
// many they refused, and the error of the last refusal.
struct Written {
    std::uint64_t taken = 0;
    std::uint64_t refused = 0;
    int error = 0;
};

Written write_error_output(std::uint64_t bytes, Written so_far) {
    const std::string chunk(64 * 1024, 'e');
    for (std::uint64_t left = bytes; left > 0;) {
        const auto size = std::min<std::uint64_t>(left, chunk.size());
        const ssize_t got = ::write(STDERR_FILENO, chunk.data(), size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            so_far.refused += size;
            so_far.error = errno;
        } else {
            so_far.taken += static_cast<std::uint64_t>(got);
        }
        left -= size;
    }
    return so_far;
}

int run_steam(const Args& args) {
    if (args.size() < 2 || args[0] != "-applaunch") {
        refuse("steam", "usage: steam -applaunch <appid> [arguments]");
    }
    if (args[1] != "221100") {
        refuse("steam", "app " + args[1] + " is not installed");
    }
    record("steam", args);
    std::uint64_t error_bytes = 0;
    if (flag("steam-error-mb")) {
        std::ifstream in(record_dir() / "steam-error-mb");
        in >> error_bytes;
        error_bytes *= 1024 * 1024;
    }
    Written written = write_error_output(error_bytes / 2, {});
    // The client starts the game in its install folder, apart from the request.
    const auto game = variable("FAKE_GAME_EXE");
    if (start_game(Args(args.begin() + 2, args.end()),
                   game ? std::optional<fs::path>(fs::path(*game).parent_path()) : std::nullopt) == 0 &&
        !flag("no-game")) {
        refuse("steam", "could not start the game");
    }
    if (error_bytes > 0) {
        while (!flag("no-game") && !flag("game.pid")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The rest, and on until a write is refused (the launch judged), as a client that stays
        // keeps writing; never more than 512 MiB beyond, so a program that keeps it all cannot
        // fill the machine's memory.
        const auto rest_until = written.taken + written.refused + (error_bytes - error_bytes / 2);
        const auto at_most = rest_until + std::uint64_t{512} * 1024 * 1024;
        while ((written.taken + written.refused < rest_until || written.refused == 0) &&
               written.taken + written.refused < at_most) {
            written = write_error_output(64 * 1024, written);
        }
        nlohmann::json account{
            {"taken", written.taken}, {"refused", written.refused}, {"error", written.error}};
        std::ofstream(record_dir() / "steam-error-written.tmp") << account.dump() << '\n';
        fs::rename(record_dir() / "steam-error-written.tmp", record_dir() / "steam-error-written");
    }
    if (flag("steam-stays")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!flag("stop-steam") && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return 0;
}

int run_flatpak(const Args& args) {
    if (args.empty() || args[0] != "run") {
        refuse("flatpak", "error: only `flatpak run` is known here");
    }
    std::optional<std::string> command;
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> environment;
    std::size_t at = 1;
    for (; at < args.size() && args[at].starts_with("-"); ++at) {
        const auto& option = args[at];
        const auto equals = option.find('=');
        const auto name = option.substr(0, equals);
        if (equals == std::string::npos) {
            refuse("flatpak", "error: Unknown option " + option + " (or a value not joined by =)");
        }
        const auto value = option.substr(equals + 1);
        if (name == "--command") {
            command = value;
        } else if (name == "--cwd") {
            cwd = value;
        } else if (name == "--env") {
            const auto inner = value.find('=');
            if (inner == std::string::npos || inner == 0) {
                refuse("flatpak", "error: Invalid env format " + value);
            }
            environment.emplace_back(value.substr(0, inner), value.substr(inner + 1));
        } else {
            refuse("flatpak", "error: Unknown option " + option);
        }
    }
    if (at == args.size()) {
        refuse("flatpak", "error: APP must be specified");
    }
    const auto& app = args[at];
    const fs::path home = variable("HOME").value_or("/nonexistent");
    const fs::path user_installation =
        variable("FLATPAK_USER_DIR").value_or((home / ".local/share/flatpak").string());
    const fs::path installed = user_installation / "app" / app / "current/active/files";
    if (app != flatpak_app || !fs::is_directory(installed)) {
        refuse("flatpak", "error: app/" + app + "/x86_64/master not installed");
    }
    const Args rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    record("flatpak", args);

    // From here on, paths are looked up as the sandbox shows them: the folders of the home the
    // user's override grants ("~/X" entries of its filesystems list) in place.
    const fs::path app_folder = home / ".var/app" / app;
    ::setenv("FAKE_SANDBOX_HOME", app_folder.c_str(), 1);
    ::setenv("FAKE_SANDBOX_FLATPAK", user_installation.c_str(), 1);
    std::string granted;
    std::ifstream overrides(user_installation / "overrides" / app);
    for (std::string line; std::getline(overrides, line);) {
        if (!line.starts_with("filesystems=")) {
            continue;
        }
        for (const auto& entry : split(line.substr(std::string_view("filesystems=").size()), ';')) {
            if (entry.starts_with("~/")) {
                granted +=
                    (granted.empty() ? "" : ":") + (home / entry.substr(2)).lexically_normal().string();
            }
        }
    }
    ::setenv("FAKE_SANDBOX_GRANTED", granted.c_str(), 1);
    for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    const fs::path program = command ? fs::path(*command) : fs::path("/app/bin/steam");
    std::optional<fs::path> real =
        program == "/app/bin/steam" ? std::optional(installed / "bin/steam") : resolve(program);
    if (!real || !fs::is_regular_file(*real)) {
        refuse("bwrap", "execvp " + program.string() + ": No such file or directory");
    }
    std::optional<fs::path> real_cwd;
    if (cwd) {
        real_cwd = resolve(*cwd);
        if (!real_cwd || !fs::is_directory(*real_cwd)) {
            refuse("bwrap", "Can't chdir to " + *cwd + ": No such file or directory");
        }
    }
    // The command sees its own path as the sandbox names it.
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), rest.begin(), rest.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    if (real_cwd && ::chdir(real_cwd->c_str()) != 0) {
        refuse("bwrap", "Can't chdir to " + *cwd);
    }
    ::execv(real->c_str(), argv.data());
    refuse("bwrap", "execvp " + program.string() + " failed");
}

// Every path of a Steam list variable, each an existing folder.
std::vector<std::string> folder_list(const std::string& program, const char* name) {
    const auto value = variable(name);
    if (!value || value->empty()) {
        refuse(program, std::string(name) + " is not set");
    }
    auto parts = split(*value, ':');
    for (const auto& part : parts) {
        if (!is_folder(part)) {
            refuse(program, std::string(name) + " names " + part + ", which is not a folder");
        }
    }
    return parts;
}

int run_entry_point(const fs::path& self, const Args& args) {
    const std::string me = "pressure-vessel-wrap[" + std::to_string(::getpid()) + "]: E";
    if (args.size() < 3 || (args[0] != "--verb=waitforexitandrun" && args[0] != "--verb=run") ||
        args[1] != "--") {
        refuse(me, "usage: _v2-entry-point --verb=VERB -- COMMAND [ARGUMENTS]");
    }
    const fs::path command = args[2];
    if (!is_file(command)) {
        refuse(me, "cannot run " + command.string() + ": no such file");
    }
    if (!variable("STEAM_COMPAT_APP_ID")) {
        refuse(me, "STEAM_COMPAT_APP_ID is not set");
    }
    const auto install = variable("STEAM_COMPAT_INSTALL_PATH");
    if (!install || !is_folder(*install)) {
        refuse(me, "STEAM_COMPAT_INSTALL_PATH does not name the game's folder");
    }
    folder_list(me, "STEAM_COMPAT_LIBRARY_PATHS");
    const auto tools = folder_list(me, "STEAM_COMPAT_TOOL_PATHS");
    const auto own_folder = self.parent_path().lexically_normal();
    if (tools.back() != own_folder.string()) {
        refuse(me, "STEAM_COMPAT_TOOL_PATHS does not end with this runtime (" + own_folder.string() + ")");
    }
    if (std::find(tools.begin(), tools.end(), command.parent_path().lexically_normal().string()) ==
        tools.end()) {
        refuse(me,
               "the command's tool " + command.parent_path().string() + " is not in STEAM_COMPAT_TOOL_PATHS");
    }
    record("_v2-entry-point", args);
    ::setenv("STAND_IN_RUNTIME", own_folder.c_str(), 1);
    const auto real = resolve(command);
    const pid_t child = spawn(*real, Args(args.begin() + 3, args.end()), std::nullopt, command);
    if (child == 0) {
        refuse(me, "cannot start " + command.string());
    }
    return wait_for(child);
}

// "require_tool_appid" of the tool manifest beside `proton`, or none.
std::optional<std::string> required_tool(const fs::path& proton) {
    const auto real = resolve(proton.parent_path() / "toolmanifest.vdf");
    if (!real) {
        return std::nullopt;
    }
    std::ifstream in(*real);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch match;
    static const std::regex key("\"require_tool_appid\"\\s+\"([0-9]+)\"");
    if (std::regex_search(text, match, key)) {
        return match[1].str();
    }
    return std::nullopt;
}

int run_proton(const fs::path& self, const Args& args) {
    const std::string me = "proton";
    if (args.size() < 2 || (args[0] != "waitforexitandrun" && args[0] != "run")) {
        refuse(me, "usage: proton waitforexitandrun <program.exe> [arguments]");
    }
    for (const char* name : {"STEAM_COMPAT_DATA_PATH", "SteamAppId", "SteamGameId"}) {
        if (!variable(name)) {
            refuse(me, std::string("KeyError: '") + name + "'");
        }
    }
    const auto client = variable("STEAM_COMPAT_CLIENT_INSTALL_PATH");
    if (!client) {
        refuse(me, "KeyError: 'STEAM_COMPAT_CLIENT_INSTALL_PATH'");
    }
    if (!is_folder(*client)) {
        refuse(me, "no Steam client at STEAM_COMPAT_CLIENT_INSTALL_PATH " + *client);
    }
    const auto battleye = variable("PROTON_BATTLEYE_RUNTIME");
    if (!battleye || !is_folder(*battleye)) {
        refuse(me, "BattlEye: PROTON_BATTLEYE_RUNTIME does not name the installed Proton BattlEye Runtime");
    }
    if (required_tool(self)) {
        const auto runtime = variable("STAND_IN_RUNTIME");
        if (!runtime) {
            refuse(me,
                   "this Proton must run inside the Steam Linux Runtime (app " + *required_tool(self) + ")");
        }
    }
    const fs::path exe = args[1];
    if (exe.extension() != ".exe" || !is_file(exe)) {
        refuse(me, "wine: cannot find " + exe.string());
    }
    record("proton", args);
    const pid_t game = start_game(Args(args.begin() + 2, args.end()), std::nullopt);
    return game > 0 ? wait_for(game) : 0;
}

int run_game(const Args& args) {
    const fs::path folder = fs::current_path();
    if (!fs::is_regular_file(folder / "DayZ_x64.exe")) {
        refuse("DayZ", "started outside the DayZ folder (" + folder.string() + ")");
    }
    bool connect = false;
    for (const auto& arg : args) {
        connect = connect || arg.starts_with("-connect=");
        if (arg.starts_with("-mod=")) {
            for (const auto& entry : split(arg.substr(5), ';')) {
                if (!fs::is_directory(folder / entry)) {
                    refuse("DayZ", "mod folder " + entry + " not found");
                }
            }
        }
    }
    if (!connect) {
        refuse("DayZ", "no server to connect to");
    }
    record("DayZ_x64.exe", args);
    std::ofstream(record_dir() / "game.pid") << ::getpid() << '\n';
    const auto give_up = std::chrono::steady_clock::now() + give_up_after;
    while (!flag("stop-game") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path self = argv[0];
    self_path = self.string();
    const std::string name = self.filename().string();
    const Args args(argv + 1, argv + argc);
    if (const auto refusal = record_dir() / ("refuse-" + name); fs::exists(refusal)) {
        std::ifstream in(refusal);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s", text.c_str());
        return 3;
    }
    if (name == "DayZ_x64.exe") {
        return run_game(args);
    }
    if (name == "steam") {
        return run_steam(args);
    }
    if (name == "flatpak") {
        return run_flatpak(args);
    }
    if (name == "_v2-entry-point") {
        return run_entry_point(self, args);
    }
    if (name == "proton") {
        return run_proton(self, args);
    }
    refuse(name, "unknown stand-in");
}
