#include "catalog/snapshot_validation.hpp"

#include "vextral/core/address.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace vextral::desktop {

namespace {

// A game address compares by address value, so two text forms of one IPv6 address collide, while
// an IPv4 address and its IPv4-mapped IPv6 form stay apart (their families differ).
struct GameAddress {
    core::IpAddress address;
    std::uint16_t port = 0;

    bool operator==(const GameAddress&) const = default;
};

struct GameAddressHash {
    std::size_t operator()(const GameAddress& game) const noexcept {
        return core::IpAddressHash{}(game.address) * 31U + game.port;
    }
};

// Non-zero and no id twice. Short lists, the usual case, are compared pairwise; longer ones are
// sorted in `scratch` so a hostile list of thousands stays n log n.
bool workshop_ids_valid(const std::vector<core::ModRef>& mods, std::vector<std::uint64_t>& scratch) {
    constexpr std::size_t pairwise_limit = 32;
    for (std::size_t i = 0; i < mods.size(); ++i) {
        if (mods[i].workshop_id == 0) {
            return false;
        }
    }
    if (mods.size() <= pairwise_limit) {
        for (std::size_t i = 1; i < mods.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (mods[i].workshop_id == mods[j].workshop_id) {
                    return false;
                }
            }
        }
        return true;
    }
    scratch.clear();
    for (const core::ModRef& mod : mods) {
        scratch.push_back(mod.workshop_id);
    }
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
}

} // namespace

std::string_view describe(SnapshotValidationError error) {
    switch (error) {
    case SnapshotValidationError::invalid_ip:
        return "Invalid server IP address";
    case SnapshotValidationError::unusable_address:
        return "Invalid server address or port";
    case SnapshotValidationError::duplicate_address:
        return "Duplicate server address in snapshot";
    case SnapshotValidationError::invalid_workshop_id:
        return "Invalid or duplicate Workshop ID";
    }
    return "Invalid snapshot";
}

std::expected<void, SnapshotValidationError> validate_snapshot(const core::Wire& wire) {
    std::unordered_set<GameAddress, GameAddressHash> seen;
    seen.reserve(wire.servers.size());
    std::vector<std::uint64_t> ids;
    for (const core::Server& server : wire.servers) {
        const auto address = core::parse_ip(server.ip);
        if (!address) {
            return std::unexpected(SnapshotValidationError::invalid_ip);
        }
        // Nobody can join an unspecified or multicast address; loopback, private, link-local and
        // broadcast addresses are left to the service.
        if (core::is_unspecified(*address) || core::is_multicast(*address) || server.game_port == 0 ||
            server.query_port == 0) {
            return std::unexpected(SnapshotValidationError::unusable_address);
        }
        if (!seen.insert(GameAddress{*address, server.game_port}).second) {
            return std::unexpected(SnapshotValidationError::duplicate_address);
        }
        if (!workshop_ids_valid(server.mods, ids)) {
            return std::unexpected(SnapshotValidationError::invalid_workshop_id);
        }
    }
    return {};
}

} // namespace vextral::desktop
