#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vextral::desktop {

// The Steam helper beside `program` (the running program's executable) when it is a regular
// file, links followed; none when the program's path is unknown, has no folder, or the helper
// is missing or not a file.
[[nodiscard]] std::optional<std::filesystem::path>
helper_path(const std::expected<std::filesystem::path, std::error_code>& program,
            std::string_view helper_name);

// helper_path for the running program and this platform's helper name.
[[nodiscard]] std::optional<std::filesystem::path> helper_path();

} // namespace vextral::desktop
