/*
 * Builds and serves the derived data of a server list: per-server keys (id text, lower-cased name
 * and map) and two hash tables of list positions, one by id text and one by address and port. The
 * main constructor walks the list a chunk at a time, fills the keys and endpoint entries, then
 * adds the ids in a second pass. The second constructor shares `base`'s lookups and all other
 * keys, remaking only one record's keys; `make_server_index_after_change` picks it only when that
 * record kept its address and ports. `set_server_list` and `server_index_of` keep the catalog's
 * list and index describing the same list object.
 */
#include "catalog/server_index.hpp"

#include "base/catalog.hpp"
#include "base/hash_bits.hpp"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <utility>
#include <vextral/core/text.hpp>

namespace vextral::desktop {

namespace {

// A slot's upper 32 bits hold the upper 32 bits of the key hash as a tag, its lower 32 bits hold
// position + 1, so a slot of 0 is empty.
constexpr std::uint64_t tag_mask = 0xffffffff00000000ULL;

std::uint64_t id_hash(std::string_view id) {
    return mix_hash_bits(std::hash<std::string_view>{}(id));
}

std::uint64_t endpoint_hash(const core::IpAddress& address, std::uint16_t port) {
    return mix_hash_bits(core::IpAddressHash{}(address)*31U + port);
}

} // namespace

// At least twice the expected entries and at least 16, rounded up to a power of two, e.g. 100
// entries give 256 slots: the table stays at most half full, so every probe reaches an empty slot,
// and `size() - 1` works as a mask.
ServerIndex::PositionTable::PositionTable(std::size_t count)
    : slots_(std::bit_ceil(std::max<std::size_t>(16, count * 2))) {}

template <class Matches>
std::optional<std::size_t> ServerIndex::PositionTable::find(std::uint64_t hash, Matches matches) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing from the hash's low bits, wrapping through the mask; the loop ends at the
    // first empty slot or a matching entry.
    for (auto at = static_cast<std::size_t>(hash);; ++at) {
        const std::uint64_t slot = slots_[at & mask];
        if (slot == 0) {
            return std::nullopt;
        }
        const std::size_t position = static_cast<std::size_t>(slot & ~tag_mask) - 1;
        // The tag check rejects most other keys without touching the list; only on equal tags does
        // `matches` compare against the list itself.
        if ((slot & tag_mask) == (hash & tag_mask) && matches(position)) {
            return position;
        }
    }
}

template <class Matches>
void ServerIndex::PositionTable::insert(std::uint64_t hash, std::size_t position, Matches matches) {
    const std::size_t mask = slots_.size() - 1;
    for (auto at = static_cast<std::size_t>(hash);; ++at) {
        std::uint64_t& slot = slots_[at & mask];
        if (slot == 0) {
            // Position 0 is stored as 1 so that it can never look like an empty slot.
            slot = (hash & tag_mask) | (position + 1);
            return;
        }
        if ((slot & tag_mask) == (hash & tag_mask) &&
            matches(static_cast<std::size_t>(slot & ~tag_mask) - 1)) {
            // An entry with the same key is already there from an earlier position, which stays.
            return;
        }
    }
}

ServerIndex::ServerIndex(std::shared_ptr<const ServerList> servers, std::uint64_t generated_at)
    : servers_(servers ? std::move(servers) : std::make_shared<ServerList>()), generated_at_(generated_at) {
    const ServerList& list = *servers_;
    auto lookups = std::make_shared<Lookups>(list.size());
    // Positions are kept in 32 bits: the size limit of a list document keeps any list far shorter.
    std::vector<ServerKeys> keys;
    keys.reserve(list.size());
    // A chunk at a time: a lookup per server would cost a second load each.
    for (const auto piece : list.pieces()) {
        for (const core::Server& server : piece) {
            const std::size_t i = keys.size();
            ServerKeys key;
            const auto address = core::parse_ip(server.ip);
            if (address) {
                // The id uses the canonical text of the parsed address; an ip that fails to parse
                // gets its raw text instead and no endpoint entries, so `find_by_address` never
                // returns it.
                key.id = core::socket_address_text(*address, server.game_port);
                // The first server in list order stays for an endpoint, which is the one a walk of
                // the list would have stopped at.
                for (const std::uint16_t port : {server.game_port, server.query_port}) {
                    // Each server is entered under its game port and under its query port;
                    // `matches` reads the list through `servers_`, already set, to decide whether
                    // an earlier entry holds the same address and port.
                    lookups->by_endpoint.insert(endpoint_hash(*address, port), i, [&](std::size_t position) {
                        return has_endpoint(position, *address, port);
                    });
                }
            } else {
                key.id = fmt::format("{}:{}", server.ip, server.game_port);
            }
            key.name_lower = core::to_lower_unicode(server.name);
            key.map_lower = core::to_lower_unicode(server.map);
            keys.push_back(std::move(key));
        }
    }
    // Ids go in once every key exists, in list order, so for a duplicate id the first position
    // stays.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view id = keys[i].id;
        lookups->by_id.insert(id_hash(id), i, [&](std::size_t position) { return keys[position].id == id; });
    }
    // The vector's array becomes the keys' one array: nothing is copied.
    keys_ = ChunkedList<ServerKeys>(std::move(keys));
    lookups_ = std::move(lookups);
}

ServerIndex::ServerIndex(const ServerIndex& base, std::shared_ptr<const ServerList> servers,
                         std::size_t position)
    : servers_(std::move(servers)), generated_at_(base.generated_at_), lookups_(base.lookups_) {
    // `position` must be in range and the record must keep its ip and ports, since the shared
    // lookups point at positions keyed by them.
    const core::Server& server = (*servers_)[position];
    // The old keys are copied so the id, which depends only on ip and game port, stays; only name
    // and map are lower-cased anew.
    ServerKeys key = base.keys_[position];
    key.name_lower = core::to_lower_unicode(server.name);
    key.map_lower = core::to_lower_unicode(server.map);
    keys_ = base.keys_.with_element(position, std::move(key));
}

bool ServerIndex::has_endpoint(std::size_t position, const core::IpAddress& address,
                               std::uint16_t port) const {
    const core::Server& server = (*servers_)[position];
    // The cheap port test comes first; the ip text is parsed only when a port matches.
    if (server.game_port != port && server.query_port != port) {
        return false;
    }
    const auto parsed = core::parse_ip(server.ip);
    return parsed && *parsed == address;
}

std::optional<std::size_t> ServerIndex::find_by_id(std::string_view id) const {
    return lookups_->by_id.find(id_hash(id), [&](std::size_t position) { return keys_[position].id == id; });
}

std::optional<std::size_t> ServerIndex::find_by_address(const core::IpAddress& address,
                                                        std::uint16_t port) const {
    return lookups_->by_endpoint.find(endpoint_hash(address, port), [&](std::size_t position) {
        return has_endpoint(position, address, port);
    });
}

std::shared_ptr<const ServerIndex> make_server_index(std::shared_ptr<const ServerList> servers,
                                                     std::uint64_t generated_at) {
    return std::make_shared<const ServerIndex>(std::move(servers), generated_at);
}

std::shared_ptr<const ServerIndex> make_server_index_after_change(const ServerIndex& base,
                                                                  std::shared_ptr<const ServerList> servers,
                                                                  std::size_t position) {
    const core::Server& before = base.server(position);
    const core::Server& after = (*servers)[position];
    // A different size or a changed ip or port would leave the shared lookups pointing wrongly, so
    // the index is rebuilt in full, keeping the generation time.
    if (servers->size() != base.size() || before.ip != after.ip || before.game_port != after.game_port ||
        before.query_port != after.query_port) {
        return make_server_index(std::move(servers), base.generated_at());
    }
    return std::make_shared<const ServerIndex>(base, std::move(servers), position);
}

void set_server_list(Catalog& catalog, std::shared_ptr<const ServerIndex> index) {
    // The list is taken from the index itself, so the catalog's list and index always describe the
    // same list object.
    catalog.servers = index->servers();
    catalog.server_index = std::move(index);
}

std::shared_ptr<const ServerIndex> server_index_of(const Catalog& catalog) {
    // The comparison is of pointers: the stored index is used only when it was built for this very
    // list object.
    if (catalog.server_index && catalog.server_index->servers() == catalog.servers) {
        return catalog.server_index;
    }
    return make_server_index(catalog.servers, 0);
}

} // namespace vextral::desktop
