#pragma once

// What the Linux plugins and the Linux window tests need of the GTK shell beyond the interface.

#include "platform/window_shell.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <string_view>

namespace vextral::desktop::platform {

// The GTK window of a shell built by open_window_shell, or nullptr for any other WindowShell.
[[nodiscard]] GtkWindow* gtk_window_of(WindowShell& shell);

// Decodes the window icon's PNG bytes; the error's text when they do not decode. The caller owns
// the image (g_object_unref).
[[nodiscard]] std::expected<GdkPixbuf*, std::string> load_window_icon(std::string_view png);

// Whether `device_dir` (the system's is /dev/dri) holds a DRM render node this user can open, that
// is, whether the web view's accelerated compositing can run on a GPU.
[[nodiscard]] bool has_gpu_render_node(const std::filesystem::path& device_dir);

// Writes a PNG of the web view's visible area to `path`, then calls `done` with an empty text or
// the error's text. Event-loop thread only.
void save_snapshot_png(WindowShell& shell, std::string path, std::function<void(std::string error)> done);

} // namespace vextral::desktop::platform
