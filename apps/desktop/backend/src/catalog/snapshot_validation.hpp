#pragma once

#include "vextral/core/snapshot.hpp"

#include <expected>
#include <string_view>

namespace vextral::desktop {

enum class SnapshotValidationError {
    invalid_ip,          // `ip` is neither a dotted-decimal IPv4 nor an IPv6 text
    unusable_address,    // unspecified or multicast address, or a zero port
    duplicate_address,   // two servers share IP address and game port
    invalid_workshop_id, // a Workshop id of 0, or one listed twice by one server
};

// The message the user sees; it names no server.
[[nodiscard]] std::string_view describe(SnapshotValidationError error);

// Checks an expanded list server by server, in order, and reports the first fault; changes
// nothing. A snapshot that fails is refused whole.
[[nodiscard]] std::expected<void, SnapshotValidationError> validate_snapshot(const core::Wire& wire);

} // namespace vextral::desktop
