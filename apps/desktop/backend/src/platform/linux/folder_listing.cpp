/*
 * Lists a folder's entries with their kinds and file sizes, and reads a regular file whole up to a
 * byte limit. list_folder reads the entries with readdir and takes the kind from the listing for
 * folders and links. Every other entry gets a stat made relative to the folder's descriptor.
 * read_regular_file opens without blocking, refuses anything that is not a regular file, and reads
 * it in 8 KiB pieces until the end or the limit.
 */
#include "platform/folder_listing.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextral::desktop::platform {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Anything that is not a folder, regular file or link, such as a device, socket or FIFO, is other.
FolderEntry::Kind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return FolderEntry::Kind::directory;
    }
    if (S_ISREG(mode)) {
        return FolderEntry::Kind::file;
    }
    if (S_ISLNK(mode)) {
        return FolderEntry::Kind::link;
    }
    return FolderEntry::Kind::other;
}

} // namespace

// Entries come in readdir's order without "." and "..". A size is set only for regular files, and
// stays 0 for every other entry.
std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const auto error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // errno is cleared on each pass because a failed fstatat in the previous pass may have set
        // it, and only readdir's own errno must end the listing as an error.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        // The size stays 0 unless the stat below finds a regular file.
        FolderEntry out{name, FolderEntry::Kind::other, 0};
        // The listing's type saves a stat for folders and links; sizes need one per file.
        if (entry->d_type == DT_DIR) {
            out.kind = FolderEntry::Kind::directory;
        } else if (entry->d_type == DT_LNK) {
            out.kind = FolderEntry::Kind::link;
        } else {
            // Entries whose type the listing leaves unknown (DT_UNKNOWN on some file systems) also
            // get a stat here.
            struct stat info {};
            if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // An entry that vanished or cannot be stat'd after being listed is left out, and
                // the listing still succeeds.
                continue;
            }
            out.kind = kind_of(info.st_mode);
            if (out.kind == FolderEntry::Kind::file) {
                out.size = static_cast<std::uint64_t>(info.st_size);
            }
        }
        entries.push_back(std::move(out));
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) {
        return std::unexpected(std::error_code(read_error, std::system_category()));
    }
    return entries;
}

// Fails with invalid_argument for anything but a regular file, with file_too_large past
// `max_bytes`, and otherwise with the failing call's error.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    struct stat info {};
    std::expected<std::string, std::error_code> result;
    if (::fstat(fd, &info) != 0) {
        result = std::unexpected(last_error());
    } else if (!S_ISREG(info.st_mode)) {
        result = std::unexpected(std::make_error_code(std::errc::invalid_argument));
    } else {
        std::string bytes;
        char buffer[8192];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            // A read cut short by a signal is retried.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                result = std::unexpected(last_error());
                break;
            }
            if (count == 0) {
                result = std::move(bytes);
                break;
            }
            // The limit is checked before appending, so a file of exactly `max_bytes` is accepted.
            // With a limit of 10000 and full reads, 8192 and then 1808 bytes give 10000, which
            // passes. A file one byte longer reads 1809 bytes on the second pass, and 10001 fails.
            if (bytes.size() + static_cast<std::size_t>(count) > max_bytes) {
                result = std::unexpected(std::make_error_code(std::errc::file_too_large));
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    // The descriptor has been closed once, whichever way the loop ended.
    return result;
}

} // namespace vextral::desktop::platform
