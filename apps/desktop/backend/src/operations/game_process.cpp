#include "operations/game_process.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vextral/core/text.hpp>

namespace vextral::desktop {

namespace {

// The game's image is DayZ_x64.exe; the name test matches a prefix because the system may
// shorten or decorate names, the path tests match the whole file name at the end.
constexpr std::string_view game_name_prefix = "dayz_x64";
constexpr std::string_view game_file_suffix = "dayz_x64.exe";

} // namespace

bool is_game_process(const platform::RunningProcess& process) {
    // Under Wine or Proton the game's own process keeps the Windows image name, while its
    // executable is Wine's loader and its first argument the Windows path of DayZ_x64.exe.
    return core::ascii_lowered(process.name).starts_with(game_name_prefix) ||
           core::ascii_lowered(process.executable).ends_with(game_file_suffix) ||
           core::ascii_lowered(process.first_argument).ends_with(game_file_suffix);
}

bool game_process_running(platform::ProcessList& processes) {
    const auto snapshot = processes.refresh();
    if (!snapshot) {
        return false;
    }
    return std::ranges::any_of(*snapshot, is_game_process);
}

} // namespace vextral::desktop
