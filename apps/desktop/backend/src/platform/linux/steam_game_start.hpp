#pragma once

#include "platform/game_launcher.hpp"
#include "platform/linux/proton_tools.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop::platform {

// The Steam client on Linux silently drops a launch request whose command line is longer than
// about 930 characters (a long-standing fault of the Linux client; other Linux DayZ tools work
// around it with short mod link names). The budget stays well under that, so a request that
// fits is one the client takes. A Windows program's command line holds at most 32,767
// characters, which bounds the direct Proton start.
struct LaunchLimits {
    std::size_t steam_client_chars = 880;
    std::size_t windows_chars = 32767;
};

// The way the game is started.
enum class LaunchRoute {
    steam_client,         // `steam -applaunch`
    flatpak_steam_client, // `flatpak run com.valvesoftware.Steam -applaunch`
    proton,               // Proton as Steam starts it, in its Steam Linux Runtime when it names one
    flatpak_proton,       // the same inside the Flatpak Steam's sandbox
};

// "the Steam client", "the Flatpak Steam client", "Proton", "Proton in the Flatpak Steam".
[[nodiscard]] std::string_view describe(LaunchRoute route);

// One process to start: no shell, every argument its own.
struct LaunchCommand {
    LaunchRoute route = LaunchRoute::steam_client;
    std::size_t command_line_length = 0; // of the line the route passes on: the client's or Windows'
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;                         // empty: the program's own
    std::vector<std::pair<std::string, std::string>> environment; // set over the inherited one
};

// What the machine offers for starting DayZ. Paths have their links resolved.
struct LaunchTools {
    std::optional<std::filesystem::path> steam;   // `steam` on PATH
    std::optional<std::filesystem::path> flatpak; // `flatpak` on PATH
    std::optional<SteamInstall> install;          // the Steam install that owns DayZ's library
    std::optional<ProtonTool> proton;             // the compat tool Steam would run DayZ with
    ToolProblem proton_missing;                   // without one: why, in a player's words
    // The Steam Linux Runtime the tool names in its tool manifest, where it is installed, with
    // what keeps Steam from running it (its tool manifest or entry point missing).
    std::optional<InstalledTool> runtime;
    std::optional<InstalledTool> battleye; // Steam's "Proton BattlEye Runtime"
    FlatpakView flatpak_view;              // how paths read inside the Flatpak Steam's sandbox
};

inline constexpr std::string_view dayz_app_id_text = "221100";
// The verb Steam gives a compat tool's command line (its "%verb%") to run a game and wait for it
// (the Steam compatibility tool interface, version 2 manifests).
inline constexpr std::string_view wait_verb = "waitforexitandrun";

// The length of `steam -applaunch 221100 <arguments>` as the client sees it: arguments separated
// by one space, two quotes counted for each argument that holds white space or a quote.
[[nodiscard]] std::size_t steam_command_line_length(const std::vector<std::string>& arguments);

// The length of the Windows command line of DayZ_BE.exe with `arguments`.
[[nodiscard]] std::size_t windows_command_line_length(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments);

// The Steam client's launch request when it fits the client's budget; else DayZ_BE.exe under
// the compat tool Steam would run it with, as Steam itself starts it (each tool by its manifest's
// command line: the runtime the tool names, then the tool; with the BattlEye runtime and the
// compatibility variables, inside the sandbox for a Flatpak Steam); else why neither can be done,
// in a player's words: what is wrong with the Proton way and what to do about it (what to install
// from Steam's Tools when a tool is missing, what to verify in Steam when one is incomplete)
// first, then why the Steam client cannot take the game, with the length of the request and the
// client's limit.
[[nodiscard]] std::expected<LaunchCommand, GameStartError>
choose_launch_command(const GameStart& start, const LaunchTools& tools, const LaunchLimits& limits = {});

} // namespace vextral::desktop::platform
