#include "catalog/snapshot_cache.hpp"

#include "catalog/snapshot_file.hpp"
#include "catalog/snapshot_validation.hpp"
#include "platform/atomic_file.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unordered_map>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

// The cache's snapshot: read by the snapshot format's own reader (schema 1 or 2, expanded),
// written as given.
struct CachedSnapshotCodec {
    [[nodiscard]] static core::JsonResult<void> read(core::JsonReader& reader, core::Wire& out) {
        auto wire = core::parse_wire(reader);
        if (!wire) {
            return std::unexpected(std::move(wire.error()));
        }
        out = std::move(*wire);
        return {};
    }
    static void write(core::JsonWriter& writer, const core::Wire& wire) {
        core::JsonCodec<core::Wire>::write(writer, wire);
    }
};

struct ModListHash {
    std::size_t operator()(const core::SharedModList* mods) const noexcept {
        std::size_t hash = mods->size();
        for (const auto& mod : *mods) {
            hash = hash * 1'000'003U ^ std::hash<std::uint64_t>{}(mod.workshop_id);
            hash = hash * 1'000'003U ^ std::hash<core::SharedText>{}(mod.name);
        }
        return hash;
    }
};
struct ModListEqual {
    bool operator()(const core::SharedModList* a, const core::SharedModList* b) const noexcept {
        return *a == *b;
    }
};

// The cache's snapshot in compact form, written from a list it leaves untouched (the catalog's,
// shared with its readers): the servers without their mods, every distinct mod list once (shared,
// not copied) in order of first use, and each server's index into them.
struct CompactSnapshot {
    std::uint32_t schema = 2;
    core::Scope scope = core::Scope::all;
    std::uint64_t generated_at = 0;
    std::vector<std::span<const core::Server>> servers;
    std::vector<core::SharedModList> mod_sets;
    std::vector<std::uint64_t> server_mod_sets;
};

CompactSnapshot compact(const CachedListView& list) {
    CompactSnapshot compacted{2, list.scope, list.generated_at, list.servers, {}, {}};
    std::size_t servers = 0;
    for (const auto piece : list.servers) {
        servers += piece.size();
    }
    compacted.server_mod_sets.reserve(servers);
    std::unordered_map<const core::SharedModList*, std::uint64_t, ModListHash, ModListEqual> index_of;
    for (const auto piece : list.servers) {
        for (const core::Server& server : piece) {
            auto [it, added] = index_of.try_emplace(&server.mods, compacted.mod_sets.size());
            if (added) {
                compacted.mod_sets.push_back(server.mods);
            }
            compacted.server_mod_sets.push_back(it->second);
        }
    }
    return compacted;
}

// Each server as its own record would be written, with an empty mod list in place of its own.
struct ServersWithoutModsCodec {
    static void write(core::JsonWriter& writer, const std::vector<std::span<const core::Server>>& pieces) {
        writer.begin_array();
        core::Server bare;
        for (const auto piece : pieces) {
            for (const core::Server& server : piece) {
                bare = server;
                bare.mods.clear();
                core::JsonCodec<core::Server>::write(writer, bare);
            }
        }
        writer.end_array();
    }
};

// The cache record as written: SnapshotCache's fields, its snapshot in compact form.
struct CacheRecordView {
    std::string source_key;
    std::optional<std::string> etag;
    CompactSnapshot snapshot;
};

// What the backup rule needs of the current cache: that it is still a whole record (a torn or
// damaged file is not), checked without decoding its list, which would put a third list in memory
// beside the catalog's and the new one.
struct CacheShape {
    std::string source_key;
    std::optional<std::string> etag;
    bool snapshot = false;
};

struct SkippedSnapshotCodec {
    [[nodiscard]] static core::JsonResult<void> read(core::JsonReader& reader, bool& seen) {
        seen = true;
        return reader.skip_value();
    }
    static void write(core::JsonWriter& writer, bool) { writer.null(); }
};

SnapshotStatus status_of(const core::Wire& wire, StatusSource source) {
    SnapshotStatus status;
    status.scope = wire.scope;
    status.total = wire.servers.size();
    status.generated_at = wire.generated_at;
    status.source = source;
    return status;
}

} // namespace
} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::SnapshotCache> {
    using C = vextral::desktop::SnapshotCache;
    static constexpr std::string_view name = "Cache";
    static constexpr auto fields =
        std::make_tuple(json_required<&C::source_key>("source_key"), json_optional<&C::etag>("etag"),
                        json_required<&C::snapshot, vextral::desktop::CachedSnapshotCodec>("snapshot"));
};

// The fields of JsonRecord<Wire>, so the compact snapshot is written as a Wire holding its compact
// lists would be.
template <> struct vextral::core::JsonRecord<vextral::desktop::CompactSnapshot> {
    using C = vextral::desktop::CompactSnapshot;
    static constexpr std::string_view name = "Wire";
    static constexpr auto fields =
        std::make_tuple(json_required<&C::schema>("schema"), json_optional<&C::scope>("scope"),
                        json_required<&C::generated_at>("generatedAt"),
                        json_required<&C::servers, vextral::desktop::ServersWithoutModsCodec>("servers"),
                        json_optional<&C::mod_sets>("modSets"),
                        json_optional<&C::server_mod_sets, JsonListOf<JsonUsize>>("serverModSets"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::CacheRecordView> {
    using C = vextral::desktop::CacheRecordView;
    static constexpr std::string_view name = "Cache";
    static constexpr auto fields =
        std::make_tuple(json_required<&C::source_key>("source_key"), json_optional<&C::etag>("etag"),
                        json_required<&C::snapshot>("snapshot"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::CacheShape> {
    using C = vextral::desktop::CacheShape;
    static constexpr std::string_view name = "Cache";
    static constexpr auto fields =
        std::make_tuple(json_required<&C::source_key>("source_key"), json_optional<&C::etag>("etag"),
                        json_required<&C::snapshot, vextral::desktop::SkippedSnapshotCodec>("snapshot"));
};

namespace vextral::desktop {

core::JsonResult<SnapshotCache> parse_cache(std::string_view bytes) {
    return core::read_json<SnapshotCache>(bytes);
}

std::expected<std::string, std::string> serialize_cache(std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const CachedListView& list, std::size_t max_bytes,
                                                        std::size_t expected_bytes) {
    CacheRecordView record{std::string(source_key), etag, compact(list)};
    // The reader refuses compact lists whose expansion is too large; writing such a file would
    // leave a cache that can never be loaded again.
    if (auto expandable =
            core::check_mod_expansion(record.snapshot.mod_sets, record.snapshot.server_mod_sets);
        !expandable) {
        return std::unexpected(std::string(core::describe(expandable.error())));
    }
    core::JsonWriter writer;
    if (expected_bytes > 0) {
        // Some room beyond the estimate for the record around the list and other number forms;
        // never more than a cache may take.
        writer.reserve(std::min(expected_bytes + expected_bytes / 16 + 4096, max_bytes));
    }
    core::JsonCodec<CacheRecordView>::write(writer, record);
    std::string text = writer.take();
    // A list at the snapshot's own limit can come out larger here (the record around it, a
    // longer form of a number); a cache the reader refuses would show an empty list at the
    // next start.
    if (text.size() > max_bytes) {
        return std::unexpected(fmt::format(
            "the offline cache would take {} bytes, more than the {} it may have", text.size(), max_bytes));
    }
    return text;
}

std::expected<std::string, std::string> serialize_cache(std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const core::Wire& list, std::size_t max_bytes,
                                                        std::size_t expected_bytes) {
    return serialize_cache(source_key, etag,
                           CachedListView{list.scope, list.generated_at, {std::span(list.servers)}},
                           max_bytes, expected_bytes);
}

std::expected<void, CacheSaveError> save_snapshot_cache(const std::filesystem::path& data_dir,
                                                        std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const CachedListView& list, std::size_t max_bytes,
                                                        std::size_t expected_bytes) {
    const auto main_path = data_dir / snapshot_cache_file_name;
    // Only a cache that still reads as a whole record becomes the backup: a torn or corrupt file
    // must never push a good backup out. Checked before the new text is made, and copied from the
    // file, so the two texts are never in memory together.
    bool back_up = false;
    if (auto current = read_snapshot_file(main_path); current && core::read_json<CacheShape>(*current)) {
        back_up = true;
    }
    auto bytes = serialize_cache(source_key, etag, list, max_bytes, expected_bytes);
    if (!bytes) {
        spdlog::warn("kept the previous offline cache: {}", bytes.error());
        return std::unexpected(CacheSaveError{std::move(bytes.error())});
    }
    if (back_up) {
        if (auto backed_up =
                platform::copy_file_atomic(main_path, data_dir / snapshot_cache_backup_file_name);
            !backed_up) {
            return std::unexpected(CacheSaveError{std::move(backed_up.error().text)});
        }
    }
    if (auto written = platform::write_file_atomic(main_path, *bytes); !written) {
        return std::unexpected(CacheSaveError{std::move(written.error().text)});
    }
    return {};
}

std::expected<void, CacheSaveError> save_snapshot_cache(const std::filesystem::path& data_dir,
                                                        std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const core::Wire& list, std::size_t max_bytes,
                                                        std::size_t expected_bytes) {
    return save_snapshot_cache(data_dir, source_key, etag,
                               CachedListView{list.scope, list.generated_at, {std::span(list.servers)}},
                               max_bytes, expected_bytes);
}

SnapshotLoad load_snapshot_cache(const std::filesystem::path& data_dir, const SnapshotSource& source) {
    struct FileError {
        SnapshotErrorKind kind;
        std::string text;
    };
    std::optional<FileError> file_error;
    if (const auto* file = std::get_if<SnapshotFile>(&source)) {
        auto bytes = read_snapshot_file(file->path);
        if (!bytes) {
            file_error = FileError{file_read_failure_kind(bytes.error()), std::move(bytes.error())};
        } else if (auto wire = parse_snapshot(*bytes)) {
            SnapshotLoad load;
            load.status = status_of(*wire, StatusSource::file);
            load.servers = std::move(wire->servers);
            return load;
        } else {
            file_error = FileError{SnapshotErrorKind::unreadable, std::move(wire.error())};
        }
    }
    const std::string key = snapshot_source_key(source);
    for (const auto name : {snapshot_cache_file_name, snapshot_cache_backup_file_name}) {
        auto bytes = read_snapshot_file(data_dir / name);
        if (!bytes) {
            continue;
        }
        auto cache = parse_cache(*bytes);
        if (!cache || cache->source_key != key || !validate_snapshot(cache->snapshot)) {
            continue;
        }
        SnapshotLoad load;
        load.status = status_of(cache->snapshot, StatusSource::cache);
        load.validator = std::move(cache->etag);
        load.servers = std::move(cache->snapshot.servers);
        return load;
    }
    SnapshotLoad empty;
    empty.status.source = StatusSource::empty;
    if (file_error) {
        set_snapshot_error(empty.status, file_error->kind, std::move(file_error->text));
    }
    return empty;
}

} // namespace vextral::desktop
