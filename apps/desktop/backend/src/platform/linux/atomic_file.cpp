#include "platform/atomic_file.hpp"

#include "platform/linux/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vextral::desktop::platform {
namespace {

constexpr int max_temporary_names = 65'536;

IoError system_error(int error_number, std::string_view what_path = {},
                     const std::filesystem::path& path = {}) {
    const std::error_code code(error_number, std::generic_category());
    std::string text = fmt::format("{} (os error {})", code.message(), error_number);
    if (!what_path.empty()) {
        text += fmt::format(" {} {:?}", what_path, path.string());
    }
    return IoError{code, std::move(text)};
}

IoError filesystem_error(const std::error_code& code) {
    return IoError{code, fmt::format("{} (os error {})", code.message(), code.value())};
}

constexpr std::string_view temporary_prefix = ".tmp";
constexpr std::size_t temporary_suffix_length = 6;
constexpr std::string_view temporary_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The names only have to differ between concurrent writers, not be unpredictable: an
// existing name is simply skipped (O_EXCL), so a fast generator is enough.
std::string temporary_name() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, temporary_alphabet.size() - 1);
    std::string name(temporary_prefix);
    for (std::size_t i = 0; i < temporary_suffix_length; ++i) {
        name += temporary_alphabet[pick(generator)];
    }
    return name;
}

bool is_temporary_name(std::string_view name) {
    if (name.size() != temporary_prefix.size() + temporary_suffix_length ||
        !name.starts_with(temporary_prefix)) {
        return false;
    }
    return name.substr(temporary_prefix.size()).find_first_not_of(temporary_alphabet) ==
           std::string_view::npos;
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error(errno, "at path", path));
        }
        if (written == 0) {
            return std::unexpected(
                IoError{std::make_error_code(std::errc::io_error),
                        fmt::format("failed to write whole buffer at path {:?}", path.string())});
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The rename is only durable once the folder entry itself is on disk (fsync(2), "Calling
// fsync() does not necessarily ensure that the entry in the directory containing the file has
// also reached disk").
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        spdlog::warn("could not open {:?} to flush it: {}", folder.string(),
                     std::generic_category().message(errno));
        return;
    }
    UniqueFd dir(fd);
    if (::fsync(dir.get()) != 0) {
        spdlog::warn("could not flush folder {:?}: {}", folder.string(),
                     std::generic_category().message(errno));
    }
}

// A temporary file is locked (flock(2), exclusive) by its writer from just after it is made until
// it is renamed and closed, so the clearing of abandoned ones, in any process, passes over a write
// still under way however long it takes; the lock goes with the writer's process. Answers false
// when the file was cleared in the instant before the lock was taken (no link left to it): the
// caller then takes another name. Where the file system has no such locks the write goes ahead
// unlocked, and the clearing, which cannot lock either, leaves the file alone.
bool hold_while_writing(int fd) {
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return true;
    }
    struct stat info {};
    return ::fstat(fd, &info) != 0 || info.st_nlink > 0;
}

// Removes the abandoned temporary file `name` in `directory`: only when it is still the file
// `listed` saw, and only while no writer holds it.
bool remove_if_abandoned(int directory, const char* name, const struct stat& listed) {
    UniqueFd file(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        return false;
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0 || opened.st_dev != listed.st_dev ||
        opened.st_ino != listed.st_ino) {
        return false;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return false; // a write under way, or no locks here
    }
    // The name may have been renamed away (the write finished) and taken again meanwhile.
    struct stat now {};
    if (::fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != listed.st_dev ||
        now.st_ino != listed.st_ino) {
        return false;
    }
    if (::unlinkat(directory, name, 0) != 0) {
        spdlog::warn("could not remove the abandoned temporary file {:?}: {}", name,
                     std::generic_category().message(errno));
        return false;
    }
    return true;
}

// Opens a regular file (links followed) for reading without blocking on a FIFO.
std::expected<int, IoError> open_regular_file(const std::filesystem::path& path, struct stat& info) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::unexpected(system_error(errno));
    }
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(system_error(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument),
                                       fmt::format("not a regular file: {:?}", path.string())});
    }
    return fd;
}

// The content of `target` replaced by what `fill` writes to a temporary file beside it, which is
// flushed and renamed over the target; on failure the target is untouched and the temporary file
// removed.
template <class Fill>
std::expected<void, IoError> replace_atomically(const std::filesystem::path& target, Fill&& fill) {
    if (!target.has_filename()) {
        return std::unexpected(
            IoError{std::make_error_code(std::errc::invalid_argument), "file needs a parent directory"});
    }
    std::error_code ec;
    const auto parent = target.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(filesystem_error(ec));
        }
    }
    std::filesystem::path folder = parent;
    if (folder.empty() || folder.is_relative()) {
        folder = std::filesystem::current_path(ec) / parent;
        if (ec) {
            return std::unexpected(filesystem_error(ec));
        }
    }

    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
        temporary = folder / temporary_name();
        fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) {
                return std::unexpected(system_error(errno, "at path", temporary));
            }
            continue;
        }
        if (hold_while_writing(fd)) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return std::unexpected(
            IoError{std::make_error_code(std::errc::file_exists),
                    fmt::format("too many temporary files exist at path {:?}", folder.string())});
    }

    UniqueFd file(fd);
    auto fail = [&](IoError error) -> std::expected<void, IoError> {
        file.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    };

    if (auto written = fill(file.get(), temporary); !written) {
        return fail(std::move(written.error()));
    }
    if (::fsync(file.get()) != 0) {
        return fail(system_error(errno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(system_error(errno));
    }
    file.reset();
    sync_folder(folder);
    return {};
}

} // namespace

std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    return replace_atomically(target, [bytes](int fd, const std::filesystem::path& temporary) {
        return write_all(fd, bytes, temporary);
    });
}

int remove_abandoned_temporary_files(const std::filesystem::path& folder,
                                     std::chrono::system_clock::time_point older_than) {
    // Every step through one descriptor of the folder: a name swapped for a link meanwhile is
    // looked at, and removed, as what it is now.
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
        return 0;
    }
    const int copy = ::dup(directory.get());
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (listing == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return 0;
    }
    const auto cutoff = std::chrono::duration_cast<std::chrono::nanoseconds>(older_than.time_since_epoch());
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!is_temporary_name(name)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(directory.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        const auto changed =
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        if (changed >= cutoff) {
            continue;
        }
        if (remove_if_abandoned(directory.get(), entry->d_name, info)) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

std::expected<void, IoError> copy_file_atomic(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    struct stat info {};
    auto opened = open_regular_file(source, info);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    UniqueFd input(*opened);
    return replace_atomically(
        target, [&input](int fd, const std::filesystem::path& temporary) -> std::expected<void, IoError> {
            std::array<char, 65'536> buffer{};
            for (;;) {
                const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
                if (got < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return std::unexpected(system_error(errno));
                }
                if (got == 0) {
                    return {};
                }
                if (auto written = write_all(
                        fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)), temporary);
                    !written) {
                    return written;
                }
            }
        });
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
    struct stat info {};
    auto opened = open_regular_file(path, info);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    UniqueFd file(*opened);
    const auto too_large = [&] {
        return IoError{std::make_error_code(std::errc::file_too_large),
                       fmt::format("file is larger than {} bytes: {:?}", max_bytes, path.string())};
    };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        return std::unexpected(too_large());
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 65'536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(system_error(errno));
        }
        if (got == 0) {
            break;
        }
        // The file may have grown since it was measured.
        if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
            return std::unexpected(too_large());
        }
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return content;
}

} // namespace vextral::desktop::platform
