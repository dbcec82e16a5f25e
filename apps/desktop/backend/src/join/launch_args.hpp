#pragma once

#include "bridge/command_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {

// Everything the game's command line is made of.
struct LaunchPlan {
    std::string ip;
    std::vector<std::uint64_t> mod_ids; // the server's required mods, in its order
    std::string link_folder_name;       // the folder of mod links inside the DayZ folder
    std::vector<std::string> extra_tokens;
    std::optional<std::string> password;
    std::optional<std::string> profile_name;
    std::uint16_t game_port = 0;
};

// The arguments of DayZ_BE.exe, each entry one argument: -connect=, -port=, -nolauncher,
// -world=empty, -skipIntro, -password= (only a non-empty password, exactly as given), -name=
// (only a non-empty profile name), -mod= with "<link folder>/<link name>" per mod joined by ";"
// (only when the server needs mods), then the user's extra tokens in order, except those that
// begin with "-filepatching" in any case: the server would kick a client that sets it.
[[nodiscard]] std::vector<std::string> build_launch_args(const LaunchPlan& plan);

// The user's extra launch arguments split at every run of Unicode White_Space; empty pieces are
// dropped.
[[nodiscard]] std::vector<std::string> split_launch_tokens(std::string_view text);

// The arguments as they may be written to a log: the value of -password= is hidden and control
// characters are escaped.
[[nodiscard]] std::string describe_launch_args(const std::vector<std::string>& arguments);

inline constexpr std::string_view launch_argument_code = "launch_argument_invalid";

// Refuses (not retryable: the same texts fail again) a password or extra launch arguments holding
// a NUL character, which no argument vector can carry. The profile name cannot hold one: it is
// cleaned whenever the settings are read or saved.
[[nodiscard]] std::expected<void, CommandError> check_launch_texts(const std::optional<std::string>& password,
                                                                   std::string_view extra_launch_args);

} // namespace vextral::desktop
