#pragma once

// The machine a part runs on, as one object: the environment start-up read, the clock, whether
// DayZ runs, how the game is started, where the Steam helper is, and how long each of the two may
// take. The application's assembly
// builds the real one once and registers it; a test registers one fake host that states its
// whole fake machine. What a part asks of the machine shows in its signature: the command table
// hands the host to the bodies that need it, and tasks and threads get it from whoever starts
// them. Nothing falls back to the real machine.

#include "base/app_handle.hpp"
#include "base/clock.hpp"
#include "bridge/command_error.hpp"
#include "platform/environment.hpp"
#include "platform/game_launcher.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vextral::desktop {

// The time limits of one run of the Steam helper, all on the monotonic clock.
struct HelperLimits {
    // For the first line, counted from the start.
    std::chrono::steady_clock::duration startup;
    // The whole run of a download (reading and the wait for the exit), counted from the start.
    std::chrono::steady_clock::duration download_run;
    // The whole run of every other command.
    std::chrono::steady_clock::duration other_run;
};

// The program's own: a download may take the helper's whole 1,800 s and 30 s more to report.
inline constexpr HelperLimits shipped_helper_limits{std::chrono::seconds(15), std::chrono::seconds(1830),
                                                    std::chrono::seconds(45)};

// How long a join waits for the game process after starting it, and how often it looks, on the
// host's clock.
struct JoinTimings {
    std::chrono::milliseconds game_wait;
    std::chrono::milliseconds game_poll;
};

// The program's own: three minutes for the game process to appear (the join's time-out message
// names them), looking once a second.
inline constexpr JoinTimings shipped_join_timings{std::chrono::seconds(180), std::chrono::seconds(1)};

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
    // How long a run of that helper may take.
    [[nodiscard]] virtual const HelperLimits& helper_limits() const = 0;
    // How long a join waits for the game it started.
    [[nodiscard]] virtual const JoinTimings& join_timings() const = 0;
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
