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

// Hash and equality of mod lists seen through pointers into the list being compacted, so finding a
// list met before copies nothing.
struct ModListHash {
    std::size_t operator()(const core::ModList* mods) const noexcept {
        std::size_t hash = mods->size();
        for (const auto& mod : *mods) {
            hash = hash * 1'000'003U ^ std::hash<std::uint64_t>{}(mod.workshop_id);
            hash = hash * 1'000'003U ^ std::hash<std::string>{}(mod.name);
        }
        return hash;
    }
};
struct ModListEqual {
    bool operator()(const core::ModList* a, const core::ModList* b) const noexcept { return *a == *b; }
};

// Every server's mods moved into a list of distinct lists, in order of first use.
core::Wire compact(const core::Wire& list) {
    core::Wire out;
    out.schema = 2;
    out.scope = list.scope;
    out.generated_at = list.generated_at;
    out.servers.reserve(list.servers.size());
    std::vector<core::ModList> mod_sets;
    std::vector<std::uint64_t> server_mod_sets;
    server_mod_sets.reserve(list.servers.size());
    std::unordered_map<const core::ModList*, std::uint64_t, ModListHash, ModListEqual> index_of;
    for (const auto& server : list.servers) {
        auto [it, added] = index_of.try_emplace(&server.mods, mod_sets.size());
        if (added) {
            mod_sets.push_back(server.mods);
        }
        server_mod_sets.push_back(it->second);
        // Field by field, so the mods are never copied only to be dropped; the round-trip tests
        // compare whole records and catch a field left out here.
        core::Server& stripped = out.servers.emplace_back();
        stripped.ip = server.ip;
        stripped.game_port = server.game_port;
        stripped.query_port = server.query_port;
        stripped.name = server.name;
        stripped.map = server.map;
        stripped.players = server.players;
        stripped.max_players = server.max_players;
        stripped.queue = server.queue;
        stripped.version = server.version;
        stripped.first_person_only = server.first_person_only;
        stripped.battl_eye = server.battl_eye;
        stripped.password = server.password;
        stripped.time_of_day = server.time_of_day;
        stripped.country = server.country;
        stripped.mods_complete = server.mods_complete;
        stripped.trust = server.trust;
        stripped.ping_ms = server.ping_ms;
        stripped.ping_estimated = server.ping_estimated;
    }
    out.mod_sets = std::move(mod_sets);
    out.server_mod_sets = std::move(server_mod_sets);
    return out;
}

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

namespace vextral::desktop {

core::JsonResult<SnapshotCache> parse_cache(std::string_view bytes) {
    return core::read_json<SnapshotCache>(bytes);
}

std::expected<std::string, std::string> serialize_cache(std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const core::Wire& list, std::size_t max_bytes) {
    SnapshotCache record{std::string(source_key), etag, compact(list)};
    // The reader refuses compact lists whose expansion is too large; writing such a file would
    // leave a cache that can never be loaded again.
    if (auto expandable = core::expand_mod_sets(record.snapshot.servers, *record.snapshot.mod_sets,
                                                *record.snapshot.server_mod_sets);
        !expandable) {
        return std::unexpected(std::string(core::describe(expandable.error())));
    }
    core::JsonWriter writer;
    core::JsonCodec<SnapshotCache>::write(writer, record);
    std::string bytes = writer.take();
    // A list at the snapshot's own limit can come out larger here (the record around it, a longer
    // form of a number); a cache the reader refuses would show an empty list at the next start.
    if (bytes.size() > max_bytes) {
        return std::unexpected(fmt::format(
            "the offline cache would take {} bytes, more than the {} it may have", bytes.size(), max_bytes));
    }
    return bytes;
}

std::expected<void, CacheSaveError> save_snapshot_cache(const std::filesystem::path& data_dir,
                                                        std::string_view source_key,
                                                        const std::optional<std::string>& etag,
                                                        const core::Wire& list, std::size_t max_bytes) {
    auto bytes = serialize_cache(source_key, etag, list, max_bytes);
    if (!bytes) {
        spdlog::warn("kept the previous offline cache: {}", bytes.error());
        return std::unexpected(CacheSaveError{std::move(bytes.error())});
    }
    const auto main_path = data_dir / snapshot_cache_file_name;
    // Only a cache that still parses becomes the backup: a torn or corrupt file must never push a
    // good backup out.
    if (auto current = read_snapshot_file(main_path); current && parse_cache(*current)) {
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
