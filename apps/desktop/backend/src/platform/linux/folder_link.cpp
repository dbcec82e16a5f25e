/*
 * Opens a folder beneath a parent by descriptor, refusing a symbolic link at its name, and hands
 * back a handle whose calls inspect, read, create and remove the links and other entries inside
 * it. open_link_folder opens the parent, then the named entry with O_NOFOLLOW and O_DIRECTORY,
 * first making the folder when asked to and it is missing. A failed open is sorted by open_error
 * into missing, link, not a folder or other. The parent's descriptor is closed on every return,
 * while the handle owns the child's and closes it when destroyed.
 */
#include "platform/folder_link.hpp"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextral::desktop::platform {
namespace {

// Reads errno when it is called, so callers take it before a close or any other call that may
// change it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Every call names its entry relative to the folder's descriptor (the *at calls), so what the
// folder's path names later does not matter.
class LinuxLinkFolder final : public LinkFolderHandle {
public:
    // Takes over an open folder descriptor, which the destructor closes once.
    explicit LinuxLinkFolder(int fd) : fd_(fd) {}
    ~LinuxLinkFolder() override { ::close(fd_); }
    // Copies are refused so that two handles never close the same descriptor.
    LinuxLinkFolder(const LinuxLinkFolder&) = delete;
    LinuxLinkFolder& operator=(const LinuxLinkFolder&) = delete;

    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, not as what it points at. A missing
    // name is a result, and only other failures, such as a denied search, are errors.
    std::expected<Entry, std::error_code> entry(std::string_view name) const override {
        struct stat info {};
        if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return Entry::missing;
            }
            return std::unexpected(last_error());
        }
        if (S_ISLNK(info.st_mode)) {
            return Entry::link;
        }
        return S_ISDIR(info.st_mode) ? Entry::folder : Entry::other;
    }

    // Follows links (flags 0), so a link whose target is missing or cannot be reached gives false,
    // as does any other failure of the stat.
    bool reachable(std::string_view name) const override {
        struct stat info {};
        return ::fstatat(fd_, std::string(name).c_str(), &info, 0) == 0;
    }

    std::expected<std::filesystem::path, std::error_code> link_target(std::string_view name) const override {
        // readlinkat writes no terminating zero, so the returned length alone bounds the text
        // taken from the buffer.
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlinkat(fd_, std::string(name).c_str(), target.data(), target.size());
        if (length < 0) {
            return std::unexpected(last_error());
        }
        // A target that fills the buffer may have been cut short.
        if (static_cast<std::size_t>(length) == target.size()) {
            return std::unexpected(std::make_error_code(std::errc::filename_too_long));
        }
        return std::filesystem::path(std::string(target.data(), static_cast<std::size_t>(length)));
    }

    // The target is written as given and is not checked. An entry already at the name makes the
    // call fail (EEXIST) instead of being replaced.
    std::expected<void, std::error_code> create_link(std::string_view name,
                                                     const std::filesystem::path& absolute_target) override {
        if (::symlinkat(absolute_target.c_str(), fd_, std::string(name).c_str()) != 0) {
            return std::unexpected(last_error());
        }
        return {};
    }

    std::expected<void, std::error_code> remove_link(std::string_view name) override {
        // Without AT_REMOVEDIR, unlinkat removes a symbolic link itself, whatever it points at,
        // and refuses a folder.
        if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) {
            return std::unexpected(last_error());
        }
        return {};
    }

    std::expected<std::vector<std::string>, std::error_code> names() const override {
        // A listing of its own: fdopendir takes over the descriptor it is given.
        const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) {
            return std::unexpected(last_error());
        }
        DIR* folder = ::fdopendir(listing);
        if (folder == nullptr) {
            const auto error = last_error();
            ::close(listing);
            return std::unexpected(error);
        }
        std::vector<std::string> found;
        // errno is cleared first, so a null from readdir at the end of the listing is told apart
        // from a read failure by errno staying 0. Names come in readdir's order, unsorted.
        errno = 0;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") {
                found.emplace_back(name);
            }
        }
        // errno is taken before closedir can change it.
        const auto error = errno;
        ::closedir(folder);
        if (error != 0) {
            return std::unexpected(std::error_code(error, std::system_category()));
        }
        return found;
    }

private:
    int fd_;
};

// Turns an errno from opening `name` under `parent` into the kind of failure callers act on. A
// missing name maps to missing, a link maps to is_link, a non-folder maps to not_a_folder, and
// anything else maps to other.
LinkFolderOpenError open_error(int parent, const std::string& name, int error) {
    using Kind = LinkFolderOpenError::Kind;
    const std::error_code code(error, std::system_category());
    if (error == ENOENT) {
        return {Kind::missing, code};
    }
    // O_NOFOLLOW refuses a link at the name with ELOOP; O_DIRECTORY anything else with ENOTDIR.
    if (error == ELOOP) {
        return {Kind::is_link, code};
    }
    if (error == ENOTDIR) {
        // ENOTDIR is checked again without following links, so a link reported that way is still
        // classed as a link. A failed check counts as not a folder.
        struct stat info {};
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            return {Kind::is_link, code};
        }
        return {Kind::not_a_folder, code};
    }
    return {Kind::other, code};
}

} // namespace

std::expected<std::unique_ptr<LinkFolderHandle>, LinkFolderOpenError>
open_link_folder(const std::filesystem::path& parent, std::string_view name, bool create) {
    // A parent that does not exist is reported as missing, and every other failure to open it is
    // reported as other.
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) {
        const int error = errno;
        return std::unexpected(LinkFolderOpenError{error == ENOENT ? LinkFolderOpenError::Kind::missing
                                                                   : LinkFolderOpenError::Kind::other,
                                                   std::error_code(error, std::system_category())});
    }
    const std::string entry(name);
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent_fd, entry.c_str(), flags);
    // errno is tested right after openat, before any other call. Only a missing name is created,
    // and only when `create` is set.
    if (fd < 0 && errno == ENOENT && create) {
        // A folder someone else makes meanwhile is as good; a link made meanwhile is refused below.
        if (::mkdirat(parent_fd, entry.c_str(), 0777) != 0 && errno != EEXIST) {
            const auto error = LinkFolderOpenError{LinkFolderOpenError::Kind::other, last_error()};
            ::close(parent_fd);
            return std::unexpected(error);
        }
        // The second open keeps O_NOFOLLOW, so a link put at the name after mkdirat is still
        // refused.
        fd = ::openat(parent_fd, entry.c_str(), flags);
    }
    // errno here comes from whichever openat ran last.
    if (fd < 0) {
        const auto error = open_error(parent_fd, entry, errno);
        ::close(parent_fd);
        return std::unexpected(error);
    }
    ::close(parent_fd);
    // The parent's descriptor served only to reach the child and has already been closed.
    return std::make_unique<LinuxLinkFolder>(fd);
}

} // namespace vextral::desktop::platform
