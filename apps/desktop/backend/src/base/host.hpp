#pragma once

// The machine a part runs on, as one object: the environment start-up read, the clock, whether
// DayZ runs, how the game is started and where the Steam helper is. The application's assembly
// builds the real one once and registers it; a test registers one fake host that states its
// whole fake machine. What a part asks of the machine shows in its signature: the command table
// hands the host to the bodies that need it, and tasks and threads get it from whoever starts
// them. Nothing falls back to the real machine.

#include "base/app_handle.hpp"
#include "base/clock.hpp"
#include "bridge/command_error.hpp"
#include "platform/environment.hpp"
#include "platform/game_launcher.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vextral::desktop {

class Host {
public:
    virtual ~Host() = default;

    // HOME, the XDG folders, PATH and the snapshot variables, as start-up read them.
    [[nodiscard]] virtual const Environment& environment() const = 0;
    [[nodiscard]] virtual const Clock& clock() const = 0;
    // True while DayZ's game process runs. Safe from any thread (the blocking pool and the session
    // watcher ask at once); blocks while the system's process list is read. A process list the
    // system cannot give counts as no game running.
    [[nodiscard]] virtual bool game_running() const = 0;
    // Starts the game the way this platform runs it; safe from any thread.
    [[nodiscard]] virtual platform::GameLauncher& game_launcher() const = 0;
    // The Steam helper program to start, a regular file; none when it is missing.
    [[nodiscard]] virtual std::optional<std::filesystem::path> locate_helper() const = 0;
};

inline constexpr std::string_view game_running_code = "game_running";

// The one refusal while DayZ runs: {game_running, "Close DayZ ...", retryable}. Mods must not
// change under a running game, and a join must not start a second one.
[[nodiscard]] CommandError game_running_error();

// Nothing while DayZ is closed, else game_running_error(). Probes the process list.
[[nodiscard]] std::expected<void, CommandError> ensure_game_closed(const Host& host);

// Registers the host for the life of the program; false (and nothing changes) when one is
// registered already.
bool register_host(AppHandle& app, std::shared_ptr<Host> host);

// The registered host. The assembly registers it before anything can ask, so a missing one is a
// programming error: the process reports the missing type and ends with status 101.
[[nodiscard]] const Host& require_host(const AppHandle& app);

} // namespace vextral::desktop
