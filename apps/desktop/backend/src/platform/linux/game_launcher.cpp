/*
 * Plans and starts the game's launch on Linux. plan reads HOME, XDG_DATA_HOME, PATH and Flatpak's
 * variables from the stored environment and gathers the tools. These are the Steam Flatpak's view,
 * the steam and flatpak programs on PATH, the Steam installation holding the library, the Proton
 * chosen from Steam's config and the compatibility tool folders, that Proton's required runtime,
 * and BattlEye's runtime. choose_launch_command then picks the route and the command, and start
 * runs a plan detached on the given executor.
 */
#include "platform/game_launcher.hpp"

#include "platform/linux/proton_tools.hpp"
#include "platform/linux/steam_game_start.hpp"

#include <unistd.h>
#include <vextral/core/steam_detection.hpp>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;

// The first executable regular file named `name` in the folders of PATH; relative and empty
// entries are skipped, so the working folder never supplies a program.
std::optional<fs::path> find_on_path(const std::optional<std::string>& path_variable, std::string_view name) {
    // An unset PATH finds nothing.
    if (!path_variable) {
        return std::nullopt;
    }
    std::string_view rest = *path_variable;
    // Splits PATH at each colon. For "/usr/bin::bin:/opt/x", "/usr/bin" and "/opt/x" are checked,
    // while the empty piece and "bin" are skipped. A trailing colon gives an empty last piece,
    // which is skipped before the search ends.
    while (true) {
        const auto colon = rest.find(':');
        const fs::path folder(rest.substr(0, colon));
        if (folder.is_absolute()) {
            const fs::path candidate = folder / name;
            std::error_code error;
            // is_regular_file follows links, so a link to an executable file counts, and access
            // tests execution for this process.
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

class LinuxGameLauncher final : public GameLauncher {
public:
    explicit LinuxGameLauncher(Environment environment) : environment_(std::move(environment)) {}

    std::expected<GameLaunchPlan, GameStartError> plan(const GameStart& given) override {
        const core::SteamEnvironment steam_environment{environment_.get("HOME"),
                                                       environment_.get("XDG_DATA_HOME")};
        const auto roots = core::default_steam_roots(steam_environment);
        LaunchTools tools;
        // The Flatpak view is read only for an absolute HOME. Otherwise it is left as LaunchTools
        // sets it.
        if (steam_environment.home && fs::path(*steam_environment.home).is_absolute()) {
            tools.flatpak_view = read_flatpak_view(*steam_environment.home, flatpak_installations());
        }
        tools.steam = find_on_path(environment_.get("PATH"), "steam");
        tools.flatpak = find_on_path(environment_.get("PATH"), "flatpak");
        // The runtime and Proton get the real folders, resolved once here, as Steam gives them.
        GameStart start = given;
        // The copy keeps the caller's start unchanged. Folders that cannot be resolved stay as
        // given.
        start.dayz_folder = real_folder(given.dayz_folder);
        start.library = real_folder(given.library);
        tools.install = find_steam_install(roots, start.library, tools.flatpak_view);
        // Without an installation, no Proton, runtime or BattlEye tool is looked for, and
        // choose_launch_command decides with what it has.
        if (tools.install) {
            std::optional<CompatToolMapping> mapping;
            // A config.vdf that cannot be read leaves no mapping, and choose_proton then works
            // without one.
            if (auto config = core::read_steam_text_file(tools.install->root / "config/config.vdf")) {
                mapping = compat_tool_mapping(*config, dayz_app_id_text);
            }
            const std::vector<fs::path> system_folders(system_compat_tool_folders.begin(),
                                                       system_compat_tool_folders.end());
            const auto folders = compat_tool_folders(*tools.install, tools.flatpak_view, system_folders,
                                                     environment_.get("STEAM_EXTRA_COMPAT_TOOLS_PATHS"));
            auto chosen = choose_proton(find_proton_tools(*tools.install, tools.flatpak_view, folders),
                                        mapping, *tools.install, folders);
            // The reason no Proton was chosen is kept for choose_launch_command.
            if (chosen) {
                tools.proton = std::move(*chosen);
            } else {
                tools.proton_missing = std::move(chosen.error());
            }
            // A runtime is looked up only when the chosen Proton names a tool it requires.
            if (tools.proton && tools.proton->required_tool) {
                tools.runtime = find_runtime_tool(*tools.install, *tools.proton->required_tool);
            }
            tools.battleye = find_installed_tool(*tools.install, battleye_runtime_app_id);
        }
        auto command = choose_launch_command(start, tools);
        if (!command) {
            return std::unexpected(std::move(command.error()));
        }
        return GameLaunchPlan{std::string(describe(command->route)),
                              DetachedCommand{std::move(command->program), std::move(command->arguments),
                                              std::move(command->working_folder),
                                              std::move(command->environment)},
                              command->command_line_length};
    }

    std::expected<std::unique_ptr<DetachedProcess>, GameStartError>
    start(const GameLaunchPlan& plan, asio::any_io_executor executor) override {
        // A failure to start is reported as its error's message.
        auto started = start_detached_process(executor, plan.command);
        if (!started) {
            return std::unexpected(GameStartError{started.error().message()});
        }
        return std::move(*started);
    }

private:
    // Flatpak's two installations, where its own variables put them.
    FlatpakInstallations flatpak_installations() const {
        // Relative values are ignored. With FLATPAK_USER_DIR unset, XDG_DATA_HOME="/d" gives
        // "/d/flatpak", while XDG_DATA_HOME="d" with HOME="/h" gives "/h/.local/share/flatpak".
        // With none of the three usable, the user installation stays empty.
        FlatpakInstallations installations{"", "/var/lib/flatpak"};
        const auto absolute = [](const std::optional<std::string>& value) {
            return value && fs::path(*value).is_absolute() ? std::optional<fs::path>(*value) : std::nullopt;
        };
        if (auto user = absolute(environment_.get("FLATPAK_USER_DIR"))) {
            installations.user = *user;
        } else if (auto data = absolute(environment_.get("XDG_DATA_HOME"))) {
            installations.user = *data / "flatpak";
        } else if (auto home = absolute(environment_.get("HOME"))) {
            installations.user = *home / ".local/share/flatpak";
        }
        if (auto system = absolute(environment_.get("FLATPAK_SYSTEM_DIR"))) {
            installations.system = *system;
        }
        return installations;
    }

    Environment environment_;
};

} // namespace

// The launcher keeps its own copy of the environment.
std::unique_ptr<GameLauncher> open_game_launcher(const Environment& environment) {
    return std::make_unique<LinuxGameLauncher>(environment);
}

} // namespace vextral::desktop::platform
