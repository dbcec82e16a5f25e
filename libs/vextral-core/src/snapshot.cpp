#include "vextral/core/snapshot.hpp"

#include <fmt/format.h>
#include <limits>
#include <unordered_set>
#include <utility>

namespace vextral::core {

namespace {

// The estimate must stay meaningful for any input, so it sticks at the top instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

struct SharedModListHash {
    std::size_t operator()(const SharedModList& mods) const noexcept {
        std::size_t hash = mods.size();
        for (const ModRef& mod : mods) {
            hash = hash * 1'000'003U ^ std::hash<std::uint64_t>{}(mod.workshop_id);
            hash = hash * 1'000'003U ^ std::hash<std::string>{}(mod.name);
        }
        return hash;
    }
};

constexpr std::string_view schema_error = "unsupported or ambiguous snapshot schema";

JsonError unpositioned(std::string_view message) {
    return JsonReader::custom_error(std::string(message));
}

// Schema rules apply only after the whole record was read, so a document with a wrong schema is
// still read to its end and a syntax fault anywhere in it is reported first.
JsonResult<void> expand(Wire& wire) {
    if (wire.schema == 1) {
        if (wire.mod_sets || wire.server_mod_sets) {
            return std::unexpected(unpositioned(schema_error));
        }
        share_repeated_mod_lists(wire.servers);
        return {};
    }
    if (wire.schema != 2) {
        return std::unexpected(unpositioned(schema_error));
    }
    if (!wire.mod_sets) {
        return std::unexpected(unpositioned("missing modSets"));
    }
    if (!wire.server_mod_sets) {
        return std::unexpected(unpositioned("missing serverModSets"));
    }
    if (auto allowed = expand_mod_sets(wire.servers, *wire.mod_sets, *wire.server_mod_sets); !allowed) {
        return std::unexpected(unpositioned(describe(allowed.error())));
    }
    // One shared list per compact list, handed to every server that names it.
    std::vector<SharedModList> shared;
    shared.reserve(wire.mod_sets->size());
    for (ModList& mods : *wire.mod_sets) {
        shared.emplace_back(std::move(mods));
    }
    const std::vector<std::uint64_t>& indexes = *wire.server_mod_sets;
    for (std::size_t i = 0; i < wire.servers.size(); ++i) {
        wire.servers[i].mods = shared[static_cast<std::size_t>(indexes[i])];
    }
    wire.schema = 1;
    wire.mod_sets.reset();
    wire.server_mod_sets.reset();
    return {};
}

} // namespace

void share_repeated_mod_lists(std::span<Server> servers) {
    std::unordered_set<SharedModList, SharedModListHash> seen;
    for (Server& server : servers) {
        if (server.mods.empty()) {
            continue;
        }
        if (const auto [it, added] = seen.insert(server.mods); !added) {
            server.mods = *it;
        }
    }
}

JsonResult<std::uint64_t> parse_workshop_id(JsonReader& reader) {
    const auto kind = reader.peek_kind();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind == JsonKind::string) {
        const auto text = reader.read_string_view();
        if (!text) {
            return std::unexpected(text.error());
        }
        const auto id = parse_u64_text(*text);
        if (!id) {
            return std::unexpected(unpositioned(id.error()));
        }
        return *id;
    }
    if (*kind == JsonKind::number) {
        const auto number = reader.read_number("u64");
        if (!number) {
            return std::unexpected(number.error());
        }
        if (number->kind == JsonNumber::Kind::unsigned_integer) {
            return number->unsigned_value;
        }
    } else if (auto other = reader.read_value(); !other) {
        // Read whole, as a value tried against each form is: a fault inside it ("trailing comma")
        // is reported as a value's, not as a skipped one's.
        return std::unexpected(std::move(other.error()));
    }
    return std::unexpected(unpositioned(json_no_variant_matched));
}

void write_workshop_id(JsonWriter& writer, std::uint64_t id) {
    writer.string(fmt::format_int(id).str());
}

JsonResult<void> WorkshopIdCodec::read(JsonReader& reader, std::uint64_t& out) {
    // The usual forms, a plain decimal text or integer, without the generic number path.
    if (reader.try_read_quoted_unsigned(out)) {
        return {};
    }
    if (std::string_view text; reader.peek_plain_string(text)) {
        if (const auto id = parse_u64_text(text); id) {
            reader.take_peeked_string();
            out = *id;
            return {};
        }
    } else if (reader.try_read_unsigned(std::numeric_limits<std::uint64_t>::max(), out)) {
        return {};
    }
    const auto id = parse_workshop_id(reader);
    if (!id) {
        return std::unexpected(id.error());
    }
    out = *id;
    return {};
}

JsonResult<Wire> parse_wire(JsonReader& reader) {
    auto read = read_json_value<Wire>(reader);
    if (!read) {
        return read;
    }
    Wire& wire = *read;
    if (auto expanded = expand(wire); !expanded) {
        return std::unexpected(std::move(expanded.error()));
    }
    return read;
}

JsonResult<void> ExpandedWireCodec::read(JsonReader& reader, Wire& out) {
    auto wire = parse_wire(reader);
    if (!wire) {
        return std::unexpected(std::move(wire.error()));
    }
    out = std::move(*wire);
    return {};
}

void ExpandedWireCodec::write(JsonWriter& writer, const Wire& wire) {
    JsonCodec<Wire>::write(writer, wire);
}

JsonResult<Wire> parse_wire_document(std::string_view bytes) {
    JsonReader reader(bytes);
    auto wire = parse_wire(reader);
    if (!wire) {
        return wire;
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return wire;
}

std::string_view describe(ModSetError error) {
    switch (error) {
    case ModSetError::mismatched:
        return "ambiguous or mismatched compact mod lists";
    case ModSetError::invalid_reference:
        return "invalid mod list reference";
    case ModSetError::over_limit:
        return "compact mod expansion exceeds memory limit";
    }
    return "unknown compact mod list error";
}

std::uint64_t mod_list_cost(std::span<const ModRef> mods) {
    std::uint64_t cost = 0;
    for (const ModRef& mod : mods) {
        cost = saturating_add(cost, saturating_add(mod_ref_cost_bytes, mod.name.size()));
    }
    return cost;
}

std::expected<void, ModSetError> expand_mod_sets(std::span<const Server> servers,
                                                 std::span<const ModList> mod_sets,
                                                 std::span<const std::uint64_t> server_mod_sets) {
    if (server_mod_sets.size() != servers.size()) {
        return std::unexpected(ModSetError::mismatched);
    }
    for (const Server& server : servers) {
        if (!server.mods.empty()) {
            return std::unexpected(ModSetError::mismatched);
        }
    }
    // Every list counts once even when no server names it: a document may not hide a huge unused
    // list. The base alone is not compared with the limit.
    std::vector<std::uint64_t> costs;
    costs.reserve(mod_sets.size());
    std::uint64_t total = 0;
    for (const ModList& mods : mod_sets) {
        costs.push_back(mod_list_cost(mods));
        total = saturating_add(total, costs.back());
    }
    for (const std::uint64_t index : server_mod_sets) {
        if (index >= costs.size()) {
            return std::unexpected(ModSetError::invalid_reference);
        }
        total = saturating_add(total, costs[static_cast<std::size_t>(index)]);
        if (total > max_mod_expansion_bytes) {
            return std::unexpected(ModSetError::over_limit);
        }
    }
    return {};
}

} // namespace vextral::core
