#pragma once

#include "platform/window_shell.hpp"

#include <memory>

namespace vextral::desktop::platform {

// The folder dialog plugin: serves "plugin:dialog|open" with the system's folder chooser (titled by
// the `title` argument, opened at `defaultPath` when given) and answers the chosen folder's path as a
// JSON string, or null when the user cancels.
[[nodiscard]] std::unique_ptr<ShellPlugin> make_folder_dialog_plugin();

} // namespace vextral::desktop::platform
