#pragma once

#include "base/io_error.hpp"
#include "base/snapshot_source.hpp"
#include "base/snapshot_status.hpp"
#include "catalog/snapshot_file.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

inline constexpr std::string_view snapshot_cache_file_name = "snapshot-cache.json";
inline constexpr std::string_view snapshot_cache_backup_file_name = "snapshot-cache.json.bak";

// The content of snapshot-cache.json: the last good list of one source, with its ETag.
struct SnapshotCache {
    std::string source_key;
    std::optional<std::string> etag;
    core::Wire snapshot; // expanded, as parse_wire returns it
};

// The record's structure and its snapshot in expanded form; the snapshot is not validated.
[[nodiscard]] core::JsonResult<SnapshotCache> parse_cache(std::string_view bytes);

// The cache is read back with the snapshot's own size limit.
inline constexpr std::size_t max_snapshot_cache_bytes = max_snapshot_bytes;

// A list to cache as the catalog holds it: expanded, read only, its servers in pieces (the
// catalog's chunks, or one span) in list order.
struct CachedListView {
    core::Scope scope = core::Scope::all;
    std::uint64_t generated_at = 0;
    std::vector<std::span<const core::Server>> servers;
};

// The bytes save_snapshot_cache writes: compact JSON, the snapshot as schema 2 with every distinct
// mod list once. Fails with the message of expand_mod_sets when the compact lists would be refused
// on reading, and when the bytes exceed `max_bytes`, which load_snapshot_cache would refuse. The
// list is neither copied nor changed. `expected_bytes`, when known (the size of the document the
// list came from), is room made for the text at once.
[[nodiscard]] std::expected<std::string, std::string>
serialize_cache(std::string_view source_key, const std::optional<std::string>& etag,
                const CachedListView& list, std::size_t max_bytes = max_snapshot_cache_bytes,
                std::size_t expected_bytes = 0);
[[nodiscard]] std::expected<std::string, std::string>
serialize_cache(std::string_view source_key, const std::optional<std::string>& etag, const core::Wire& list,
                std::size_t max_bytes = max_snapshot_cache_bytes, std::size_t expected_bytes = 0);

// An error of save_snapshot_cache: the system's text for a failed write, or the compaction's.
struct CacheSaveError {
    std::string text;
};

// Copies a structurally sound current cache to the backup, then writes the new cache; both writes
// are atomic. A failed backup write, or a cache that serialize_cache refuses, leaves the current
// cache as it was. Only one text of a cache is in memory at a time: the backup is copied file to
// file.
[[nodiscard]] std::expected<void, CacheSaveError>
save_snapshot_cache(const std::filesystem::path& data_dir, std::string_view source_key,
                    const std::optional<std::string>& etag, const CachedListView& list,
                    std::size_t max_bytes = max_snapshot_cache_bytes, std::size_t expected_bytes = 0);
[[nodiscard]] std::expected<void, CacheSaveError>
save_snapshot_cache(const std::filesystem::path& data_dir, std::string_view source_key,
                    const std::optional<std::string>& etag, const core::Wire& list,
                    std::size_t max_bytes = max_snapshot_cache_bytes, std::size_t expected_bytes = 0);

// A server list and its status loaded without the network.
struct SnapshotLoad {
    std::vector<core::Server> servers;
    SnapshotStatus status; // lastCheckedAt and nextCheckAt always none
    std::optional<std::string> validator;
};

// A file source's own file first, then snapshot-cache.json, then its backup, each used only when it
// reads, parses, belongs to this source and validates; else the empty list (carrying a file
// source's read error). Never fails and logs nothing.
[[nodiscard]] SnapshotLoad load_snapshot_cache(const std::filesystem::path& data_dir,
                                               const SnapshotSource& source);

} // namespace vextral::desktop
