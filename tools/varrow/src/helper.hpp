#pragma once

#include "clock.hpp"
#include "json_lines.hpp"
#include "steam_client.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace varrow {

// Makes the Steam client once the command line is known to be good. Fails with the message of the
// error line to write (the library or one of its functions is missing).
using SteamClientLoader = std::function<std::expected<std::unique_ptr<SteamClient>, std::string>()>;

// One whole run: parse `args` (without the program path), start Steam for DayZ, check ownership,
// write `ready`, run the command, shut Steam down. Returns the exit status: 0 exactly when `done`
// was written.
[[nodiscard]] int helper_main(std::span<const std::string_view> args, Emitter& out, Clock& clock,
                              const SteamClientLoader& load_steam);

} // namespace varrow
