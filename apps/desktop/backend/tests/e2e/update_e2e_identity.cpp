// The identity of the programs the end-to-end update test installs and updates: vextral_desktop's
// code with the version given by CMake (VEXTRAL_E2E_VERSION), the public key of the key pair made
// for this build folder, and trust in the test's loopback update host, read from the file that
// VEXTRAL_E2E_UPDATE_TRUST names (written by update_host). Nothing here is ever installed or
// packaged for users. Built with VEXTRAL_E2E_ENDS_AT_START it ends as soon as its window starts.

#include "config/build_identity.hpp"
#include "update_e2e_key.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace vextral::desktop::build_identity {

std::string_view version() {
    return VEXTRAL_E2E_VERSION;
}

std::string_view updater_pubkey() {
    return update_e2e_public_key;
}

// {"rootPem": "...", "connectTo": ["host:443:127.0.0.1:port"]}; none when the variable is unset
// or the file unreadable, so such a start only fails to reach the update host.
std::optional<HttpTestTrust> update_test_trust() {
#ifdef VEXTRAL_E2E_ENDS_AT_START
    // Asked once, as the window's setup begins and before the update is confirmed: this build of a
    // release ends there, as one that cannot run on the player's computer would after its
    // self-check passed.
    std::_Exit(1);
#endif
    const char* file = std::getenv("VEXTRAL_E2E_UPDATE_TRUST");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.contains("rootPem") || !json.contains("connectTo")) {
        return std::nullopt;
    }
    HttpTestTrust trust;
    trust.extra_root_pem = json["rootPem"].get<std::string>();
    trust.connect_to = json["connectTo"].get<std::vector<std::string>>();
    return trust;
}

} // namespace vextral::desktop::build_identity
