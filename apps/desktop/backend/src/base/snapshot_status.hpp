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

// The state of the server list as the page sees it.
struct SnapshotStatus {
    core::Scope scope = core::Scope::all;
    std::uint64_t total = 0;
    std::uint64_t generated_at = 0;
    StatusSource source = StatusSource::empty;
    std::optional<std::uint64_t> last_checked_at; // when the last refresh ended; Unix seconds
    std::optional<std::uint64_t> next_check_at;   // last_checked_at + 120
    std::optional<std::string> error;

    bool operator==(const SnapshotStatus&) const = default;
};

// The payload of snapshot-updated, taken from the status after a new list was installed.
struct SnapshotUpdated {
    std::uint64_t total = 0;
    std::uint64_t generated_at = 0;
};

// Time between the end of one scheduled refresh and the start of the next.
inline constexpr std::chrono::seconds snapshot_refresh_interval{120};

// {"scope","total","generatedAt","source","lastCheckedAt","nextCheckAt","error"}, compact.
[[nodiscard]] std::string serialize_snapshot_status(const SnapshotStatus& status);

// The payload of snapshot-updated: {"total","generatedAt"}.
[[nodiscard]] std::string serialize_snapshot_updated(const SnapshotStatus& status);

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

template <> struct vextral::core::JsonRecord<vextral::desktop::SnapshotStatus> {
    using S = vextral::desktop::SnapshotStatus;
    static constexpr std::string_view name = "SnapshotStatus";
    static constexpr auto fields =
        std::make_tuple(json_required<&S::scope>("scope"), json_required<&S::total>("total"),
                        json_required<&S::generated_at>("generatedAt"), json_required<&S::source>("source"),
                        json_required<&S::last_checked_at>("lastCheckedAt"),
                        json_required<&S::next_check_at>("nextCheckAt"), json_required<&S::error>("error"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::SnapshotUpdated> {
    using S = vextral::desktop::SnapshotUpdated;
    static constexpr std::string_view name = "SnapshotUpdated";
    static constexpr auto fields =
        std::make_tuple(json_required<&S::total>("total"), json_required<&S::generated_at>("generatedAt"));
};
