// The identity of the programs the end-to-end update test installs and updates: vextral_desktop's
// code with the version given by CMake (VEXTRAL_E2E_VERSION), the public key of the key pair made
// for this build folder, trust in the test's loopback update host, read from the file that
// VEXTRAL_E2E_UPDATE_TRUST names (written by update_host), and a trial of 20 s in place of the
// shipped minute, so a version on trial that hangs is gone back from sooner. Nothing here is ever
// installed or packaged for users. Built as a release that does not start on the player's computer,
// it goes wrong as its window's setup begins: with VEXTRAL_E2E_ENDS_AT_START it ends there; with
// VEXTRAL_E2E_HANGS_AT_START it hangs there, its window never shown; with
// VEXTRAL_E2E_ENDS_AFTER_CONFIRMING it ends 3 s after it has confirmed that it runs.

#include "config/build_identity.hpp"
#include "update_e2e_key.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace vextral::desktop::build_identity {
namespace {

// Ends the process 3 s after the confirmation of its update (update-completed.json) is written
// in the data folder, as the release that died 3 s after its confirmation did.
[[maybe_unused]] void end_after_confirming() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config == nullptr && home == nullptr) {
        std::_Exit(1);
    }
    const auto data =
        (config != nullptr ? std::filesystem::path(config) : std::filesystem::path(home) / ".config") /
        "skelvane/SkelvanePreview/data";
    const auto started = std::filesystem::file_time_type::clock::now();
    std::thread([data, started] {
        for (;;) {
            std::error_code error;
            const auto written = std::filesystem::last_write_time(data / "update-completed.json", error);
            if (!error && written >= started - std::chrono::seconds(1)) {
                std::this_thread::sleep_for(std::chrono::seconds(3));
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }).detach();
}

} // namespace

std::string_view version() {
    return VEXTRAL_E2E_VERSION;
}

std::string_view updater_pubkey() {
    return update_e2e_public_key;
}

UpdateTimes update_times() {
    UpdateTimes times = shipped_update_times;
    times.trial = std::chrono::seconds(20);
    return times;
}

// {"rootPem": "...", "connectTo": ["host:443:127.0.0.1:port"]}; none when the variable is unset
// or the file unreadable, so such a start only fails to reach the update host. Asked once, as the
// window's setup begins and before any update is confirmed.
std::optional<HttpTestTrust> update_test_trust() {
#ifdef VEXTRAL_E2E_ENDS_AT_START
    std::_Exit(1);
#endif
#ifdef VEXTRAL_E2E_HANGS_AT_START
    for (;;) {
        ::pause();
    }
#endif
#ifdef VEXTRAL_E2E_ENDS_AFTER_CONFIRMING
    end_after_confirming();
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
