#include "platform/linux/steam_game_start.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

std::size_t quoted_length(std::string_view argument) {
    const bool needs_quotes = argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
    return argument.size() + (needs_quotes ? 2 : 0);
}

std::vector<std::string> applaunch_arguments(const std::vector<std::string>& game_arguments) {
    std::vector<std::string> arguments{"-applaunch", std::string(dayz_app_id_text)};
    arguments.insert(arguments.end(), game_arguments.begin(), game_arguments.end());
    return arguments;
}

// The Steam client's request, or why it cannot be made.
std::expected<LaunchCommand, std::string>
steam_client_command(const GameStart& start, const LaunchTools& tools, const LaunchLimits& limits) {
    const bool flatpak = tools.install && tools.install->flatpak;
    if (flatpak && !tools.flatpak) {
        return std::unexpected("Steam is installed as a Flatpak and the flatpak command was not found");
    }
    if (!flatpak && !tools.steam) {
        return std::unexpected("the Steam client command steam was not found on PATH");
    }
    const auto length = steam_command_line_length(start.arguments);
    if (length > limits.steam_client_chars) {
        return std::unexpected(fmt::format("the launch command line has {} characters and the Steam client "
                                           "takes at most {}",
                                           length, limits.steam_client_chars));
    }
    if (flatpak) {
        std::vector<std::string> arguments{"run", std::string(flatpak_steam_app)};
        for (auto& argument : applaunch_arguments(start.arguments)) {
            arguments.push_back(std::move(argument));
        }
        return LaunchCommand{
            LaunchRoute::flatpak_steam_client, length, *tools.flatpak, std::move(arguments), {}, {}};
    }
    return LaunchCommand{
        LaunchRoute::steam_client, length, *tools.steam, applaunch_arguments(start.arguments), {}, {}};
}

std::string tool_name(std::uint32_t app_id) {
    if (const auto name = steam_tool_name(app_id)) {
        return fmt::format("\"{}\" (app {})", *name, app_id);
    }
    return fmt::format("the Steam tool with app {}", app_id);
}

// The texts joined by ':' for a Steam list variable, or none when a path holds the separator.
std::optional<std::string> path_list(const std::vector<fs::path>& paths) {
    std::string list;
    for (const auto& path : paths) {
        if (path.native().find(':') != std::string::npos) {
            return std::nullopt;
        }
        if (!list.empty()) {
            list.push_back(':');
        }
        list += path.native();
    }
    return list;
}

void add_distinct(std::vector<fs::path>& paths, const fs::path& path) {
    if (!path.empty() && std::ranges::find(paths, path) == paths.end()) {
        paths.push_back(path);
    }
}

// DayZ_BE.exe under Proton as Steam itself starts it, or why that cannot be done. Steam runs a
// Proton whose tool manifest names a runtime (Proton 5.13 and later) through that runtime's entry
// point, which sets up the container Proton expects; the variables tell Proton where the game's
// prefix, the client and the BattlEye runtime are, and tell the container what to mount.
std::expected<LaunchCommand, std::string> proton_command(const GameStart& start, const LaunchTools& tools,
                                                         const LaunchLimits& limits) {
    if (!tools.install) {
        return std::unexpected("no Steam installation was found to run Proton with");
    }
    const bool flatpak = tools.install->flatpak;
    if (flatpak && !tools.flatpak) {
        return std::unexpected("Steam is installed as a Flatpak and the flatpak command was not found");
    }
    if (!tools.proton) {
        return std::unexpected("no installed Proton was found in the Steam libraries");
    }
    const auto& proton = *tools.proton;
    const auto proton_name = proton.folder.filename().string();
    if (tools.runtime_app_id && !tools.runtime) {
        return std::unexpected(
            fmt::format("{} runs in {}, which is not installed: install it from Steam's Tools", proton_name,
                        tool_name(*tools.runtime_app_id)));
    }
    const auto entry_point = tools.runtime ? tools.runtime->folder / runtime_entry_point : fs::path();
    if (!tools.battleye) {
        return std::unexpected(fmt::format(
            "DayZ's BattlEye needs {} under Proton, which is not installed: install it from Steam's "
            "Tools",
            tool_name(battleye_runtime_app_id)));
    }
    const fs::path game = start.dayz_folder / "DayZ_BE.exe";
    const auto length = windows_command_line_length(game, start.arguments);
    if (length > limits.windows_chars) {
        return std::unexpected(
            fmt::format("the launch command line has {} characters and Windows takes at most {}", length,
                        limits.windows_chars));
    }

    // Paths as the program that reads them sees them: inside the sandbox for a Flatpak Steam.
    const auto view = [&](const fs::path& path) {
        return flatpak ? tools.flatpak_view.to_sandbox(path) : path;
    };
    std::vector<fs::path> libraries;
    add_distinct(libraries, view(start.library));
    add_distinct(libraries, view(proton.library));
    if (tools.runtime) {
        add_distinct(libraries, view(tools.runtime->library));
    }
    add_distinct(libraries, view(tools.battleye->library));
    std::vector<fs::path> tool_paths{view(proton.folder)};
    if (tools.runtime) {
        // The innermost tool first, the one that wraps it last.
        tool_paths.push_back(view(tools.runtime->folder));
    }
    const auto library_list = path_list(libraries);
    const auto tool_list = path_list(tool_paths);
    if (!library_list || !tool_list) {
        return std::unexpected("a Steam library or tool folder has a colon in its path, which Steam's path "
                               "lists cannot hold");
    }
    const std::string app_id(dayz_app_id_text);
    const Environment environment{
        {"SteamAppId", app_id},
        {"SteamGameId", app_id},
        {"STEAM_COMPAT_APP_ID", app_id},
        {"STEAM_COMPAT_DATA_PATH", view(start.library / "steamapps/compatdata" / app_id).string()},
        {"STEAM_COMPAT_CLIENT_INSTALL_PATH", view(tools.install->root).string()},
        {"STEAM_COMPAT_INSTALL_PATH", view(start.dayz_folder).string()},
        {"STEAM_COMPAT_LIBRARY_PATHS", *library_list},
        {"STEAM_COMPAT_TOOL_PATHS", *tool_list},
        {"PROTON_BATTLEYE_RUNTIME", view(tools.battleye->folder).string()},
    };

    // [<runtime>/_v2-entry-point --verb=waitforexitandrun --] <proton>/proton waitforexitandrun
    // <DayZ>/DayZ_BE.exe <arguments>
    std::vector<std::string> command;
    if (tools.runtime) {
        command = {view(entry_point).string(), fmt::format("--verb={}", wait_verb), "--"};
    }
    command.push_back(view(proton.folder / "proton").string());
    command.emplace_back(wait_verb);
    command.push_back(view(game).string());
    command.insert(command.end(), start.arguments.begin(), start.arguments.end());

    if (!flatpak) {
        const fs::path program = command.front();
        command.erase(command.begin());
        return LaunchCommand{LaunchRoute::proton, length,     program, std::move(command),
                             start.dayz_folder,   environment};
    }
    // Inside the Steam Flatpak's own sandbox, where the Flatpak Steam runs Proton itself: there
    // the runtime's entry point opens the container as a sub-sandbox through the Flatpak portal.
    // Options only in their "--name=value" form: flatpak takes the first argument that is not an
    // option as the application and hands everything after it to the command. The variables go
    // as --env, which the application's own settings cannot override.
    std::vector<std::string> arguments{"run", fmt::format("--command={}", command.front()),
                                       fmt::format("--cwd={}", view(start.dayz_folder).string())};
    for (const auto& [name, value] : environment) {
        arguments.push_back(fmt::format("--env={}={}", name, value));
    }
    arguments.emplace_back(flatpak_steam_app);
    arguments.insert(arguments.end(), command.begin() + 1, command.end());
    return LaunchCommand{LaunchRoute::flatpak_proton, length, *tools.flatpak, std::move(arguments), {}, {}};
}

} // namespace

std::string_view describe(LaunchRoute route) {
    switch (route) {
    case LaunchRoute::steam_client:
        return "the Steam client";
    case LaunchRoute::flatpak_steam_client:
        return "the Flatpak Steam client";
    case LaunchRoute::proton:
        return "Proton";
    case LaunchRoute::flatpak_proton:
        return "Proton in the Flatpak Steam";
    }
    return "an unknown route";
}

std::size_t steam_command_line_length(const std::vector<std::string>& arguments) {
    std::size_t length = std::string_view("steam").size();
    for (const auto& argument : applaunch_arguments(arguments)) {
        length += 1 + quoted_length(argument);
    }
    return length;
}

std::size_t windows_command_line_length(const fs::path& program, const std::vector<std::string>& arguments) {
    // Wine shows the program as a Z: path, one character longer than the Unix one, quoted.
    std::size_t length = program.string().size() + 2 + 2;
    for (const auto& argument : arguments) {
        length += 1 + quoted_length(argument);
    }
    return length;
}

std::expected<LaunchCommand, GameStartError>
choose_launch_command(const GameStart& start, const LaunchTools& tools, const LaunchLimits& limits) {
    auto steam = steam_client_command(start, tools, limits);
    if (steam) {
        return std::move(*steam);
    }
    auto proton = proton_command(start, tools, limits);
    if (proton) {
        return std::move(*proton);
    }
    return std::unexpected(
        GameStartError{fmt::format("it cannot go through the Steam client ({}) nor straight to Proton ({}).",
                                   steam.error(), proton.error())});
}

} // namespace vextral::desktop::platform
