#pragma once

// The revisioned record of the self-update that the page shows, and its offered release.

#include "bridge/command_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vextral::desktop {

struct Release {
    std::string release_id;
    std::string version;
    std::optional<std::string> published_at;
    std::string notes;
    std::optional<std::uint64_t> download_bytes;

    bool operator==(const Release&) const = default;
};

struct UpdateStatus {
    std::uint64_t revision = 0;
    std::string update_id = "0";
    std::string state = "idle";
    std::string current_version;
    std::string channel = "preview";
    bool enabled = false;
    std::optional<Release> release;
    std::uint64_t downloaded_bytes = 0;
    bool cancellable = false;
    std::optional<std::uint64_t> last_checked_at;
    std::string message;
    std::optional<CommandError> error;
    // What lies behind `error` for the details and the log (an HTTP status, the connection
    // library's words); null when the error says all there is.
    std::optional<std::string> error_detail;

    bool operator==(const UpdateStatus&) const = default;
};

inline constexpr std::string_view updates_enabled_message =
    "Updates are checked automatically. Installation is your choice.";
inline constexpr std::string_view updates_disabled_message =
    "Updates are off in this build: install a release package to get them.";

// The first status of a run: revision 0, update id "0", idle, nothing offered.
[[nodiscard]] UpdateStatus first_update_status(std::string current_version, bool enabled);

inline constexpr std::string_view update_cancelled_message =
    "Update cancelled. The installed version has not changed.";
[[nodiscard]] CommandError update_cancelled_error();

// How an attempt failed: the player's words and, when known, the technical reason behind them,
// which goes to the details and the log only. Implicit from a plain CommandError, which has none,
// so a step that fails in words alone returns its CommandError as before.
struct UpdateError {
    CommandError error;
    std::string detail;

    UpdateError(CommandError error_argument, std::string detail_argument = {})
        : error(std::move(error_argument)), detail(std::move(detail_argument)) {}
};

// True for "checking", "downloading", "verifying" and "installing": no check starts and no apply
// is accepted meanwhile.
[[nodiscard]] bool is_update_busy(std::string_view state);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::Release> {
    using T = vextral::desktop::Release;
    static constexpr std::string_view name = "Release";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::release_id>("releaseId"), json_required<&T::version>("version"),
                        json_required<&T::published_at>("publishedAt"), json_required<&T::notes>("notes"),
                        json_required<&T::download_bytes>("downloadBytes"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::UpdateStatus> {
    using T = vextral::desktop::UpdateStatus;
    static constexpr std::string_view name = "UpdateStatus";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::revision>("revision"), json_required<&T::update_id>("updateId"),
        json_required<&T::state>("state"), json_required<&T::current_version>("currentVersion"),
        json_required<&T::channel>("channel"), json_required<&T::enabled>("enabled"),
        json_required<&T::release>("release"), json_required<&T::downloaded_bytes>("downloadedBytes"),
        json_required<&T::cancellable>("cancellable"), json_required<&T::last_checked_at>("lastCheckedAt"),
        json_required<&T::message>("message"), json_required<&T::error>("error"),
        json_required<&T::error_detail>("errorDetail"));
};
