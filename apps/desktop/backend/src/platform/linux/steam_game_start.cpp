#include "platform/linux/steam_game_start.hpp"

#include <fmt/format.h>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;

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
        return LaunchCommand{*tools.flatpak, std::move(arguments), {}, {}};
    }
    return LaunchCommand{*tools.steam, applaunch_arguments(start.arguments), {}, {}};
}

// DayZ_BE.exe under Proton as Steam itself would start it, or why that cannot be done.
std::expected<LaunchCommand, std::string> proton_command(const GameStart& start, const LaunchTools& tools,
                                                         const LaunchLimits& limits) {
    if (!tools.install) {
        return std::unexpected("no Steam installation was found to run Proton with");
    }
    if (tools.install->flatpak) {
        // Proton belongs inside the Flatpak sandbox; started from outside it would miss its runtime.
        return std::unexpected("Proton cannot be started directly for the Flatpak Steam");
    }
    if (!tools.proton) {
        return std::unexpected("no installed Proton was found in the Steam libraries");
    }
    const fs::path game = start.dayz_folder / "DayZ_BE.exe";
    const auto length = windows_command_line_length(game, start.arguments);
    if (length > limits.windows_chars) {
        return std::unexpected(
            fmt::format("the launch command line has {} characters and Windows takes at most {}", length,
                        limits.windows_chars));
    }
    std::vector<std::string> arguments{"waitforexitandrun", game.string()};
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    const std::string app_id(dayz_app_id_text);
    return LaunchCommand{
        tools.proton->folder / "proton",
        std::move(arguments),
        start.dayz_folder,
        {
            {"SteamAppId", app_id},
            {"SteamGameId", app_id},
            {"STEAM_COMPAT_APP_ID", app_id},
            {"STEAM_COMPAT_DATA_PATH", (start.library / "steamapps/compatdata" / app_id).string()},
            {"STEAM_COMPAT_CLIENT_INSTALL_PATH", tools.install->root.string()},
        },
    };
}

} // namespace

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
