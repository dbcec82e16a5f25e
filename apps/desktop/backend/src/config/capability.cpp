/*
 * Decides whether a window's page may make a call, and words the refusal. The window label must
 * match exactly, unprefixed commands pass as the program's own, and "plugin:" commands pass only
 * when listed verbatim.
 */
#include "config/capability.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vextral::desktop {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

} // namespace

Permission check_permission(const Capability& capability, std::string_view window_label,
                            std::string_view command) {
    // An empty command is refused even from the right window.
    if (window_label != capability.window_label || command.empty()) {
        return Permission::refused;
    }
    if (!command.starts_with(plugin_prefix)) {
        return Permission::app_command;
    }
    const bool granted = std::ranges::any_of(capability.plugin_commands,
                                             [&](const std::string& entry) { return entry == command; });
    return granted ? Permission::plugin_command : Permission::refused;
}

std::string refusal_text(std::string_view command, std::string_view window_label) {
    return fmt::format("Command {} not allowed on window {}", command, window_label);
}

} // namespace vextral::desktop
