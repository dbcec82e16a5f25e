#include "platform/folder_link.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vextral::desktop::platform {

std::expected<bool, std::error_code> is_folder_link(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return S_ISLNK(info.st_mode);
}

std::expected<void, std::error_code> create_folder_link(const std::filesystem::path& link,
                                                        const std::filesystem::path& absolute_target) {
    if (::symlink(absolute_target.c_str(), link.c_str()) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return {};
}

std::expected<void, std::error_code> remove_folder_link(const std::filesystem::path& link) {
    // unlink removes a symbolic link itself, whatever it points at; it refuses a directory.
    if (::unlink(link.c_str()) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return {};
}

} // namespace vextral::desktop::platform
