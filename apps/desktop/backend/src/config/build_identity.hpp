#pragma once

// What tells one build of the program from another: its version, its update-signing key, the
// extra trust its update traffic may have, and the times its updates allow themselves.
// build_identity.cpp gives the shipped values from the build settings, in a library of its own; a
// program linked with its own definitions of these four (the end-to-end update test's programs)
// takes those instead, with all other code shared.

#include "config/update_times.hpp"
#include "net/http_client.hpp"

#include <optional>
#include <string_view>

namespace vextral::desktop::build_identity {

// The program's version, semantic-version text.
[[nodiscard]] std::string_view version();

// The base64 of the minisign public key file that update packages must be signed with; empty when
// updates are off.
[[nodiscard]] std::string_view updater_pubkey();

// A root certificate and host mapping for update traffic; none in every shipped build.
[[nodiscard]] std::optional<HttpTestTrust> update_test_trust();

// The times of an update past its verified download: shipped_update_times in every shipped build.
[[nodiscard]] UpdateTimes update_times();

} // namespace vextral::desktop::build_identity
