#include "catalog/server_index.hpp"

#include "base/catalog.hpp"

#include <atomic>
#include <fmt/format.h>
#include <utility>
#include <vextral/core/text.hpp>

namespace vextral::desktop {

std::size_t ServerIndex::EndpointHash::operator()(const Endpoint& endpoint) const noexcept {
    return core::IpAddressHash{}(endpoint.address) * 31U + endpoint.port;
}

ServerIndex::ServerIndex(std::shared_ptr<const ServerList> servers, std::uint64_t generated_at)
    : servers_(servers ? std::move(servers) : std::make_shared<ServerList>()), generated_at_(generated_at) {
    const ServerList& list = *servers_;
    keys_.reserve(list.size());
    by_id_.reserve(list.size());
    by_endpoint_.reserve(list.size() * 2);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const core::Server& server = list[i];
        ServerKeys keys;
        const auto address = core::parse_ip(server.ip);
        if (address) {
            keys.id = core::socket_address_text(*address, server.game_port);
            // emplace keeps the first server in list order for an endpoint, which is the one a walk
            // of the list would have stopped at.
            by_endpoint_.emplace(Endpoint{*address, server.game_port}, i);
            by_endpoint_.emplace(Endpoint{*address, server.query_port}, i);
        } else {
            keys.id = fmt::format("{}:{}", server.ip, server.game_port);
        }
        keys.name_lower = core::to_lower_unicode(server.name);
        keys.map_lower = core::to_lower_unicode(server.map);
        keys_.push_back(std::move(keys));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        by_id_.emplace(keys_[i].id, i);
    }
}

std::optional<std::size_t> ServerIndex::find_by_id(std::string_view id) const {
    if (const auto found = by_id_.find(id); found != by_id_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<std::size_t> ServerIndex::find_by_address(const core::IpAddress& address,
                                                        std::uint16_t port) const {
    if (const auto found = by_endpoint_.find(Endpoint{address, port}); found != by_endpoint_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::shared_ptr<const ServerIndex> make_server_index(std::shared_ptr<const ServerList> servers,
                                                     std::uint64_t generated_at) {
    // Not created const: replace_server_in_place may change it while it is not shared.
    return std::make_shared<ServerIndex>(std::move(servers), generated_at);
}

bool replace_server_in_place(Catalog& catalog, std::string_view id, const core::Server& record) {
    const auto& index = catalog.server_index;
    if (!index || index->servers() != catalog.servers) {
        return false;
    }
    // The catalog holds the index once and the list twice (itself and through the index); any
    // further holder is a reader with a copy. Under the write lock no new copy can be taken, so
    // the counts can only fall; the fence orders this thread after the readers that let go.
    if (index.use_count() != 1 || catalog.servers.use_count() != 2) {
        return false;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto position = index->find_by_id(id);
    if (!position) {
        return false;
    }
    const core::Server& listed = index->server(*position);
    if (record.ip != listed.ip || record.game_port != listed.game_port ||
        record.query_port != listed.query_port) {
        return false;
    }
    // Lists and indexes of the program are made mutable and handed out const (make_server_index,
    // and the lists the refresh and the live check build), so changing them here is sound.
    auto& keys = const_cast<ServerIndex&>(*index).keys_[*position];
    keys.name_lower = core::to_lower_unicode(record.name);
    keys.map_lower = core::to_lower_unicode(record.map);
    const_cast<ServerList&>(*catalog.servers)[*position] = record;
    return true;
}

void set_server_list(Catalog& catalog, std::shared_ptr<const ServerIndex> index) {
    catalog.servers = index->servers();
    catalog.server_index = std::move(index);
}

std::shared_ptr<const ServerIndex> server_index_of(const Catalog& catalog) {
    if (catalog.server_index && catalog.server_index->servers() == catalog.servers) {
        return catalog.server_index;
    }
    return make_server_index(catalog.servers, 0);
}

} // namespace vextral::desktop
