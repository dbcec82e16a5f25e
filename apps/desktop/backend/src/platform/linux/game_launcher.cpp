#include "platform/game_launcher.hpp"

#include "platform/linux/proton_tools.hpp"
#include "platform/linux/steam_game_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vextral/core/steam_detection.hpp>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX names it only here

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;

// The first executable regular file named `name` in the folders of PATH; relative and empty
// entries are skipped, so the working folder never supplies a program.
std::optional<fs::path> find_on_path(const std::optional<std::string>& path_variable, std::string_view name) {
    if (!path_variable) {
        return std::nullopt;
    }
    std::string_view rest = *path_variable;
    while (true) {
        const auto colon = rest.find(':');
        const fs::path folder(rest.substr(0, colon));
        if (folder.is_absolute()) {
            const fs::path candidate = folder / name;
            std::error_code error;
            if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

class SpawnedProcess final : public StartedProcess {
public:
    explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
    // Releasing the process leaves it running; whoever holds it should wait() to reap it.
    ~SpawnedProcess() override = default;
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    [[nodiscard]] int pid() const override { return pid_; }

    void wait() override {
        if (reaped_) {
            return;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

// The inherited environment with `overrides` set over it.
std::vector<std::string>
child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::string, std::string, std::less<>> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        variables.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [name, value] : overrides) {
        variables.insert_or_assign(name, value);
    }
    std::vector<std::string> lines;
    lines.reserve(variables.size());
    for (const auto& [name, value] : variables) {
        lines.push_back(name + "=" + value);
    }
    return lines;
}

std::expected<std::unique_ptr<StartedProcess>, GameStartError> spawn(const LaunchCommand& command) {
    std::vector<std::string> argv_text{command.program.string()};
    argv_text.insert(argv_text.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    auto env_text = child_environment(command.environment);
    std::vector<char*> envp;
    for (auto& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The game outlives this program: it keeps the standard handles and nothing else, so no
    // socket or pipe of ours stays open in it (Asio's sockets are not close-on-exec).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!command.working_folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, command.working_folder.c_str());
    }
    // Its own session, so a signal to our terminal or process group does not reach it, with
    // default signal handling and nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        return std::unexpected(GameStartError{std::strerror(result)});
    }
    return std::make_unique<SpawnedProcess>(pid);
}

class LinuxGameLauncher final : public GameLauncher {
public:
    explicit LinuxGameLauncher(Environment environment) : environment_(std::move(environment)) {}

    std::expected<std::unique_ptr<StartedProcess>, GameStartError>
    start_game(const GameStart& start) override {
        const core::SteamEnvironment steam_environment{environment_.get("HOME"),
                                                       environment_.get("XDG_DATA_HOME")};
        const auto roots = core::default_steam_roots(steam_environment);
        const fs::path flatpak_root =
            steam_environment.home
                ? fs::path(*steam_environment.home) / ".var/app/com.valvesoftware.Steam/.local/share/Steam"
                : fs::path();
        LaunchTools tools;
        tools.steam = find_on_path(environment_.get("PATH"), "steam");
        tools.flatpak = find_on_path(environment_.get("PATH"), "flatpak");
        tools.install = find_steam_install(roots, start.library, flatpak_root);
        if (tools.install) {
            std::optional<std::string> mapped;
            if (auto config = core::read_steam_text_file(tools.install->root / "config/config.vdf")) {
                mapped = compat_tool_for_app(*config, dayz_app_id_text);
            }
            tools.proton = choose_proton(find_proton_tools(*tools.install), mapped);
        }
        auto command = choose_launch_command(start, tools);
        if (!command) {
            return std::unexpected(std::move(command.error()));
        }
        if (command->environment.empty()) {
            spdlog::info("asking the Steam client ({}) to start DayZ", command->program.string());
        } else {
            spdlog::info("starting DayZ through Proton ({})", command->program.parent_path().string());
        }
        return spawn(*command);
    }

private:
    Environment environment_;
};

} // namespace

std::unique_ptr<GameLauncher> open_game_launcher(const Environment& environment) {
    return std::make_unique<LinuxGameLauncher>(environment);
}

} // namespace vextral::desktop::platform
