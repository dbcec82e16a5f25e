#pragma once

#include "bridge/command_error.hpp"
#include "platform/process_list.hpp"

#include <expected>
#include <string_view>

namespace vextral::desktop {

// True when `process` is DayZ's game: its name, ASCII letters lower-cased, begins with
// "dayz_x64", or its executable path or first argument ends with "dayz_x64.exe" in any case.
// DayZ_BE.exe, the BattlEye launcher, is not the game.
[[nodiscard]] bool is_game_process(const platform::RunningProcess& process);

// Refreshes `processes` and answers whether the game is among them. A process list the system
// cannot give counts as no game running.
[[nodiscard]] bool game_process_running(platform::ProcessList& processes);

// Whether the game runs, through one GameWatch of the whole program: cheap between its full passes,
// which read every process at most every half second. Thread-safe.
[[nodiscard]] bool is_game_running();

inline constexpr std::string_view game_running_code = "game_running";

// Nothing when the game is not running, else the retryable `game_running` error asking the user
// to close DayZ. Mods must not change under a running game, and a join must not start a second one.
[[nodiscard]] std::expected<void, CommandError> ensure_game_closed(platform::ProcessList& processes);
[[nodiscard]] std::expected<void, CommandError> ensure_game_closed();

} // namespace vextral::desktop
