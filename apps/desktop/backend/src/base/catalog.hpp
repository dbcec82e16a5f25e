#pragma once

#include "base/records.hpp"
#include "base/snapshot_source.hpp"
#include "base/snapshot_status.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

// One installed Workshop mod as the bookkeeping of installed mods records it. The scan fills
// id, name, folder, size and timestamp; the three flags are Steam's view, set by the status refresh.
// A mod is ready when installed and neither outdated nor downloading.
struct InstalledMod {
    std::string name;
    std::uint64_t size_bytes = 0;
    bool installed = false;
    bool needs_update = false;
    bool downloading = false;
    std::uint64_t workshop_id = 0;
    std::filesystem::path folder;
    std::uint64_t timestamp = 0;
};

// The installed mods by Workshop id and the favourite server ids. Shared by reference between
// the catalog and its copies, and copied before a write while anyone else holds it.
struct LocalIndex {
    std::unordered_map<std::uint64_t, InstalledMod> installed;
    Favorites favorites;
};

using ServerList = std::vector<core::Server>;
class ServerIndex;

// The server-list state. The list and the index are shared: a copy of the catalog costs the
// same whatever the number of servers, and a copy taken earlier keeps what it saw.
struct Catalog {
    // What the page is shown about the list, and the ETag sent back as If-None-Match (never shown).
    SnapshotStatus status;
    std::optional<std::string> validator;
    // The source the list belongs to.
    SnapshotSource source;
    std::shared_ptr<const ServerList> servers = std::make_shared<ServerList>();
    std::shared_ptr<LocalIndex> local_index = std::make_shared<LocalIndex>();
    // Derived data of `servers` (ids, lower-cased texts, lookups), installed with it through
    // set_server_list (catalog/server_index.hpp); null or stale only when a list was set without it.
    std::shared_ptr<const ServerIndex> server_index;
    // Moves with every change of the list, a server, the favourites or the installed mods; starts at 1.
    std::uint64_t list_revision = 1;
    // Moves only with a change of the snapshot source; starts at 0.
    std::uint64_t source_revision = 0;
};

// An independent copy of the set.
[[nodiscard]] Favorites clone_favorites(const Favorites& favorites);

// The catalog's index made changeable: in place when the catalog holds the only reference,
// else a copy that the catalog takes over (earlier copies keep the old one). The caller holds
// the catalog's write lock and changes the index before releasing it.
[[nodiscard]] LocalIndex& make_local_index_mut(Catalog& catalog);

} // namespace vextral::desktop
