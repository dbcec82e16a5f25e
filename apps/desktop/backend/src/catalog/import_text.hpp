#pragma once

// Reading server addresses out of pasted text; only the core address and text helpers, so the
// parser is fuzzed on its own.

#include <cstdint>
#include <string_view>
#include <vector>
#include <vextral/core/address.hpp>

namespace vextral::desktop {

// One address found in pasted text.
struct ImportAddress {
    core::IpAddress ip;
    std::uint16_t port = 0;

    bool operator==(const ImportAddress&) const = default;
};

// Lines split at LF, "#" starts a comment, tokens split at White_Space, "," and ";". A token is
// "<address>:<port>" split at its last ":", with any number of leading "steam://connect/"; the
// address is dotted IPv4 (no leading zeros) or unbracketed IPv6, the port an optional "+" and
// decimal digits up to 65535. Whatever does not read so is skipped.
[[nodiscard]] std::vector<ImportAddress> parse_import_text(std::string_view text);

} // namespace vextral::desktop
