#include "platform/update_installer.hpp"

#include "platform/linux/package_archive.hpp"
#include "platform/linux/self_check.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/program_location.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vextral::desktop::platform {
namespace {

// The install tree: <root>/versions/<version>/ holds one complete version, <root>/current is a
// relative link to the one in use. The switch is one rename of a new link over `current`, so at
// every instant `current` names a complete, checked version; and it is made only once the new
// version has started here and confirmed it, so that version has run on this computer. Until
// then <root>/next names the version on trial, which is what lets it confirm an update.
constexpr std::string_view versions_folder = "versions";
constexpr std::string_view current_link = "current";
constexpr std::string_view trial_link = "next";
constexpr std::string_view program_name = "vextral_desktop";
// What an attempt names itself, each a prefix and a random suffix of exactly this form: the
// staging folder a package is unpacked into, the folder a replaced version is moved aside to, and
// the new link renamed over `current`. Nothing else in the tree is ours to clear.
constexpr std::string_view staging_prefix = ".staging-";
constexpr std::string_view aside_prefix = ".staging-old-";
constexpr std::string_view new_link_prefix = ".current-";
constexpr std::string_view suffix_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffix_length = 8;
// How often the program that finishes an update looks for the new program's confirmation.
constexpr auto confirmation_poll_interval = std::chrono::milliseconds(100);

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
// link to one); beside `current`, an unrenamed new link or the trial's `next` link. A user's file
// of a similar name, or one of ours of another type, stays. Answers how many went.
enum class LeftoverKind { folder, link };

bool is_leftover(const std::filesystem::path& path, std::string_view name, LeftoverKind kind) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    if (kind == LeftoverKind::link) {
        return S_ISLNK(info.st_mode) && (is_own_name(name, new_link_prefix) || name == trial_link);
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

// A program in a session of its own, so it outlives this one and no signal to this program's
// group reaches it, with this program's standard streams and environment, every other descriptor
// closed and every signal at its default. Answers its process id or the system's error.
std::expected<pid_t, int> start_in_own_session(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, argv_text.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return std::unexpected(spawned);
    }
    return pid;
}

int open_process_descriptor(pid_t pid) {
    // Called through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Blocks until process `pid` (not necessarily a child) has ended: its process descriptor turns
// readable, or, where the kernel gives none, it no longer answers signal 0.
void wait_for_process_end(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    const UniqueFd process(open_process_descriptor(pid));
    if (process.valid()) {
        pollfd polled{process.get(), POLLIN, 0};
        while (::poll(&polled, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    if (errno == ESRCH) {
        return;
    }
    while (::kill(pid, 0) == 0 || errno == EPERM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string exit_text(int raw) {
    if (WIFEXITED(raw)) {
        return fmt::format("exit status {}", WEXITSTATUS(raw));
    }
    if (WIFSIGNALED(raw)) {
        return fmt::format("ended by signal {}", WTERMSIG(raw));
    }
    return "ended";
}

// Points the link `name` (`current`, or the trial's `next`) at versions/<version> in one step: a
// new relative link renamed over it (rename(2) replaces atomically), so at every instant it names
// one whole version.
std::expected<void, InstallError> point_link(const std::filesystem::path& root, std::string_view name,
                                             const std::string& version) {
    const auto new_link = root / (std::string(new_link_prefix) + random_suffix());
    const auto link_target = std::filesystem::path(versions_folder) / version;
    if (::symlink(link_target.c_str(), new_link.c_str()) != 0) {
        return std::unexpected(
            install_error(InstallProblem::cannot_write,
                          fmt::format("could not create the new link: {}", std::strerror(errno))));
    }
    if (::rename(new_link.c_str(), (root / name).c_str()) != 0) {
        const int error = errno;
        ::unlink(new_link.c_str());
        return std::unexpected(
            install_error(InstallProblem::cannot_write,
                          fmt::format("could not switch to {}: {}", version, std::strerror(error))));
    }
    sync_folder(root);
    return {};
}

std::string self_check_reason(std::string_view program, const SelfCheckFailure& failure) {
    return fmt::format("{}: {}", program, failure.detail);
}

InstallProblem install_problem(SelfCheckProblem problem) {
    switch (problem) {
    case SelfCheckProblem::other_processor:
        return InstallProblem::other_processor;
    case SelfCheckProblem::missing_libraries:
        return InstallProblem::missing_libraries;
    case SelfCheckProblem::failed:
    case SelfCheckProblem::timed_out:
        return InstallProblem::fails_self_check;
    case SelfCheckProblem::not_started:
        return InstallProblem::not_started;
    case SelfCheckProblem::stopped:
        return InstallProblem::stopped;
    }
    return InstallProblem::fails_self_check;
}

class StagedVersion final : public PreparedVersion {
public:
    StagedVersion(std::filesystem::path root, std::filesystem::path staging, std::string version,
                  std::string replaced, UniqueFd versions_lock)
        : root_(std::move(root)), staging_(std::move(staging)), version_(std::move(version)),
          replaced_(std::move(replaced)), versions_lock_(std::move(versions_lock)) {}

    ~StagedVersion() override {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
    StagedVersion(const StagedVersion&) = delete;
    StagedVersion& operator=(const StagedVersion&) = delete;

    [[nodiscard]] const std::filesystem::path& staging() const { return staging_; }
    [[nodiscard]] const std::string& replaced_version() const override { return replaced_; }

    std::expected<void, InstallError> place_and_start(const FinishCommand& finish) override {
        const auto versions = root_ / versions_folder;
        const std::string previous = version_in_use(root_);
        if (previous == version_) {
            return std::unexpected(install_error(InstallProblem::in_use, "this version is the one in use"));
        }
        if (previous != replaced_) {
            return std::unexpected(install_error(
                InstallProblem::cannot_write,
                fmt::format("the version in use changed from {} to {} while the update was prepared",
                            replaced_, previous)));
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
        const auto take_out = [&] {
            ::unlink((root_ / trial_link).c_str());
            std::filesystem::remove_all(final_folder, error);
        };
        if (auto named = point_link(root_, trial_link, version_); !named) {
            take_out();
            return named;
        }
        auto started = start_in_own_session(finish.program, finish.arguments);
        if (!started) {
            // Without the program that finishes the update nothing would start the new version.
            take_out();
            return std::unexpected(install_error(
                InstallProblem::not_started, fmt::format("could not start {}: {}", finish.program.string(),
                                                         std::strerror(started.error()))));
        }
        return {};
    }

private:
    std::filesystem::path root_;
    std::filesystem::path staging_;
    std::string version_;
    std::string replaced_;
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
    explicit LinkSwitchInstaller(std::filesystem::path root) : root_(std::move(root)) {}

    [[nodiscard]] const std::filesystem::path& root() const override { return root_; }

    std::expected<std::unique_ptr<PreparedVersion>, InstallError>
    prepare(const PackageInstall& package, const std::function<bool()>& stop_requested) override {
        const auto failed = [](InstallProblem problem, std::string reason) {
            return std::unexpected(install_error(problem, std::move(reason)));
        };
        if (!is_version_text(package.version)) {
            return failed(InstallProblem::unsafe, "the release version cannot name a folder");
        }
        const std::string in_use = version_in_use(root_);
        if (in_use == package.version) {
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
                                            package.version, in_use, std::move(lock));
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
        // Each program shows it starts on this computer before anything is switched to it. The
        // Steamworks library plays no part: the helper loads it by name only when Steam is asked.
        const std::pair<std::string_view, std::string> checks[] = {
            {program_name, desktop_self_check_answer(package.version)},
            {helper_executable_name(), fmt::format("{} can start", helper_executable_name())},
        };
        for (const auto& [name, answer] : checks) {
            auto checked = run_self_check(staging / name, answer, package.self_check_limit, stop_requested);
            if (!checked) {
                return failed(install_problem(checked.error().problem),
                              self_check_reason(name, checked.error()));
            }
        }
        return staged;
    }

    int remove_abandoned_staging() override { return remove_abandoned(root_); }

    std::expected<void, RestartFailure> start_new_version(const Restart& restart,
                                                          const std::function<bool()>& confirmed) override {
        const auto fail = [](RestartProblem problem, std::string detail) {
            return std::unexpected(RestartFailure{problem, std::move(detail)});
        };
        const auto versions = root_ / versions_folder;
        // Held for the whole trial, so no starting program (the new one included) clears `next`.
        const auto lock = lock_versions(versions, LOCK_SH);
        wait_for_process_end(static_cast<pid_t>(restart.updating_process));
        std::error_code error;
        const auto on_trial = std::filesystem::read_symlink(root_ / trial_link, error);
        if (error || on_trial.filename() != restart.new_version ||
            version_in_use(root_) != restart.previous_version) {
            return fail(RestartProblem::not_started,
                        fmt::format("{} is no longer the version on trial beside {}", restart.new_version,
                                    restart.previous_version));
        }
        const auto started = start_in_own_session(versions / restart.new_version / program_name, {});
        if (!started) {
            return fail(RestartProblem::not_started, std::strerror(started.error()));
        }
        const pid_t pid = *started;
        const UniqueFd exit_signal(open_process_descriptor(pid));
        const auto deadline = std::chrono::steady_clock::now() + restart.confirmation_limit;
        for (;;) {
            int raw = 0;
            const bool ended = ::waitpid(pid, &raw, WNOHANG) == pid;
            // A confirmation written just before a quick end still counts.
            if (confirmed()) {
                // The new version started here: now it is the one in use. It runs on in its own
                // session; whoever inherits it reaps it.
                if (auto switched = point_link(root_, current_link, restart.new_version); !switched) {
                    return fail(RestartProblem::not_started, switched.error().reason);
                }
                ::unlink((root_ / trial_link).c_str());
                return {};
            }
            if (ended) {
                return fail(RestartProblem::ended, exit_text(raw));
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
                }
                return fail(
                    RestartProblem::not_confirmed,
                    fmt::format("no confirmation within {} s",
                                std::chrono::ceil<std::chrono::seconds>(restart.confirmation_limit).count()));
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::min<std::chrono::steady_clock::duration>(deadline - now, confirmation_poll_interval));
            if (exit_signal.valid()) {
                pollfd polled{exit_signal.get(), POLLIN, 0};
                (void)::poll(&polled, 1, static_cast<int>(wait.count()));
            } else {
                std::this_thread::sleep_for(wait);
            }
        }
    }

    std::expected<void, InstallError> return_to_previous(const Restart& restart) override {
        const auto versions = root_ / versions_folder;
        // Held while the trial's link and folder go, as an attempt holds it.
        const auto lock = lock_versions(versions, LOCK_SH);
        std::error_code error;
        const auto on_trial = std::filesystem::read_symlink(root_ / trial_link, error);
        if (!error && on_trial.filename() == restart.new_version) {
            ::unlink((root_ / trial_link).c_str());
        }
        if (is_version_text(restart.new_version) && version_in_use(root_) != restart.new_version) {
            std::filesystem::remove_all(versions / restart.new_version, error);
            if (error) {
                spdlog::warn("could not remove the version {}: {}", restart.new_version, error.message());
            }
        }
        if (auto started = start_in_own_session(stable_program_path(root_), {}); !started) {
            return std::unexpected(
                install_error(InstallProblem::not_started,
                              fmt::format("could not start {} again: {}", restart.previous_version,
                                          std::strerror(started.error()))));
        }
        return {};
    }

    void remove_replaced_versions(const Restart& restart) override {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / versions_folder, error)) {
            const auto name = entry.path().filename().string();
            if (!is_version_text(name) || name == restart.new_version || name == restart.previous_version) {
                continue;
            }
            std::error_code removal;
            std::filesystem::remove_all(entry.path(), removal);
            if (removal) {
                spdlog::warn("could not remove the old version {}: {}", name, removal.message());
            }
        }
    }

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
    const auto named_by = [&](std::string_view link) {
        std::error_code error;
        return std::filesystem::equivalent(*root / link, program_dir, error) && !error;
    };
    if (!named_by(current_link) && !named_by(trial_link)) {
        return false;
    }
    return is_program(program_dir / program_name) && is_program(program_dir / helper_executable_name());
}

std::filesystem::path stable_program_path(const std::filesystem::path& root) {
    return root / current_link / program_name;
}

std::string desktop_self_check_answer(std::string_view version) {
    return fmt::format("{} {} can start", program_name, version);
}

std::uint32_t this_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path root) {
    return std::make_unique<LinkSwitchInstaller>(std::move(root));
}

} // namespace vextral::desktop::platform
