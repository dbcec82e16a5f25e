#pragma once

#include "platform/process_list.hpp"

namespace vextral::desktop {

// True when `process` is DayZ's game: its name, ASCII letters lower-cased, begins with
// "dayz_x64", or its executable path or first argument ends with "dayz_x64.exe" in any case.
// DayZ_BE.exe, the BattlEye launcher, is not the game.
[[nodiscard]] bool is_game_process(const platform::RunningProcess& process);

// Refreshes `processes` and answers whether the game is among them. A process list the system
// cannot give counts as no game running.
[[nodiscard]] bool game_process_running(platform::ProcessList& processes);

} // namespace vextral::desktop
