#pragma once

#include "base/chunked_list.hpp"
#include "base/records.hpp"
#include "base/snapshot_source.hpp"
#include "base/snapshot_status.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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
// the catalog and its copies, and copied before a write while anyone else may hold it.
struct LocalIndex {
    std::unordered_map<std::uint64_t, InstalledMod> installed;
    Favorites favorites;
};

// An object the catalog shares with its copies, copied before a write once it may have been
// shared. Every copy of the pointer marks it as handed out; a writer changes it in place only
// while it is not marked, which means nobody else can hold it: copies are taken only under the
// catalog's lock, which the writer holds (and whose release orders every reader's mark before the
// writer's look). Otherwise the writer gets a copy of its own, which the owner then holds,
// unmarked, until the next copy. A reference count would say more, but its changes order nothing:
// seeing the count fall to one does not make what the last reader did happen before the write.
template <class T> class CopyOnWrite {
public:
    // A new, empty object nobody else holds.
    CopyOnWrite() : object_(std::make_shared<T>()) {}
    // An object others may hold too: copied at its first write.
    CopyOnWrite(std::shared_ptr<T> object) : object_(std::move(object)), handed_out_(true) {}
    CopyOnWrite(const CopyOnWrite& other) : object_(other.object_), handed_out_(true) { other.mark(); }
    CopyOnWrite& operator=(const CopyOnWrite& other) {
        if (this != &other) {
            object_ = other.object_;
            other.mark();
            mark();
        }
        return *this;
    }
    CopyOnWrite(CopyOnWrite&& other) noexcept
        : object_(std::move(other.object_)), handed_out_(other.handed_out_.load(std::memory_order_relaxed)) {}
    CopyOnWrite& operator=(CopyOnWrite&& other) noexcept {
        object_ = std::move(other.object_);
        handed_out_.store(other.handed_out_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    ~CopyOnWrite() = default;

    [[nodiscard]] const T& operator*() const { return *object_; }
    [[nodiscard]] const T* operator->() const { return object_.get(); }
    [[nodiscard]] const T* get() const { return object_.get(); }
    bool operator==(const CopyOnWrite& other) const { return object_ == other.object_; }

    // The object, for a change while the owner's write lock is held: in place when it was not
    // handed out since it was made, else a copy the owner holds from now on.
    [[nodiscard]] T& make_mut() {
        if (handed_out_.load(std::memory_order_relaxed)) {
            object_ = std::make_shared<T>(std::as_const(*object_));
            handed_out_.store(false, std::memory_order_relaxed);
        }
        return *object_;
    }

private:
    void mark() const { handed_out_.store(true, std::memory_order_relaxed); }

    std::shared_ptr<T> object_;
    // Written by readers that copy under the shared lock, read by the writer under the exclusive one.
    mutable std::atomic<bool> handed_out_{false};
};

// A server list: never changed once installed. A live check installs the list with its one record
// replaced, which shares every chunk of records but that record's with the list before.
using ServerList = ChunkedList<core::Server>;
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
    CopyOnWrite<LocalIndex> local_index;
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

// The catalog's index made changeable: in place when no copy of the catalog took it since it was
// last made changeable, else a copy that the catalog takes over (earlier copies keep the old one).
// The caller holds the catalog's write lock and changes the index before releasing it.
[[nodiscard]] LocalIndex& make_local_index_mut(Catalog& catalog);

} // namespace vextral::desktop
