#include "config/build_identity.hpp"

// VEXTRAL_VERSION and VEXTRAL_UPDATER_PUBKEY are given to this file alone by CMake, so nothing else
// can read them around these functions.
namespace vextral::desktop::build_identity {

std::string_view version() {
    return VEXTRAL_VERSION;
}

std::string_view updater_pubkey() {
    return VEXTRAL_UPDATER_PUBKEY;
}

std::optional<HttpTestTrust> update_test_trust() {
    return std::nullopt;
}

UpdateTimes update_times() {
    return shipped_update_times;
}

} // namespace vextral::desktop::build_identity
