#include "platform/update_installer.hpp"

#include "platform/linux/package_archive.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/program_location.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace vextral::desktop::platform {
namespace {

// The install tree: <root>/versions/<version>/ holds one complete version, <root>/current is a
// relative link to the one in use. The switch is one rename of a new link over `current`, so at
// every instant `current` names a complete, checked version.
constexpr std::string_view versions_folder = "versions";
constexpr std::string_view current_link = "current";
constexpr std::string_view program_name = "vextral_desktop";
// What an attempt names itself, each a prefix and a random suffix of exactly this form: the
// staging folder a package is unpacked into, the folder a replaced version is moved aside to, and
// the new link renamed over `current`. Nothing else in the tree is ours to clear.
constexpr std::string_view staging_prefix = ".staging-";
constexpr std::string_view aside_prefix = ".staging-old-";
constexpr std::string_view new_link_prefix = ".current-";
constexpr std::string_view suffix_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffix_length = 8;

std::string random_suffix() {
    std::random_device device;
    std::string out;
    for (std::size_t i = 0; i < suffix_length; ++i) {
        out += suffix_alphabet[device() % suffix_alphabet.size()];
    }
    return out;
}

bool is_own_name(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + suffix_length && name.starts_with(prefix) &&
           name.substr(prefix.size()).find_first_not_of(suffix_alphabet) == std::string_view::npos;
}

bool is_version_text(std::string_view version) {
    return !version.empty() && version.find_first_not_of("0123456789.") == std::string_view::npos &&
           version.front() != '.';
}

bool sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A regular executable file, not a link.
bool is_program(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

bool is_plain_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The name of the version folder `current` names, or "" when there is none.
std::string version_in_use(const std::filesystem::path& root) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(root / current_link, error);
    return error ? std::string() : target.filename().string();
}

InstallError install_error(InstallProblem problem, std::string reason) {
    return InstallError{problem, std::move(reason)};
}

// What a killed attempt left: in versions/, a staging or set-aside folder (a real folder, never a
// link to one); beside `current`, an unrenamed new link. A user's file of a similar name, or one
// of ours of another type, stays. Answers how many went.
enum class LeftoverKind { folder, link };

bool is_leftover(const std::filesystem::path& path, std::string_view name, LeftoverKind kind) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    if (kind == LeftoverKind::link) {
        return S_ISLNK(info.st_mode) && is_own_name(name, new_link_prefix);
    }
    return S_ISDIR(info.st_mode) && (is_own_name(name, staging_prefix) || is_own_name(name, aside_prefix));
}

int remove_leftovers(const std::filesystem::path& folder, LeftoverKind kind) {
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!is_leftover(entry.path(), entry.path().filename().string(), kind)) {
            continue;
        }
        std::error_code removal;
        std::filesystem::remove_all(entry.path(), removal);
        if (removal) {
            spdlog::warn("could not remove {:?}: {}", entry.path().string(), removal.message());
        } else {
            ++removed;
        }
    }
    return removed;
}

// Who may touch the staging folders: an attempt holds a shared lock on the versions folder from
// before it makes its staging folder until it has switched or given up, and the removal of
// leftovers takes the lock exclusively without waiting. So it never removes what a running
// attempt, of this process or another one, is filling; a killed attempt's lock went with it.
// flock(2) locks belong to the open file, so a second descriptor conflicts even in one process.
UniqueFd lock_versions(const std::filesystem::path& versions, int operation) {
    UniqueFd folder(::open(versions.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return {};
    }
    int locked = 0;
    do {
        locked = ::flock(folder.get(), operation);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? std::move(folder) : UniqueFd();
}

int remove_abandoned(const std::filesystem::path& root) {
    const auto lock = lock_versions(root / versions_folder, LOCK_EX | LOCK_NB);
    if (!lock.valid()) {
        return 0; // no versions folder, or an attempt is running
    }
    return remove_leftovers(root / versions_folder, LeftoverKind::folder) +
           remove_leftovers(root, LeftoverKind::link);
}

// The new program in a session of its own, so it outlives this one. When it must wait for this
// process, a shell polls for its end first; the process id and the path travel as the shell's
// positional arguments, never inside the script text.
std::expected<void, InstallError> start_program(const std::filesystem::path& program,
                                                bool after_this_process_ends) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string path = program.string();
    std::string shell = "/bin/sh";
    std::string dash_c = "-c";
    std::string script = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\"";
    std::string name = "skelvane-restart";
    std::string pid_text = std::to_string(::getpid());
    char* direct[] = {path.data(), nullptr};
    char* waiting[] = {shell.data(),    dash_c.data(), script.data(), name.data(),
                       pid_text.data(), path.data(),   nullptr};
    char** argv = after_this_process_ends ? waiting : direct;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return std::unexpected(
            install_error(InstallProblem::not_started,
                          fmt::format("could not start the new program: {}", std::strerror(spawned))));
    }
    return {};
}

class StagedVersion final : public PreparedVersion {
public:
    StagedVersion(std::filesystem::path root, std::filesystem::path staging, std::string version,
                  bool after_this_process_ends, UniqueFd versions_lock)
        : root_(std::move(root)), staging_(std::move(staging)), version_(std::move(version)),
          after_this_process_ends_(after_this_process_ends), versions_lock_(std::move(versions_lock)) {}

    ~StagedVersion() override {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
    StagedVersion(const StagedVersion&) = delete;
    StagedVersion& operator=(const StagedVersion&) = delete;

    [[nodiscard]] const std::filesystem::path& staging() const { return staging_; }

    std::expected<void, InstallError> switch_and_start() override {
        const auto versions = root_ / versions_folder;
        const std::string previous = version_in_use(root_);
        if (previous == version_) {
            return std::unexpected(install_error(InstallProblem::in_use, "this version is the one in use"));
        }
        // A folder of this version left by an earlier attempt is not in use and is replaced.
        std::error_code error;
        const auto final_folder = versions / version_;
        const auto aside = versions / (std::string(aside_prefix) + random_suffix());
        std::filesystem::rename(final_folder, aside, error); // nothing there is fine
        std::filesystem::rename(staging_, final_folder, error);
        if (error || !sync_folder(versions)) {
            return std::unexpected(install_error(InstallProblem::cannot_write,
                                                 fmt::format("could not put {} in place", version_)));
        }
        std::filesystem::remove_all(aside, error);

        // The switch: a new relative link renamed over `current` (rename(2) replaces atomically).
        const auto new_link = root_ / (std::string(new_link_prefix) + random_suffix());
        const auto link_target = std::filesystem::path(versions_folder) / version_;
        if (::symlink(link_target.c_str(), new_link.c_str()) != 0) {
            return std::unexpected(
                install_error(InstallProblem::cannot_write, "could not create the new link"));
        }
        if (::rename(new_link.c_str(), (root_ / current_link).c_str()) != 0) {
            ::unlink(new_link.c_str());
            return std::unexpected(
                install_error(InstallProblem::cannot_write, "could not switch to the new version"));
        }
        sync_folder(root_);
        prune(previous);
        return start_program(root_ / current_link / program_name, after_this_process_ends_);
    }

private:
    // Keeps the new version and the one it replaced (the way back if the new one will not start);
    // older versions go. A version that cannot be removed stays until the next update.
    void prune(const std::string& previous) const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / versions_folder, error)) {
            const auto name = entry.path().filename().string();
            if (!is_version_text(name) || name == version_ || name == previous) {
                continue;
            }
            std::error_code removal;
            std::filesystem::remove_all(entry.path(), removal);
            if (removal) {
                spdlog::warn("could not remove the old version {}: {}", name, removal.message());
            }
        }
    }

    std::filesystem::path root_;
    std::filesystem::path staging_;
    std::string version_;
    bool after_this_process_ends_;
    // Released after the destructor has removed the staging folder.
    UniqueFd versions_lock_;
};

InstallProblem install_problem(ArchiveProblem problem) {
    switch (problem) {
    case ArchiveProblem::damaged:
        return InstallProblem::damaged;
    case ArchiveProblem::unsafe:
        return InstallProblem::unsafe;
    case ArchiveProblem::too_large:
        return InstallProblem::too_large;
    case ArchiveProblem::cannot_write:
        return InstallProblem::cannot_write;
    case ArchiveProblem::stopped:
        return InstallProblem::stopped;
    }
    return InstallProblem::damaged;
}

class LinkSwitchInstaller final : public UpdateInstaller {
public:
    LinkSwitchInstaller(std::filesystem::path root, bool after_this_process_ends)
        : root_(std::move(root)), after_this_process_ends_(after_this_process_ends) {}

    std::expected<std::unique_ptr<PreparedVersion>, InstallError>
    prepare(const PackageInstall& package, const std::function<bool()>& stop_requested) override {
        const auto failed = [](InstallProblem problem, std::string reason) {
            return std::unexpected(install_error(problem, std::move(reason)));
        };
        if (!is_version_text(package.version)) {
            return failed(InstallProblem::unsafe, "the release version cannot name a folder");
        }
        if (version_in_use(root_) == package.version) {
            return failed(InstallProblem::in_use, "this version is the one in use");
        }
        const auto versions = root_ / versions_folder;
        std::error_code error;
        std::filesystem::create_directories(versions, error);
        if (error) {
            return failed(InstallProblem::cannot_write,
                          fmt::format("could not create {}: {}", versions.string(), error.message()));
        }
        remove_abandoned(root_);
        // Blocks only while another process is removing leftovers.
        auto lock = lock_versions(versions, LOCK_SH);
        if (!lock.valid()) {
            return failed(InstallProblem::cannot_write,
                          fmt::format("could not lock {}: {}", versions.string(), std::strerror(errno)));
        }

        // Unpacked and checked in a staging folder the link never names; the prepared version owns
        // it from here on and removes it unless it is switched to.
        auto staged =
            std::make_unique<StagedVersion>(root_, versions / (std::string(staging_prefix) + random_suffix()),
                                            package.version, after_this_process_ends_, std::move(lock));
        const auto& staging = staged->staging();
        if (auto unpacked = unpack_package(package.package, staging, {}, stop_requested); !unpacked) {
            return failed(install_problem(unpacked.error().problem),
                          fmt::format("the package could not be unpacked: {}", unpacked.error().detail));
        }
        if (!is_program(staging / program_name) || !is_program(staging / helper_executable_name())) {
            return failed(InstallProblem::incomplete, "the package does not hold both programs");
        }
        if (auto carried = carry_steam_library(staging); !carried) {
            return failed(InstallProblem::cannot_write, carried.error());
        }
        return staged;
    }

    int remove_abandoned_staging() override { return remove_abandoned(root_); }

private:
    // The Steamworks library is not ours to ship: the user puts it beside the helper of the version
    // in use, and a package without one takes that copy along, so the helper keeps working.
    std::expected<void, std::string> carry_steam_library(const std::filesystem::path& staging) const {
        const auto name = steam_api_library_name();
        const auto own = root_ / current_link / name;
        std::error_code error;
        if (std::filesystem::symlink_status(staging / name, error).type() !=
                std::filesystem::file_type::not_found ||
            !is_plain_file(own)) {
            return {};
        }
        std::filesystem::copy_file(own, staging / name, error);
        if (error) {
            return std::unexpected(
                fmt::format("could not copy {} to the new version: {}", name, error.message()));
        }
        return {};
    }

    std::filesystem::path root_;
    bool after_this_process_ends_;
};

} // namespace

std::string_view update_target() {
    return "linux-x86_64";
}

std::string_view update_package_suffix() {
    // A gzip-compressed tar archive of the install tree.
    return ".tar.gz";
}

std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& program_dir) {
    const auto versions = program_dir.parent_path();
    if (versions.filename() != versions_folder) {
        return std::nullopt;
    }
    const auto root = versions.parent_path();
    std::error_code error;
    if (!std::filesystem::is_symlink(root / current_link, error)) {
        return std::nullopt;
    }
    return root;
}

bool is_installed_version(const std::filesystem::path& program_dir) {
    const auto root = install_root_of(program_dir);
    if (!root) {
        return false;
    }
    std::error_code error;
    if (!std::filesystem::equivalent(*root / current_link, program_dir, error) || error) {
        return false;
    }
    return is_program(program_dir / program_name) && is_program(program_dir / helper_executable_name());
}

std::filesystem::path stable_program_path(const std::filesystem::path& root) {
    return root / current_link / program_name;
}

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path root,
                                                       bool after_this_process_ends) {
    return std::make_unique<LinkSwitchInstaller>(std::move(root), after_this_process_ends);
}

} // namespace vextral::desktop::platform
