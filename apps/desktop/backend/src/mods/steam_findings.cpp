#include "mods/steam_findings.hpp"

namespace vextral::desktop {

SteamFindings read_steam_findings(const std::optional<core::GamePaths>& in_force,
                                  std::span<const std::filesystem::path> steam_roots,
                                  const std::optional<std::filesystem::path>& helper) {
    SteamFindings findings;
    if (const auto detected = core::find_dayz_install(steam_roots)) {
        findings.detected_dayz_path = core::path_to_text(detected->dayz);
    }
    // Validity is that of the folder in force, not of the detected one: the user may have
    // chosen another folder, and detection does not check that the game folder exists.
    if (in_force) {
        findings.effective_dayz_path = core::path_to_text(in_force->dayz);
        findings.dayz_path_valid = core::is_dayz_folder(in_force->dayz);
    }
    findings.steam_accounts = core::read_steam_accounts(steam_roots);
    findings.steam_account = core::most_recent_account(findings.steam_accounts);
    findings.helper_available = helper.has_value();
    return findings;
}

std::vector<std::filesystem::path> steam_roots(const Environment& environment) {
    return core::default_steam_roots(core::SteamEnvironment{
        .home = environment.get("HOME"),
        .xdg_data_home = environment.get("XDG_DATA_HOME"),
    });
}

SteamFindings read_steam_findings(const std::optional<core::GamePaths>& in_force, const Host& host) {
    const auto roots = steam_roots(host.environment());
    return read_steam_findings(in_force, roots, host.locate_helper());
}

} // namespace vextral::desktop
