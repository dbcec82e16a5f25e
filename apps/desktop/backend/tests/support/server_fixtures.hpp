/*
 * Builds core::Server records, server indexes and InstalledMod records for tests from a few
 * arguments; index_of wraps the servers in a shared ServerList and passes it to make_server_index
 * with the given generation time.
 */
#pragma once

#include "base/catalog.hpp"
#include "catalog/server_index.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop::testing {

// A server with the fields most tests care about; the rest keep the record's defaults.
inline core::Server server_at(std::string ip, std::uint16_t game_port, std::string name = "Server",
                              std::string map = "chernarusplus") {
    core::Server server;
    server.ip = std::move(ip);
    server.game_port = game_port;
    // The query port follows the game port by 100, so 2302 gives 2402.
    server.query_port = static_cast<std::uint16_t>(game_port + 100);
    server.name = std::move(name);
    server.map = std::move(map);
    server.max_players = 60;
    return server;
}

inline std::shared_ptr<const ServerIndex> index_of(std::vector<core::Server> servers,
                                                   std::uint64_t generated_at = 0) {
    return make_server_index(std::make_shared<ServerList>(std::move(servers)), generated_at);
}

inline InstalledMod installed_mod(bool installed, bool needs_update, bool downloading,
                                  std::uint64_t size = 0) {
    // Only the name, size and three flags are set; every other field keeps the record's defaults.
    InstalledMod mod;
    mod.name = "mod";
    mod.size_bytes = size;
    mod.installed = installed;
    mod.needs_update = needs_update;
    mod.downloading = downloading;
    return mod;
}

} // namespace vextral::desktop::testing
