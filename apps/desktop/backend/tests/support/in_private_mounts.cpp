// Runs a program in a mount namespace of its own in which test folders are mounted at real system
// paths, for tests whose programs must find fakes there (Steam's system folders for compatibility
// tools) without touching the machine's own folders, and without depending on what the machine
// has installed in them:
//
//   in_private_mounts [SOURCE TARGET]... -- PROGRAM [ARGUMENTS]...
//
// A TARGET that exists gets SOURCE mounted over it. One that does not exist cannot be created on
// the machine, so the deepest folder above it that exists gets a fresh tmpfs over it in which
// everything it held is mounted back in place, and the missing folders are made there. Only the
// namespace sees any of it, and it ends with the last process in it. As root the namespace is
// made directly; otherwise inside a user namespace that maps the caller's own ids. Exits with 125
// and a reason on standard error when a mount namespace cannot be had here; else the program runs
// with this process's pid, environment and descriptors.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "in_private_mounts: %s: %s\n", what.c_str(), std::strerror(errno));
    std::_Exit(125);
}

void write_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    if (!file) {
        fail(std::string("cannot write ") + path);
    }
}

void enter_namespace() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            fail("unshare(CLONE_NEWNS)");
        }
    } else {
        const auto uid = ::geteuid();
        const auto gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            fail("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        }
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    // Nothing mounted here may reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("making / private");
    }
}

void bind(const fs::path& source, const fs::path& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        fail("mounting " + source.string() + " on " + target.string());
    }
}

// Puts a tmpfs over `folder` with everything `folder` held mounted back in place, so that new
// folders can be made in it.
void make_writable(const fs::path& folder) {
    struct stat info {};
    const int original = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (original < 0 || ::fstat(original, &info) != 0) {
        fail("opening " + folder.string());
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    const int listing = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
        fail("listing " + folder.string());
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            entries.emplace_back(name, entry->d_type);
        }
    }
    ::closedir(dir);
    char mode[32];
    std::snprintf(mode, sizeof mode, "mode=%o", static_cast<unsigned>(info.st_mode & 07777));
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, mode) != 0) {
        fail("mounting a tmpfs on " + folder.string());
    }
    // The covered folder stays reachable through the descriptor opened before.
    const fs::path covered = "/proc/self/fd/" + std::to_string(original);
    for (const auto& [name, type] : entries) {
        const auto from = covered / name;
        const auto to = folder / name;
        struct stat entry_info {};
        if (::fstatat(original, name.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISLNK(entry_info.st_mode)) {
            char target[4096];
            const auto length = ::readlinkat(original, name.c_str(), target, sizeof target - 1);
            if (length >= 0) {
                target[length] = '\0';
                if (::symlink(target, to.c_str()) != 0) {
                    fail("linking " + to.string());
                }
            }
            continue;
        }
        if (S_ISDIR(entry_info.st_mode)) {
            if (::mkdir(to.c_str(), 0755) != 0) {
                fail("making " + to.string());
            }
        } else {
            const int file = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (file < 0) {
                fail("making " + to.string());
            }
            ::close(file);
        }
        bind(from, to);
    }
    ::close(original);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<fs::path, fs::path>> mounts;
    int at = 1;
    for (; at + 1 < argc && std::string(argv[at]) != "--"; at += 2) {
        mounts.emplace_back(argv[at], argv[at + 1]);
    }
    if (at >= argc || std::string(argv[at]) != "--" || at + 1 >= argc) {
        std::fprintf(stderr, "usage: in_private_mounts [SOURCE TARGET]... -- PROGRAM [ARGUMENTS]...\n");
        return 125;
    }
    enter_namespace();
    std::vector<fs::path> made_writable;
    for (const auto& [source, target] : mounts) {
        std::error_code error;
        if (!fs::is_directory(target, error)) {
            fs::path existing = target.parent_path();
            while (!fs::exists(existing, error) && existing.has_relative_path()) {
                existing = existing.parent_path();
            }
            const bool writable = std::ranges::any_of(made_writable, [&](const fs::path& folder) {
                const auto inside = existing.lexically_relative(folder);
                return !inside.empty() && *inside.begin() != "..";
            });
            if (!writable) {
                make_writable(existing);
                made_writable.push_back(existing);
            }
            fs::create_directories(target, error);
            if (error) {
                errno = error.value();
                fail("making " + target.string());
            }
        }
        bind(source, target);
    }
    ::execv(argv[at + 1], argv + at + 1);
    fail(std::string("starting ") + argv[at + 1]);
}
