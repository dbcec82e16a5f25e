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

// Why a way of starting the game cannot be taken, in a player's words: what is wrong (it completes
// "Could not start DayZ: "), what to do, and the figures behind it when they matter.
struct Refusal {
    std::string what;
    std::string todo;
    std::string detail;
};

// The Steam client's request, or why DayZ cannot go through the client: a sentence that explains
// why the other way, straight to Proton, is the one taken.
std::expected<LaunchCommand, std::string>
steam_client_command(const GameStart& start, const LaunchTools& tools, const LaunchLimits& limits) {
    const bool flatpak = tools.install && tools.install->flatpak;
    if (!flatpak && !tools.steam) {
        return std::unexpected("DayZ has to start straight through Proton because the Steam client's steam "
                               "command was not found on PATH.");
    }
    const auto length = steam_command_line_length(start.arguments);
    if (length > limits.steam_client_chars) {
        return std::unexpected(fmt::format(
            "DayZ has to start straight through Proton for this server because its launch "
            "request is too long for the Steam client ({} characters; the client takes at most {}).",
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

// The name Steam's Library shows the tool by, for what to choose there.
std::string shown_tool_name(std::uint32_t app_id) {
    if (const auto name = steam_tool_name(app_id)) {
        return std::string(*name);
    }
    return fmt::format("the tool with app {}", app_id);
}

// The texts joined by ':' for a Steam list variable, or the first path that holds the separator.
std::expected<std::string, fs::path> path_list(const std::vector<fs::path>& paths) {
    std::string list;
    for (const auto& path : paths) {
        if (path.native().find(':') != std::string::npos) {
            return std::unexpected(path);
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

// A path as the program that reads it sees it: inside the sandbox for a Flatpak Steam.
fs::path seen_by_steam(const fs::path& path, const LaunchTools& tools) {
    return tools.install && tools.install->flatpak ? tools.flatpak_view.to_sandbox(path) : path;
}

// A tool manifest's command line for the tool in `folder`: its program there, "%verb%" in its
// arguments replaced by the verb.
std::vector<std::string> tool_command(const fs::path& folder, const std::vector<std::string>& command,
                                      const LaunchTools& tools) {
    std::vector<std::string> words{seen_by_steam(folder / command.front().substr(1), tools).string()};
    for (auto word = command.begin() + 1; word != command.end(); ++word) {
        std::string text = *word;
        for (auto at = text.find("%verb%"); at != std::string::npos; at = text.find("%verb%", at)) {
            text.replace(at, std::string_view("%verb%").size(), wait_verb);
            at += wait_verb.size();
        }
        words.push_back(std::move(text));
    }
    return words;
}

// DayZ_BE.exe under the compat tool as Steam itself starts it, or why that cannot be done. Steam
// runs a tool whose manifest names a runtime (Proton 5.13 and later) through that runtime's own
// command line, which sets up the container Proton expects; the variables tell Proton where the
// game's prefix, the client and the BattlEye runtime are, and tell the container what to mount.
std::expected<LaunchCommand, Refusal> proton_command(const GameStart& start, const LaunchTools& tools,
                                                     const LaunchLimits& limits) {
    if (!tools.install) {
        return std::unexpected(Refusal{"no Steam installation was found to run Proton from",
                                       "Start Steam once so that it sets up its folders, then join again.",
                                       ""});
    }
    if (!tools.proton) {
        return std::unexpected(Refusal{tools.proton_missing.what, tools.proton_missing.todo, ""});
    }
    const auto& proton = *tools.proton;
    if (proton.command.empty()) {
        return std::unexpected(
            Refusal{fmt::format("{} has no command line Steam could run", proton.display_name),
                    "Install it again, or choose another tool under DayZ's Properties, Compatibility.", ""});
    }
    const bool in_runtime = proton.required_tool.has_value();
    if (in_runtime && !tools.runtime) {
        return std::unexpected(Refusal{fmt::format("{} runs in {}, which is not installed",
                                                   proton.display_name, tool_name(*proton.required_tool)),
                                       "Install it from Steam's Tools, then join again.", ""});
    }
    if (in_runtime && tools.runtime->fault) {
        const auto& fault = *tools.runtime->fault;
        return std::unexpected(Refusal{fmt::format("{} runs in {}, which {}", proton.display_name,
                                                   tool_name(*proton.required_tool),
                                                   describe_fault(fault, tools.runtime->folder)),
                                       fault_todo(fault, shown_tool_name(*proton.required_tool), true), ""});
    }
    if (!tools.battleye) {
        return std::unexpected(
            Refusal{fmt::format("DayZ's BattlEye needs {} under Proton, which is not installed",
                                tool_name(battleye_runtime_app_id)),
                    "Install it from Steam's Tools, then join again.", ""});
    }
    if (tools.battleye->fault) {
        const auto& fault = *tools.battleye->fault;
        return std::unexpected(Refusal{
            fmt::format("DayZ's BattlEye needs {} under Proton, which {}", tool_name(battleye_runtime_app_id),
                        describe_fault(fault, tools.battleye->folder)),
            fault_todo(fault, shown_tool_name(battleye_runtime_app_id), true), ""});
    }
    const fs::path game = start.dayz_folder / "DayZ_BE.exe";
    const auto length = windows_command_line_length(game, start.arguments);
    if (length > limits.windows_chars) {
        return std::unexpected(Refusal{
            "this server needs more mods than DayZ can be started with", "Choose a server with fewer mods.",
            fmt::format(
                "(Its command line would have {} characters; DayZ, a Windows program that Proton runs, "
                "takes at most {}.)",
                length, limits.windows_chars)});
    }

    const auto view = [&](const fs::path& path) { return seen_by_steam(path, tools); };
    std::vector<fs::path> libraries;
    add_distinct(libraries, view(start.library));
    add_distinct(libraries, view(proton.library));
    if (in_runtime) {
        add_distinct(libraries, view(tools.runtime->library));
    }
    add_distinct(libraries, view(tools.battleye->library));
    std::vector<fs::path> tool_paths{view(proton.folder)};
    if (in_runtime) {
        // The innermost tool first, the one that wraps it last.
        tool_paths.push_back(view(tools.runtime->folder));
    }
    const auto library_list = path_list(libraries);
    const auto tool_list = path_list(tool_paths);
    if (!library_list || !tool_list) {
        const auto& folder = !library_list ? library_list.error() : tool_list.error();
        return std::unexpected(Refusal{
            fmt::format(
                "the folder {} has a colon (:) in its path, which Steam's lists of folders cannot hold",
                folder.string()),
            "Move it to a folder without a colon in its path, then join again.", ""});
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
    // <DayZ>/DayZ_BE.exe <arguments>, each tool by its own manifest's command line.
    std::vector<std::string> command;
    if (in_runtime) {
        command = tool_command(tools.runtime->folder, tools.runtime->command, tools);
    }
    for (auto& word : tool_command(proton.folder, proton.command, tools)) {
        command.push_back(std::move(word));
    }
    command.push_back(view(game).string());
    command.insert(command.end(), start.arguments.begin(), start.arguments.end());

    if (!tools.install->flatpak) {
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
    if (tools.install && tools.install->flatpak && !tools.flatpak) {
        // Both ways go through the flatpak command.
        return std::unexpected(GameStartError{
            "Steam is installed as a Flatpak, but the flatpak command was not found on PATH. Make sure "
            "Flatpak's flatpak command can be run, then join again."});
    }
    auto steam = steam_client_command(start, tools, limits);
    if (steam) {
        return std::move(*steam);
    }
    auto proton = proton_command(start, tools, limits);
    if (proton) {
        return std::move(*proton);
    }
    // What to do first; why the Steam client could not take the game, with its figures, last.
    const auto& refusal = proton.error();
    std::string text = fmt::format("{}. {}", refusal.what, refusal.todo);
    if (!refusal.detail.empty()) {
        text += " " + refusal.detail;
    }
    return std::unexpected(GameStartError{text + " " + steam.error()});
}

} // namespace vextral::desktop::platform
