#include "catalog/snapshot_validation.hpp"

#include "base/hash_bits.hpp"
#include "vextral/core/address.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vextral::desktop {

namespace {

// A game address compares by address value, so two text forms of one IPv6 address collide, while
// an IPv4 address and its IPv4-mapped IPv6 form stay apart (their families differ).
struct GameAddress {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint16_t port = 0;
    core::IpAddress::Family family = core::IpAddress::Family::v4;

    bool operator==(const GameAddress&) const = default;
};

// The addresses seen so far: an open-addressing table of 8-byte slots (hash tag and position in
// `addresses_`), sized once for the whole list, so that it stays small enough for the cache and
// nothing is allocated per server. The list is already in memory, so its length may size it.
class AddressSet {
public:
    explicit AddressSet(std::size_t count)
        : slots_(std::bit_ceil(std::max<std::size_t>(16, count + count / 2))) {
        addresses_.reserve(count);
    }

    // False when the address was already there.
    bool insert(const core::IpAddress& address, std::uint16_t port) {
        GameAddress key;
        std::memcpy(&key.high, address.bytes.data(), 8);
        std::memcpy(&key.low, address.bytes.data() + 8, 8);
        key.port = port;
        key.family = address.family;
        const std::uint64_t hash =
            mix_hash_bits(key.high ^ mix_hash_bits(key.low ^ (std::uint64_t{port} << 8) ^
                                                   static_cast<std::uint64_t>(key.family)));
        const std::uint64_t tag = hash & 0xffffffff00000000ULL;
        const std::size_t mask = slots_.size() - 1;
        for (auto at = static_cast<std::size_t>(hash);; ++at) {
            std::uint64_t& slot = slots_[at & mask];
            if (slot == 0) {
                addresses_.push_back(key);
                slot = tag | addresses_.size();
                return true;
            }
            if ((slot & 0xffffffff00000000ULL) == tag && addresses_[(slot & 0xffffffffULL) - 1] == key) {
                return false;
            }
        }
    }

private:
    std::vector<std::uint64_t> slots_;
    std::vector<GameAddress> addresses_;
};

// The usual dotted form ("203.0.113.7"), read as core::parse_ip reads it; nullopt for anything
// else, which parse_ip then judges. Four decimal numbers of at most 255 without a leading zero.
std::optional<core::IpAddress> parse_dotted_ipv4(std::string_view text) {
    core::IpAddress address;
    std::size_t at = 0;
    for (std::size_t octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const std::size_t first = at;
        unsigned value = 0;
        while (at < text.size() && at - first < 3 && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        if (at == first || value > 255 || (text[first] == '0' && at - first > 1)) {
            return std::nullopt;
        }
        address.bytes[octet] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return address;
}

// Non-zero and no id twice, decided exactly by `exact_ids_valid` and, for a list of usual length,
// first by a bit per hashed id: distinct bits prove distinct ids without the table's probing, whose
// branches a list of random ids mispredicts. A shared bit only sends the list to the exact check.
class WorkshopIdCheck {
public:
    bool valid(std::span<const core::ModRef> mods) {
        if (mods.size() > filter_limit) {
            return exact_ids_valid(mods);
        }
        bool distinct = true;
        for (const core::ModRef& mod : mods) {
            const std::size_t bit = bit_of(mod.workshop_id);
            const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
            distinct &= mod.workshop_id != 0 && (bits_[bit / 64] & mask) == 0;
            bits_[bit / 64] |= mask;
        }
        for (const core::ModRef& mod : mods) {
            bits_[bit_of(mod.workshop_id) / 64] = 0;
        }
        return distinct || exact_ids_valid(mods);
    }

private:
    static constexpr std::size_t filter_limit = 64;
    static constexpr int filter_bits = 12;
    static std::size_t bit_of(std::uint64_t id) {
        return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ULL) >> (64 - filter_bits));
    }
    bool exact_ids_valid(std::span<const core::ModRef> mods);

    std::array<std::uint64_t, (std::size_t{1} << filter_bits) / 64> bits_{};
    std::vector<std::uint64_t> scratch_;
};

// Non-zero and no id twice. Lists of usual length go through a small open-addressing table in
// `scratch`; longer ones are sorted there, so a hostile list of thousands stays n log n.
bool WorkshopIdCheck::exact_ids_valid(std::span<const core::ModRef> mods) {
    std::vector<std::uint64_t>& scratch = scratch_;
    constexpr std::size_t table_limit = 64;
    if (mods.size() <= table_limit) {
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(8, mods.size() * 2));
        const int shift = 64 - std::countr_zero(size);
        scratch.assign(size, 0);
        for (const core::ModRef& mod : mods) {
            const std::uint64_t id = mod.workshop_id;
            if (id == 0) {
                return false;
            }
            // 0 marks an empty slot, which no valid id can be.
            for (std::size_t at = static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ULL) >> shift);;
                 at = (at + 1) & (size - 1)) {
                if (scratch[at] == 0) {
                    scratch[at] = id;
                    break;
                }
                if (scratch[at] == id) {
                    return false;
                }
            }
        }
        return true;
    }
    scratch.clear();
    for (const core::ModRef& mod : mods) {
        if (mod.workshop_id == 0) {
            return false;
        }
        scratch.push_back(mod.workshop_id);
    }
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
}

// Lists already found valid, by where their mods are: many servers hold the very same shared list,
// which needs checking once. Direct-mapped, so a collision only costs a second check.
class CheckedModLists {
public:
    bool contains(const core::ModRef* mods) const { return slots_[slot_of(mods)] == mods; }
    void insert(const core::ModRef* mods) { slots_[slot_of(mods)] = mods; }

private:
    static constexpr int slot_bits = 10;
    static std::size_t slot_of(const core::ModRef* mods) {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(mods) * 0x9e3779b97f4a7c15ULL) >>
                                        (64 - slot_bits));
    }
    std::vector<const core::ModRef*> slots_ = std::vector<const core::ModRef*>(std::size_t{1} << slot_bits);
};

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
    AddressSet seen(wire.servers.size());
    WorkshopIdCheck ids;
    CheckedModLists checked;
    for (const core::Server& server : wire.servers) {
        auto address = parse_dotted_ipv4(server.ip);
        if (!address) {
            const auto parsed = core::parse_ip(server.ip);
            if (!parsed) {
                return std::unexpected(SnapshotValidationError::invalid_ip);
            }
            address = *parsed;
        }
        // Nobody can join an unspecified or multicast address; loopback, private, link-local and
        // broadcast addresses are left to the service.
        if (core::is_unspecified(*address) || core::is_multicast(*address) || server.game_port == 0 ||
            server.query_port == 0) {
            return std::unexpected(SnapshotValidationError::unusable_address);
        }
        if (!seen.insert(*address, server.game_port)) {
            return std::unexpected(SnapshotValidationError::duplicate_address);
        }
        if (server.mods.empty() || checked.contains(server.mods.data())) {
            continue;
        }
        if (!ids.valid(server.mods)) {
            return std::unexpected(SnapshotValidationError::invalid_workshop_id);
        }
        checked.insert(server.mods.data());
    }
    return {};
}

} // namespace vextral::desktop
