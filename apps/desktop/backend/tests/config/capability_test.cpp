/*
 * Checks check_permission for one capability: the main window, granted only plugin:dialog|open.
 * Commands without the plugin: prefix pass on the main window as app commands, even unknown ones,
 * and are left to the dispatcher. Plugin commands pass only on an exact, case-sensitive match with
 * a granted name. Any command from another window is refused.
 */
#include "config/capability.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

const Capability main_window{"main", {"plugin:dialog|open"}};

TEST(Capability, DecidesEachCallExactly) {
    const struct {
        std::string_view name;
        std::string_view window;
        std::string_view command;
        Permission expected;
    } cases[] = {
        {"own command", "main", "get_settings", Permission::app_command},
        {"unknown own command goes to the dispatcher", "main", "no_such_command", Permission::app_command},
        {"granted plugin command", "main", "plugin:dialog|open", Permission::plugin_command},
        {"other command of a granted plugin", "main", "plugin:dialog|save", Permission::refused},
        {"updater plugin", "main", "plugin:updater|check", Permission::refused},
        {"deep-link plugin", "main", "plugin:deep-link|register", Permission::refused},
        {"single-instance plugin", "main", "plugin:single-instance|anything", Permission::refused},
        {"case differs", "main", "plugin:Dialog|open", Permission::refused},
        {"trailing blank", "main", "plugin:dialog|open ", Permission::refused},
        {"prefix of a granted name", "main", "plugin:dialog|ope", Permission::refused},
        {"empty name", "main", "", Permission::refused},
        {"other window", "settings", "get_settings", Permission::refused},
        {"other window, plugin", "settings", "plugin:dialog|open", Permission::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_permission(main_window, c.window, c.command), c.expected);
    }
}

// The refusal text names the command first, then the window.
TEST(Capability, RefusalNamesCommandAndWindow) {
    EXPECT_EQ(refusal_text("plugin:updater|check", "main"),
              "Command plugin:updater|check not allowed on window main");
}

} // namespace
} // namespace vextral::desktop
