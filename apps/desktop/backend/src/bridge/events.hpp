#pragma once

#include <array>
#include <string_view>

namespace vextral::desktop::events {

// The nine events the page listens to; payloads are one JSON value each.
inline constexpr std::string_view update_status = "update-status";
inline constexpr std::string_view operation_status = "operation-status";
inline constexpr std::string_view mods_updated = "mods-updated";
inline constexpr std::string_view download_progress = "download-progress";
inline constexpr std::string_view session_ended = "session-ended";
inline constexpr std::string_view snapshot_updated = "snapshot-updated";
inline constexpr std::string_view snapshot_status = "snapshot-status";
inline constexpr std::string_view deep_link_join = "deep-link-join";
inline constexpr std::string_view storage_error = "storage-error";

inline constexpr std::array<std::string_view, 9> all = {
    update_status,    operation_status, mods_updated,   download_progress, session_ended,
    snapshot_updated, snapshot_status,  deep_link_join, storage_error,
};

} // namespace vextral::desktop::events
