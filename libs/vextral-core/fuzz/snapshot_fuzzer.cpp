#include "vextral/core/json_record.hpp"
#include "vextral/core/snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

// Snapshots come from the network. No byte sequence may crash the reader, and whatever it accepts
// must be the expanded form and must read back equal after writing it again. Read with the mod
// lists of an earlier list on offer (as a refresh reads), the answer is the same.
namespace {

bool is_schema_rule(std::string_view message) {
    using vextral::core::ModSetError;
    for (const std::string_view rule :
         {std::string_view("unsupported or ambiguous snapshot schema"), std::string_view("missing modSets"),
          std::string_view("missing serverModSets"), describe(ModSetError::mismatched),
          describe(ModSetError::invalid_reference), describe(ModSetError::over_limit)}) {
        if (message == rule) {
            return true;
        }
    }
    return false;
}

// Equal but for the mod lists, which schema 2 hands out only after the servers were read.
bool same_servers_but_mods(std::vector<vextral::core::Server> a, std::vector<vextral::core::Server> b) {
    for (auto* servers : {&a, &b}) {
        for (vextral::core::Server& server : *servers) {
            server.mods = {};
        }
    }
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto wire = vextral::core::parse_wire_document(bytes);
    const std::vector<vextral::core::SharedModList> earlier{
        vextral::core::ModList{{1, "A"}}, vextral::core::ModList{{1559212036, "Community Framework"}}};
    vextral::core::ModListPool pool(earlier);
    const auto pooled = vextral::core::parse_wire_document(bytes, &pool);
    if (wire.has_value() != pooled.has_value() || (wire && *pooled != *wire)) {
        std::abort();
    }
    // The reader shares schema-1 mod lists as it reads them; the record table reads each as a plain
    // record. What the table refuses the reader refuses with the same message, unless a schema rule
    // (checked before what follows the document) refused it first; a schema-1 document reads as the
    // same list.
    const auto plain = vextral::core::read_json<vextral::core::Wire>(bytes);
    if (!plain && (wire || (describe(wire.error()) != describe(plain.error()) &&
                            !is_schema_rule(wire.error().message)))) {
        std::abort();
    }
    if (plain && plain->schema == 1 && !plain->mod_sets && !plain->server_mod_sets &&
        (!wire || *wire != *plain)) {
        std::abort();
    }
    if (plain && wire && !same_servers_but_mods(plain->servers, wire->servers)) {
        std::abort();
    }
    if (!wire) {
        return 0;
    }
    if (wire->schema != 1 || wire->mod_sets || wire->server_mod_sets) {
        std::abort();
    }
    const auto again = vextral::core::parse_wire_document(vextral::core::write_json(*wire));
    if (!again || *again != *wire) {
        std::abort();
    }
    return 0;
}
