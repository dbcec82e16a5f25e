#pragma once

// The end of an update, once the new version is in place beside the one in use: the updating
// program starts itself again apart from its own process, as `vextral_desktop --finish-update ...`,
// and ends. That process waits for it to end, starts the new version, and waits for the new
// program to confirm its start the way every start confirms an update (update-completed.json
// holding the attempt); then `current` names the new version. When the new program ends first, or
// no confirmation comes in time, the new version's folder goes, the update-rollback.json record
// says what happened, and the version in use (which `current` never stopped naming) starts again,
// reads that record and tells the player.

#include "update/updates.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {

// The program's option for that mode; the arguments follow it.
inline constexpr std::string_view finish_update_option = "--finish-update";

struct FinishUpdate {
    std::filesystem::path root;        // the install tree
    std::filesystem::path data_folder; // where the new program confirms its start
    std::uint32_t updating_process = 0;
    std::string previous_version; // the version folder in use, the way back
    Attempt attempt;              // as update-attempt.json holds it
    std::string signature;        // the package's, for the rollback record
    std::chrono::milliseconds confirmation_limit{60'000};

    bool operator==(const FinishUpdate&) const = default;
};

// The arguments after the program: the option, then each value behind its own name.
[[nodiscard]] std::vector<std::string> finish_update_arguments(const FinishUpdate& finish);

// The arguments after the option back; none unless every value is there exactly once and well
// formed.
[[nodiscard]] std::optional<FinishUpdate>
read_finish_update_arguments(std::span<const std::string> arguments);

// Finishes the update as above on the calling thread; answers 0 when the new version confirmed its
// start or the way back was taken, 1 when neither was possible (logged).
[[nodiscard]] int finish_update(const FinishUpdate& finish);

// The mode as `main` runs it: `arguments` are those after the option. Sets up the log as the
// program does, refuses malformed arguments with status 2.
[[nodiscard]] int finish_update_main(std::span<const std::string> arguments);

} // namespace vextral::desktop
