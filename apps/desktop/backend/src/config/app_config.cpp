/*
 * Assembles the built-in window-shell configuration in one pass: window, content security policy,
 * build settings, icon, deep-link scheme, updater endpoint, package info, and the page's
 * capability. Two built-in values are checked along the way. The development address must have the
 * http-host-port shape, and the build version must parse as a semantic version. Either failure
 * returns its ConfigError instead of a partly filled config.
 */
#include "config/app_config.hpp"

#include "config/build_identity.hpp"
#include "config/build_settings.hpp"
#include "config/content_security_policy.hpp"
#include "config/semantic_version.hpp"
#include "config/window_icon.hpp"

#include <charconv>
#include <utility>

namespace vextral::desktop {
namespace {

// The host in the policy's connect-src that the shell's command channel is reached under.
constexpr std::string_view ipc_host = "ipc.localhost";
// Must pass is_http_address, or build_generated_context fails with bad_dev_server_address.
constexpr std::string_view dev_server_url = "http://localhost:1420";

// Only the shape the built-in development address has: http, a host name, a port.
[[nodiscard]] bool is_http_address(std::string_view text) {
    constexpr std::string_view scheme = "http://";
    if (!text.starts_with(scheme)) {
        return false;
    }
    const auto rest = text.substr(scheme.size());
    // The last colon splits host from port. For example, "localhost:1420" gives host "localhost"
    // and port "1420". A colon at 0 would leave the host empty.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    const auto port = rest.substr(colon + 1);
    std::uint32_t value = 0;
    // end must reach the end of the port text, so "1420x" fails. An empty port makes from_chars
    // fail, and 0 or values past 65535 are refused.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc{} && end == port.data() + port.size() && value > 0 && value < 65536 &&
           is_identifier_text(rest.substr(0, colon));
}

} // namespace

std::string_view describe(ConfigError error) {
    switch (error) {
    case ConfigError::bad_version:
        return "The built-in version is not a semantic version.";
    case ConfigError::bad_dev_server_address:
        return "The built-in development server address does not parse.";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown configuration error.";
}

std::expected<SemanticVersion, ConfigError> parse_semantic_version(std::string_view text) {
    // Any error from read_semantic_version collapses to bad_version.
    auto version = read_semantic_version(text);
    if (!version) {
        return std::unexpected(ConfigError::bad_version);
    }
    return std::move(*version);
}

std::expected<AppConfig, ConfigError> build_generated_context(AssetTable page,
                                                              std::string_view update_target) {
    AppConfig config;
    config.product_name = "SkelvanePreview";
    config.version = std::string(build_identity::version());
    config.identifier = "app.skelvane.launcher.preview";

    config.window = WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "Skelvane Preview",
        .width = 1280,
        .height = 800,
        .min_width = 1000,
        .min_height = 640,
        .resizable = true,
    };
    config.content_security_policy = content_security_policy(build_settings::steam_image_host, ipc_host);
    if (!is_http_address(dev_server_url)) {
        return std::unexpected(ConfigError::bad_dev_server_address);
    }
    config.build = BuildSettings{
        .dev_server_url = std::string(dev_server_url),
        .frontend_dist = "../dist",
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"},
        .helper_program = "binaries/varrow",
    };

    config.window_icon_png = window_icon_png();
    config.deep_link.schemes = {"skelvane-preview"};
    config.updater = UpdaterConfig{
        .endpoints = {std::string("https://") + build_settings::update_host + "/updates/preview/" +
                      std::string(update_target) + ".json"},
        .pubkey = std::string(build_identity::updater_pubkey()),
        .require_signed_version = true,
        .windows_install_mode = "passive",
    };

    // The version text was already stored in config.version. Parsing it here means a bad built-in
    // version fails the whole build instead of reaching the package info.
    auto version = parse_semantic_version(config.version);
    if (!version) {
        return std::unexpected(version.error());
    }
    config.package = PackageInfo{
        .product_name = config.product_name,
        .version = std::move(*version),
        .authors = {},
        .description = "Vextral — DayZ launcher",
        .name = "vextral-desktop",
    };

    // The page may open the folder picker and nothing else of the shell's plugins; the deep-link,
    // updater and single-instance plugins are driven by the back end only.
    config.capability = Capability{
        .window_label = config.window.label,
        .plugin_commands = {"plugin:dialog|open"},
    };
    config.page = page;
    return config;
}

} // namespace vextral::desktop
