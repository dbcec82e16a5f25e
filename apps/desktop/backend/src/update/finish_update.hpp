#pragma once

// The end of an update, once the new version is in place beside the one in use: the updating
// program starts itself again apart from its own process, as `vextral_desktop --finish-update ...`,
// handing it the trial's lock, and ends. That process checks that its arguments describe the trial
// the install tree holds, waits (a bounded time) for the updating program to end, starts the new
// version, and waits for the new program to confirm that it truly runs (update-completed.json
// holding the attempt, written once its window is shown and its page answers); it then watches the
// new program through a settling time, and only then does `current` name the new version. When the
// new program ends first, does not confirm in time, or ends within the settling time, the new
// version's folder goes, the update-rollback.json record says what happened (and keeps every
// earlier way back since the last confirmed update), and the version in use (which `current` never
// stopped naming) starts again, reads that record and tells the player.

#include "config/update_times.hpp"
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

// The largest process id the system hands out (PID_MAX_LIMIT), and the latest start time a record
// may carry (9999-12-31): a `--finish-update` argument beyond either is refused.
inline constexpr std::uint32_t max_process_id = 4'194'304;
inline constexpr std::uint64_t max_started_at = 253'402'300'799;
// A package signature is at most 4,096 bytes; its base64 text is shorter than this.
inline constexpr std::size_t max_signature_text = 8'192;

struct FinishUpdate {
    std::filesystem::path root;        // the install tree
    std::filesystem::path data_folder; // where the new program confirms its start
    std::uint32_t updating_process = 0;
    Attempt attempt;       // as update-attempt.json holds it; its from_version is the version in use
    std::string signature; // the package's, base64, for the rollback record
    UpdateTimes times;     // the wait for the updating program, the trial and the settling time

    bool operator==(const FinishUpdate&) const = default;
};

// The arguments after the program: the option, then each value behind its own name.
[[nodiscard]] std::vector<std::string> finish_update_arguments(const FinishUpdate& finish);

// The arguments after the option back; none unless every value is there exactly once and well
// formed: absolute folders, a process id and a start time in range, each time from 1 ms to
// max_update_time, a base64 signature.
[[nodiscard]] std::optional<FinishUpdate>
read_finish_update_arguments(std::span<const std::string> arguments);

// What the mode prints, on standard error, when it refuses its arguments.
[[nodiscard]] std::string finish_update_usage();

// Finishes the update as above on the calling thread. Before anything is touched it checks that
// the arguments describe the trial the install tree holds (platform::UpdateInstaller::take_trial)
// and that the data folder holds this attempt's record, and waits (bounded) for the updating
// program's end; otherwise it refuses with the usage line and answers 2 with nothing changed.
// Answers 0 when the new version became the one in use or the way back was taken; 1 when neither
// was possible (logged).
[[nodiscard]] int finish_update(const FinishUpdate& finish);

// The mode as `main` runs it: `arguments` are those after the option. Sets up the log as the
// program does, refuses malformed arguments with the usage line and status 2.
[[nodiscard]] int finish_update_main(std::span<const std::string> arguments);

} // namespace vextral::desktop
