#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vextral/core/json_record.hpp>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

// Where the current list came from, as the page shows it. "fixture" belongs to the page's own
// fake back end and is never set here.
enum class StatusSource { network, cache, file, fixture, empty };

// What kind of failure a status's error is, so that the page can say it in a player's words: the
// address is not usable, the service could not be reached (or the download broke off), it answered
// with an error status, it sent a list that cannot be read, a list file cannot be read, or the list
// was taken but its offline copy could not be written.
enum class SnapshotErrorKind {
    bad_address,
    unreachable,
    service_error,
    unreadable,
    file_unreadable,
    cache_not_saved
};

// The state of the server list as the page sees it.
struct SnapshotStatus {
    core::Scope scope = core::Scope::all;
    std::uint64_t total = 0;
    std::uint64_t generated_at = 0;
    StatusSource source = StatusSource::empty;
    std::optional<std::uint64_t> last_checked_at; // when the last refresh ended; Unix seconds
    std::optional<std::uint64_t> next_check_at;   // last_checked_at + 120
    std::optional<std::string> error;             // the failure's own text, for the page's details
    std::optional<SnapshotErrorKind> error_kind;  // set exactly when `error` is

    bool operator==(const SnapshotStatus&) const = default;
};

// Sets the error and its kind together; clear_snapshot_error drops both.
void set_snapshot_error(SnapshotStatus& status, SnapshotErrorKind kind, std::string text);
void clear_snapshot_error(SnapshotStatus& status);

// The payload of snapshot-updated, taken from the status after a new list was installed.
struct SnapshotUpdated {
    std::uint64_t total = 0;
    std::uint64_t generated_at = 0;
};

// Time between the end of one scheduled refresh and the start of the next.
inline constexpr std::chrono::seconds snapshot_refresh_interval{120};

} // namespace vextral::desktop

template <> struct vextral::core::JsonEnum<vextral::desktop::StatusSource> {
    using S = vextral::desktop::StatusSource;
    static constexpr std::array<std::pair<S, std::string_view>, 5> values{{
        {S::network, "network"},
        {S::cache, "cache"},
        {S::file, "file"},
        {S::fixture, "fixture"},
        {S::empty, "empty"},
    }};
};

template <> struct vextral::core::JsonEnum<vextral::desktop::SnapshotErrorKind> {
    using S = vextral::desktop::SnapshotErrorKind;
    static constexpr std::array<std::pair<S, std::string_view>, 6> values{{
        {S::bad_address, "badAddress"},
        {S::unreachable, "unreachable"},
        {S::service_error, "serviceError"},
        {S::unreadable, "unreadable"},
        {S::file_unreadable, "fileUnreadable"},
        {S::cache_not_saved, "cacheNotSaved"},
    }};
};

template <> struct vextral::core::JsonRecord<vextral::desktop::SnapshotStatus> {
    using S = vextral::desktop::SnapshotStatus;
    static constexpr std::string_view name = "SnapshotStatus";
    static constexpr auto fields = std::make_tuple(
        json_required<&S::scope>("scope"), json_required<&S::total>("total"),
        json_required<&S::generated_at>("generatedAt"), json_required<&S::source>("source"),
        json_required<&S::last_checked_at>("lastCheckedAt"), json_required<&S::next_check_at>("nextCheckAt"),
        json_required<&S::error>("error"), json_required<&S::error_kind>("errorKind"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::SnapshotUpdated> {
    using S = vextral::desktop::SnapshotUpdated;
    static constexpr std::string_view name = "SnapshotUpdated";
    static constexpr auto fields =
        std::make_tuple(json_required<&S::total>("total"), json_required<&S::generated_at>("generatedAt"));
};
