/*
 * Holds the small shared pieces behind the update record: the cancellation error, the busy-state
 * test and the first status of a run.
 */
#include "update/update_status.hpp"

#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

// These are the only states is_update_busy accepts. Any other string, such as "idle" or "error",
// counts as not busy.
constexpr std::string_view update_busy_states[] = {"checking", "downloading", "verifying", "installing"};

} // namespace

CommandError update_cancelled_error() {
    return command_error("update_cancelled", update_cancelled_message);
}

bool is_update_busy(std::string_view state) {
    for (const auto busy : update_busy_states) {
        if (state == busy) {
            return true;
        }
    }
    return false;
}

UpdateStatus first_update_status(std::string current_version, bool enabled) {
    UpdateStatus status;
    status.current_version = std::move(current_version);
    status.enabled = enabled;
    // The message alone tells whether this build updates itself.
    status.message = std::string(enabled ? updates_enabled_message : updates_disabled_message);
    return status;
}

} // namespace vextral::desktop
