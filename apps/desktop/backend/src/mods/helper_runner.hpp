#pragma once

// One run of the Steam helper: start it with one command and a list of Workshop ids, read and
// check its lines under the start-up and run deadlines, race that against the operation's cancel
// request, and leave no child behind on any path.

#include "base/helper_check.hpp"
#include "base/host.hpp"
#include "base/operation_registry.hpp"
#include "base/rw_locked.hpp"
#include "bridge/command_error.hpp"
#include "bridge/events.hpp"
#include "mods/helper_lines.hpp"
#include "platform/child_process.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

// The payload of download-progress; keys in sorted order.
struct DownloadProgress {
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string operation_id;
    std::string workshop_id;
};

inline constexpr std::string_view helper_status_command = "status";
inline constexpr std::string_view helper_download_command = "download";
inline constexpr std::string_view helper_unsubscribe_command = "unsubscribe";

// The error of a run that found no Steam library beside the helper (not retryable: a retry alone
// cannot bring it).
inline constexpr std::string_view helper_no_library_code = "helper_no_library";

// The error of a helper that ended before writing any line: it never reached Steam.
inline constexpr std::string_view helper_exited_message = "The Steam helper stopped before it reached Steam.";

// Reads the run's lines from `child` until the end of output, then waits for its exit. The first
// line must come within `startup_limit`; the rest and the exit wait end at `run_deadline`. Each
// progress line is recorded in the operation and sent as download-progress. Answers what the
// helper reported, or the protocol or time-out error. Leaves the child to the caller. Notes in
// `helper_check` whether the helper reached Steam (a run cut short by the caller notes nothing).
[[nodiscard]] Task<std::expected<HelperOutput, CommandError>>
read_helper_lines(platform::ChildProcess& child, std::chrono::steady_clock::duration startup_limit,
                  std::chrono::steady_clock::time_point run_deadline, RwLocked<HelperCheck>& helper_check,
                  const EventSender& sender, std::span<const std::uint64_t> ids, const OperationGuard& guard);

// Runs the helper once: cancel check, game check, the helper's presence (both asked of `host`) and
// Steam's library beside it, then `command` and the ids (duplicates dropped, first-seen order kept)
// on its command line, under the host's helper limits. Answers the run's output or a CommandError:
// `cancelled`, `game_running`, `helper_missing` or `helper_no_library` (neither retryable),
// `helper_start`, or any error of read_helper_lines. On every error and on a cancel the child is
// killed and reaped before the answer; a task dropped mid-run kills and reaps it as it unwinds. A
// missing or unstartable helper is noted in AppState's helper_check as a failure to reach Steam.
[[nodiscard]] Task<std::expected<HelperOutput, CommandError>>
run_helper(AppState& state, const EventSender& sender, const Host& host, std::string command,
           std::span<const std::uint64_t> ids, const OperationGuard& guard);

// The ids in first-seen order without repeats.
[[nodiscard]] std::vector<std::uint64_t> distinct_ids(std::span<const std::uint64_t> ids);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::DownloadProgress> {
    using T = vextral::desktop::DownloadProgress;
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::bytes_done>("bytesDone"), json_required<&T::bytes_total>("bytesTotal"),
        json_required<&T::operation_id>("operationId"), json_required<&T::workshop_id>("workshopId"));
};
