#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {

// What the page of one window may call through the bridge. The program's own commands (names
// without the "plugin:" prefix) are all open to that window; a shell plugin's command only when it
// is listed.
struct Capability {
    std::string window_label;
    std::vector<std::string> plugin_commands; // "plugin:<plugin>|<command>"
};

enum class Permission {
    app_command,    // hand to the command handler
    plugin_command, // hand to the shell plugin that serves it
    refused,
};

// Exact, case-sensitive matching: a name that merely resembles a granted one is refused.
[[nodiscard]] Permission check_permission(const Capability& capability, std::string_view window_label,
                                          std::string_view command);

// The text the page's promise rejects with for a refused call.
[[nodiscard]] std::string refusal_text(std::string_view command, std::string_view window_label);

} // namespace vextral::desktop
