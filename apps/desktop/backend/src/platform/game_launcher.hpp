#pragma once

#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "runtime/runtime.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vextral::desktop::platform {

// What starting the game needs: where DayZ and its Steam library are, and DayZ_BE.exe's
// arguments, each entry one argument.
struct GameStart {
    std::filesystem::path dayz_folder;
    std::filesystem::path library;
    std::vector<std::string> arguments;
};

// Why the game cannot be started; the text completes "Could not start DayZ: ".
struct GameStartError {
    std::string text;
};

// How the game will be started, decided before anything is downloaded or linked: the route, the
// one program to start with everything it gets, and the length of the command line the route
// passes on (what the Steam client or Windows takes).
struct GameLaunchPlan {
    std::string route; // "the Steam client", "Proton", ...: for the log and messages
    DetachedCommand command;
    std::size_t command_line_length = 0;
};

// Starts DayZ the way this platform runs it. On Windows that is DayZ_BE.exe in the DayZ folder;
// on Linux the game is a Windows program under Steam's Proton, so the Steam client is asked to
// start it, or Proton is started as Steam itself starts it when the command line is too long for
// the client. Every argument reaches the game as one argument; no shell is involved.
class GameLauncher {
public:
    virtual ~GameLauncher() = default;

    // The route and the exact command for `start`, found on the machine as it is now; nothing is
    // started. Fails with why no route exists (what to install, what is missing).
    [[nodiscard]] virtual std::expected<GameLaunchPlan, GameStartError> plan(const GameStart& start) = 0;

    // Starts the plan's command apart from this program (it runs on when the program ends), its
    // exit observed on `executor` without a thread. Fails with the system's reason.
    [[nodiscard]] virtual std::expected<std::unique_ptr<DetachedProcess>, GameStartError>
    start(const GameLaunchPlan& plan, asio::any_io_executor executor) = 0;
};

// The launcher of this platform, reading PATH, HOME and the Steam files through `environment`.
[[nodiscard]] std::unique_ptr<GameLauncher> open_game_launcher(const Environment& environment);

} // namespace vextral::desktop::platform
