#include "platform/program_location.hpp"

#include <filesystem>

namespace vextral::desktop::platform {

std::expected<std::filesystem::path, std::error_code> running_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(error);
    }
    return path;
}

// Linux builds the helper without Windows' ".exe" suffix.
std::string_view helper_executable_name() {
    return "varrow";
}

// The name the helper loads on Linux.
std::string_view steam_api_library_name() {
    return "libsteam_api.so";
}

} // namespace vextral::desktop::platform
