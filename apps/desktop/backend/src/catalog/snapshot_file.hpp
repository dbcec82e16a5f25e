#pragma once

#include "base/snapshot_status.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

// Largest snapshot accepted from a file, the cache or the network; exactly this many is accepted.
inline constexpr std::size_t max_snapshot_bytes = 67'108'864;

inline constexpr std::string_view snapshot_too_large_message = "Server list exceeds the 64 MiB limit";

// The bytes of a regular file. Fails with the system's error text (a FIFO or a device is refused
// unread), or with the 64 MiB message when the file is longer (never read whole).
[[nodiscard]] std::expected<std::string, std::string> read_snapshot_file(const std::filesystem::path& path);

// The kind a failed read_snapshot_file gives the status: a file over the limit holds a list that
// cannot be read; any other failure (missing, refused, not a regular file) is the file's own.
[[nodiscard]] SnapshotErrorKind file_read_failure_kind(std::string_view message);

// A validated list in expanded form. Fails with the 64 MiB message, "Invalid snapshot: " and the
// reader's description, or the unprefixed message of validate_snapshot. Mod lists equal to one of
// `pool` are that one.
[[nodiscard]] std::expected<core::Wire, std::string> parse_snapshot(std::string_view bytes,
                                                                    core::ModListPool* pool = nullptr);

} // namespace vextral::desktop
