#include "catalog/snapshot_cache.hpp"

#include "base/atomic_file.hpp"
#include "catalog/snapshot_file.hpp"
#include "catalog/snapshot_validation.hpp"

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
            hash = hash * 1'000'003U ^ std::hash<std::string>{}(mod.name);
        }
        return hash;
    }
};
struct ModListEqual {
    bool operator()(const core::SharedModList* a, const core::SharedModList* b) const noexcept {
        return *a == *b;
    }
};

// The compact form made in place: every distinct mod list copied once into `mod_sets` (in order of
// first use) and the servers' shared lists set aside, so the servers are written without their
// own mods. The copies cost one list per distinct list, not one per server. restore_expanded puts
// the servers' lists back.
struct CompactedInPlace {
    std::vector<core::SharedModList> mods; // per server, its list while the compact form is out
};

CompactedInPlace compact_in_place(core::Wire& list) {
    CompactedInPlace compacted;
    std::vector<std::uint64_t> server_mod_sets;
    server_mod_sets.reserve(list.servers.size());
    std::vector<core::ModList> mod_sets;
    {
        std::unordered_map<const core::SharedModList*, std::uint64_t, ModListHash, ModListEqual> index_of;
        for (std::size_t i = 0; i < list.servers.size(); ++i) {
            auto [it, added] = index_of.try_emplace(&list.servers[i].mods, mod_sets.size());
            if (added) {
                mod_sets.push_back(list.servers[i].mods.vector());
            }
            server_mod_sets.push_back(it->second);
        }
    }
    compacted.mods.reserve(list.servers.size());
    for (auto& server : list.servers) {
        compacted.mods.push_back(std::move(server.mods));
        server.mods = core::SharedModList();
    }
    list.mod_sets = std::move(mod_sets);
    list.server_mod_sets = std::move(server_mod_sets);
    return compacted;
}

void restore_expanded(core::Wire& list, CompactedInPlace& compacted) {
    for (std::size_t i = 0; i < list.servers.size(); ++i) {
        list.servers[i].mods = std::move(compacted.mods[i]);
    }
    list.mod_sets.reset();
    list.server_mod_sets.reset();
}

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
                                                        core::Wire& list, std::size_t max_bytes) {
    const std::uint32_t schema = list.schema;
    SnapshotCache record{std::string(source_key), etag, std::move(list)};
    CompactedInPlace compacted = compact_in_place(record.snapshot);
    record.snapshot.schema = 2;
    // The reader refuses compact lists whose expansion is too large; writing such a file would
    // leave a cache that can never be loaded again.
    std::expected<std::string, std::string> result;
    if (auto expandable = core::expand_mod_sets(record.snapshot.servers, *record.snapshot.mod_sets,
                                                *record.snapshot.server_mod_sets);
        !expandable) {
        result = std::unexpected(std::string(core::describe(expandable.error())));
    } else {
        core::JsonWriter writer;
        core::JsonCodec<SnapshotCache>::write(writer, record);
        result = writer.take();
        // A list at the snapshot's own limit can come out larger here (the record around it, a
        // longer form of a number); a cache the reader refuses would show an empty list at the
        // next start.
        if (result->size() > max_bytes) {
            result = std::unexpected(
                fmt::format("the offline cache would take {} bytes, more than the {} it may have",
                            result->size(), max_bytes));
        }
    }
    restore_expanded(record.snapshot, compacted);
    record.snapshot.schema = schema;
    list = std::move(record.snapshot);
    return result;
}

std::expected<std::string, std::string> serialize_cache(std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const core::Wire& list, std::size_t max_bytes) {
    core::Wire copy = list;
    return serialize_cache(source_key, etag, copy, max_bytes);
}

std::expected<void, CacheSaveError> save_snapshot_cache(const std::filesystem::path& data_dir,
                                                        std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        core::Wire& list, std::size_t max_bytes) {
    auto bytes = serialize_cache(source_key, etag, list, max_bytes);
    if (!bytes) {
        spdlog::warn("kept the previous offline cache: {}", bytes.error());
        return std::unexpected(CacheSaveError{std::move(bytes.error())});
    }
    const auto main_path = data_dir / snapshot_cache_file_name;
    // Only a cache that still reads as a whole record becomes the backup: a torn or corrupt file
    // must never push a good backup out.
    if (auto current = read_snapshot_file(main_path); current && core::read_json<CacheShape>(*current)) {
        if (auto backed_up = write_file_atomic(data_dir / snapshot_cache_backup_file_name, *current);
            !backed_up) {
            return std::unexpected(CacheSaveError{std::move(backed_up.error().text)});
        }
    }
    if (auto written = write_file_atomic(main_path, *bytes); !written) {
        return std::unexpected(CacheSaveError{std::move(written.error().text)});
    }
    return {};
}

std::expected<void, CacheSaveError> save_snapshot_cache(const std::filesystem::path& data_dir,
                                                        std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const core::Wire& list, std::size_t max_bytes) {
    core::Wire copy = list;
    return save_snapshot_cache(data_dir, source_key, etag, copy, max_bytes);
}

SnapshotLoad load_snapshot_cache(const std::filesystem::path& data_dir, const SnapshotSource& source) {
    std::optional<std::string> file_error;
    if (const auto* file = std::get_if<SnapshotFile>(&source)) {
        auto bytes = read_snapshot_file(file->path);
        auto wire = bytes ? parse_snapshot(*bytes) : std::unexpected(std::move(bytes.error()));
        if (wire) {
            SnapshotLoad load;
            load.status = status_of(*wire, StatusSource::file);
            load.servers = std::move(wire->servers);
            return load;
        }
        file_error = std::move(wire.error());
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
    empty.status.error = std::move(file_error);
    return empty;
}

} // namespace vextral::desktop
