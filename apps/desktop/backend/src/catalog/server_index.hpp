#pragma once

#include "base/chunked_list.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/address.hpp>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

struct Catalog;
using ServerList = ChunkedList<core::Server>;

// What the window thread needs of one server again and again, computed once per list.
struct ServerKeys {
    std::string id;         // server id text (canonical address and game port)
    std::string name_lower; // full Unicode lower-casing of `name`
    std::string map_lower;  // full Unicode lower-casing of `map`
};

// A server list with its derived data: the keys of every server in list order, and lookups by
// id text and by address and port. Immutable once built and shared like the list it describes,
// so a query costs no per-server text work and an import no walk of the list per address. The
// keys are chunked as the list is, and the lookups shared, so the index of a list with one record
// changed costs about as little as that list.
class ServerIndex {
public:
    ServerIndex(std::shared_ptr<const ServerList> servers, std::uint64_t generated_at);
    // The index of `servers`, which is `base`'s list but for the record at `position`, which keeps
    // its address and ports: the lookups and every other key are shared with `base`, that record's
    // keys made anew.
    ServerIndex(const ServerIndex& base, std::shared_ptr<const ServerList> servers, std::size_t position);
    // Shared like its list, never copied whole.
    ServerIndex(const ServerIndex&) = delete;
    ServerIndex& operator=(const ServerIndex&) = delete;

    [[nodiscard]] const std::shared_ptr<const ServerList>& servers() const { return servers_; }
    // Generation time of the snapshot the list came from, whole Unix seconds (0 when unknown).
    [[nodiscard]] std::uint64_t generated_at() const { return generated_at_; }
    [[nodiscard]] std::size_t size() const { return keys_.size(); }
    [[nodiscard]] const core::Server& server(std::size_t index) const { return (*servers_)[index]; }
    [[nodiscard]] const ServerKeys& keys(std::size_t index) const { return keys_[index]; }

    // Calls visit(position, server, keys) for every server in list order, a chunk at a time: a walk
    // of the whole list without two lookups per server.
    template <class Visit> void for_each(Visit visit) const {
        const auto servers = servers_->pieces();
        const auto keys = keys_.pieces();
        std::size_t position = 0;
        for (std::size_t chunk = 0; chunk < servers.size(); ++chunk) {
            for (std::size_t i = 0; i < servers[chunk].size(); ++i, ++position) {
                visit(position, servers[chunk][i], keys[chunk][i]);
            }
        }
    }

    // The first server in list order whose id text equals `id` byte for byte.
    [[nodiscard]] std::optional<std::size_t> find_by_id(std::string_view id) const;
    // The first server in list order whose `ip` parses to `address` (IPv4 never equals IPv6) and
    // whose game port or query port is `port`.
    [[nodiscard]] std::optional<std::size_t> find_by_address(const core::IpAddress& address,
                                                             std::uint16_t port) const;

private:
    // Positions in the list by a hash of a key derived from the list: an open-addressing table of
    // 8-byte slots (hash tag and position + 1; 0 is empty), a tenth of the memory of a node map,
    // which matters while a refresh holds the old index beside the new list. Whether an entry
    // holds the key sought is decided against the list.
    class PositionTable {
    public:
        explicit PositionTable(std::size_t count);
        template <class Matches>
        [[nodiscard]] std::optional<std::size_t> find(std::uint64_t hash, Matches matches) const;
        // Adds `position` unless an entry with the key is there already: the first in list order stays.
        template <class Matches> void insert(std::uint64_t hash, std::size_t position, Matches matches);

    private:
        std::vector<std::uint64_t> slots_;
    };
    [[nodiscard]] bool has_endpoint(std::size_t position, const core::IpAddress& address,
                                    std::uint16_t port) const;

    struct Lookups {
        explicit Lookups(std::size_t servers) : by_id(servers), by_endpoint(servers * 2) {}
        PositionTable by_id;       // keyed by keys_[position].id
        PositionTable by_endpoint; // keyed by the parsed address with the game port, and with the query port
    };

    std::shared_ptr<const ServerList> servers_;
    std::uint64_t generated_at_ = 0;
    ChunkedList<ServerKeys> keys_;
    std::shared_ptr<const Lookups> lookups_;
};

// Builds the derived data of a list. Whoever installs a list in the catalog calls this (through
// set_server_list) while building, outside the catalog's lock.
[[nodiscard]] std::shared_ptr<const ServerIndex> make_server_index(std::shared_ptr<const ServerList> servers,
                                                                   std::uint64_t generated_at);

// The index of `servers`, `base`'s list in which only the record at `position` changed: made from
// `base`'s when that record kept its address and ports (what the lookups are keyed by), at the cost
// of one chunk of keys; built anew otherwise.
[[nodiscard]] std::shared_ptr<const ServerIndex>
make_server_index_after_change(const ServerIndex& base, std::shared_ptr<const ServerList> servers,
                               std::size_t position);

// Puts a list and its index into the catalog together. Counters are the caller's business.
void set_server_list(Catalog& catalog, std::shared_ptr<const ServerIndex> index);

// The catalog's index when it describes the catalog's list; otherwise (a list installed without
// one) an index built now, with generation time 0, so answers stay right, only slower.
[[nodiscard]] std::shared_ptr<const ServerIndex> server_index_of(const Catalog& catalog);

} // namespace vextral::desktop
