#pragma once

#include "assets/embedded_asset.hpp"
#include "config/capability.hpp"
#include "config/semantic_version.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {

struct WindowConfig {
    std::string label;
    std::string url; // page-relative address of the entry document
    std::string title;
    int width = 0; // logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
};

struct BuildSettings {
    std::string dev_server_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::string helper_program;
};

struct DeepLinkConfig {
    std::vector<std::string> schemes;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey; // empty: updates are off
    bool require_signed_version = true;
    std::string windows_install_mode;

    [[nodiscard]] bool enabled() const { return !pubkey.empty(); }
};

struct PackageInfo {
    std::string product_name;
    SemanticVersion version;
    std::vector<std::string> authors;
    std::string description;
    std::string name;
};

// Everything the window shell needs to start; built once at start-up and read-only afterwards.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig window;
    std::string content_security_policy;
    BuildSettings build;
    DeepLinkConfig deep_link;
    UpdaterConfig updater;
    PackageInfo package;
    Capability capability;
    AssetTable page;
    // The default window icon: PNG bytes compiled into the program (the shell decodes them).
    std::string_view window_icon_png;
};

enum class ConfigError {
    bad_version,
    bad_dev_server_address,
};

[[nodiscard]] std::string_view describe(ConfigError error);

// "MAJOR.MINOR.PATCH" with an optional "-pre.release" and "+build"; numbers without leading zeros.
[[nodiscard]] std::expected<SemanticVersion, ConfigError> parse_semantic_version(std::string_view text);

// The built-in configuration with the given page; the update endpoint names `update_target`, the
// platform's manifest key (platform::update_target()). Fails only if a built-in value does not parse.
[[nodiscard]] std::expected<AppConfig, ConfigError> build_generated_context(AssetTable page,
                                                                            std::string_view update_target);

} // namespace vextral::desktop
