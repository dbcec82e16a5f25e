// Arbitrary pasted text through the import parser.
//
// Properties: every address found writes back (address text, ":", port) into a token that reads
// as exactly that address again; there are never more addresses than ":" characters.

#include "catalog/import_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vextral/core/address.hpp>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto addresses = vextral::desktop::parse_import_text(text);
    check(addresses.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), ':')));
    for (const auto& address : addresses) {
        const std::string token = vextral::core::format_ip(address.ip) + ":" + std::to_string(address.port);
        const auto again = vextral::desktop::parse_import_text(token);
        check(again.size() == 1 && again.front() == address);
    }
    return 0;
}
