#include "mods/steam_findings.hpp"

#include "platform/program_location.hpp"

#include <algorithm>
#include <system_error>

namespace vextral::desktop {
namespace {

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool has_steamapps(const std::filesystem::path& root) {
    std::error_code error;
    return std::filesystem::is_directory(root / "steamapps", error);
}

// The helper loads Steam's library from its own folder; without it every run fails at its start,
// so that is said before any run instead of after the first.
HelperView helper_view(const std::optional<std::filesystem::path>& helper, const HelperCheck& check) {
    if (!helper) {
        return HelperView{HelperState::missing, std::nullopt, std::nullopt};
    }
    const auto library = helper->parent_path() / platform::steam_api_library_name();
    if (!is_file(library)) {
        return HelperView{HelperState::no_library, std::nullopt, core::path_to_text(library)};
    }
    switch (check.reach) {
    case HelperReach::unchecked:
        return HelperView{HelperState::unchecked, std::nullopt, std::nullopt};
    case HelperReach::ready:
        return HelperView{HelperState::ready, std::nullopt, std::nullopt};
    case HelperReach::failed:
        return HelperView{HelperState::failed, check.code, check.detail};
    }
    return HelperView{};
}

} // namespace

SteamFindings read_steam_findings(const std::optional<core::GamePaths>& in_force,
                                  std::span<const std::filesystem::path> steam_roots,
                                  const std::optional<std::filesystem::path>& helper,
                                  const HelperCheck& check) {
    SteamFindings findings;
    findings.steam_found = std::ranges::any_of(steam_roots, has_steamapps);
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
    findings.helper = helper_view(helper, check);
    return findings;
}

std::vector<std::filesystem::path> steam_roots(const Environment& environment) {
    return core::default_steam_roots(core::SteamEnvironment{
        .home = environment.get("HOME"),
        .xdg_data_home = environment.get("XDG_DATA_HOME"),
    });
}

SteamFindings read_steam_findings(const std::optional<core::GamePaths>& in_force, const Host& host,
                                  const HelperCheck& check) {
    const auto roots = steam_roots(host.environment());
    return read_steam_findings(in_force, roots, host.locate_helper(), check);
}

} // namespace vextral::desktop
