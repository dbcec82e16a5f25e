#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace vextral::desktop::platform {

// The directory-link facility that makes a mod folder visible inside the game folder: a directory
// junction on Windows, a symbolic link here. Only what a path itself is counts; links are never
// followed by these calls.

// Whether the entry at `path` itself is a link. Fails with the system's error when the entry
// cannot be read (a missing one included).
[[nodiscard]] std::expected<bool, std::error_code> is_folder_link(const std::filesystem::path& path);

// Creates a new link at `link` pointing at `absolute_target`, which need not exist. Fails with the
// system's error, also when anything already stands at `link`.
[[nodiscard]] std::expected<void, std::error_code>
create_folder_link(const std::filesystem::path& link, const std::filesystem::path& absolute_target);

// Removes the link at `link`, never its target or the target's content. Fails with the system's
// error; the caller has checked that `link` is a link.
[[nodiscard]] std::expected<void, std::error_code> remove_folder_link(const std::filesystem::path& link);

} // namespace vextral::desktop::platform
