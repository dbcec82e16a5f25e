#include "vextral/core/json_record.hpp"
#include "vextral/core/snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Snapshots come from the network. No byte sequence may crash the reader, and whatever it accepts
// must be the expanded form and must read back equal after writing it again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto wire = vextral::core::parse_wire_document(bytes);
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
