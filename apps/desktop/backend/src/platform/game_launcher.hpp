#pragma once

#include "platform/environment.hpp"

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

// Why nothing was started; the text completes "Could not start DayZ: ".
struct GameStartError {
    std::string text;
};

// A started process that nothing ties to the program: releasing it neither kills nor signals it.
class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    [[nodiscard]] virtual int pid() const = 0;
    // Blocks until the process has ended and reaps it; its exit status is not kept.
    virtual void wait() = 0;
};

// Starts DayZ the way this platform runs it. On Windows that is DayZ_BE.exe in the DayZ folder;
// on Linux the game is a Windows program under Steam's Proton, so the Steam client is asked to
// start it, or Proton is run directly when the command line is too long for the Steam client.
// Every argument reaches the game as one argument; no shell is involved.
class GameLauncher {
public:
    virtual ~GameLauncher() = default;
    // The started process, or why nothing could be started.
    [[nodiscard]] virtual std::expected<std::unique_ptr<StartedProcess>, GameStartError>
    start_game(const GameStart& start) = 0;
};

// The launcher of this platform, reading PATH, HOME and the Steam files through `environment`.
[[nodiscard]] std::unique_ptr<GameLauncher> open_game_launcher(const Environment& environment);

} // namespace vextral::desktop::platform
