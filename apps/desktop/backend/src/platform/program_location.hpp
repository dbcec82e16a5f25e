#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vextral::desktop::platform {

// The path of the running program's executable file, or the system's error.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> running_executable_path();

// When this process started, on the wall clock, to the system's tick or better and never later
// than the real start; the current time when the system does not tell.
[[nodiscard]] std::chrono::system_clock::time_point process_start_time();

// The file name of the Steam helper program that ships beside the desktop program.
[[nodiscard]] std::string_view helper_executable_name();

// The file name of the Steamworks API library that ships beside the helper.
[[nodiscard]] std::string_view steam_api_library_name();

} // namespace vextral::desktop::platform
