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
// version has confirmed that it truly runs here and has run on through its settling time. Until
// then <root>/next names the version on trial, which is what lets it confirm an update, and the
// trial's lock (below) is held.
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
// The trial's lock reaches the program that finishes an update as this descriptor.
constexpr int handed_trial_lock_fd = 3;
// A start that looks whether a trial runs holds a shared lock for an instant; taking the trial's
// lock waits this long for such looks to pass.
constexpr auto trial_lock_patience = std::chrono::milliseconds(1000);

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
enum class LeftoverKind { folder, link, new_link };

bool is_leftover(const std::filesystem::path& path, std::string_view name, LeftoverKind kind) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    if (kind == LeftoverKind::new_link) {
        return S_ISLNK(info.st_mode) && is_own_name(name, new_link_prefix);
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

UniqueFd open_folder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The trial's lock: an exclusive flock(2) on the install tree's folder, taken by the updating
// program before it makes `next` and handed to the program that finishes the update (the two hold
// one open file, so the lock outlives the first), which lets it go once the trial has ended. A
// start that finds `next` tells a trial under way from one a kill left behind by it. No file is
// added to the tree: the folder itself is locked.
bool trial_runs(const std::filesystem::path& root) {
    const auto folder = open_folder(root);
    if (!folder.valid()) {
        return false;
    }
    if (::flock(folder.get(), LOCK_SH | LOCK_NB) == 0) {
        (void)::flock(folder.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// Takes the trial's lock anew, waiting briefly for the instant looks of starting programs; an
// invalid descriptor while a trial runs.
UniqueFd take_trial_lock(const std::filesystem::path& root) {
    auto folder = open_folder(root);
    if (!folder.valid()) {
        return {};
    }
    const auto give_up = std::chrono::steady_clock::now() + trial_lock_patience;
    while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > give_up) {
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return folder;
}

// The trial's lock as the updating program handed it (descriptor 3, the install tree's folder
// itself), else taken anew; invalid while another trial runs.
UniqueFd adopt_trial_lock(const std::filesystem::path& root) {
    struct stat handed {};
    struct stat tree {};
    if (::fstat(handed_trial_lock_fd, &handed) == 0 && S_ISDIR(handed.st_mode) &&
        ::stat(root.c_str(), &tree) == 0 && handed.st_dev == tree.st_dev && handed.st_ino == tree.st_ino) {
        UniqueFd held(::fcntl(handed_trial_lock_fd, F_DUPFD_CLOEXEC, 10));
        if (held.valid()) {
            ::close(handed_trial_lock_fd);
            // Already this open file's lock: the call only confirms it.
            if (::flock(held.get(), LOCK_EX | LOCK_NB) == 0) {
                return held;
            }
        }
    }
    return take_trial_lock(root);
}

int remove_abandoned(const std::filesystem::path& root) {
    const auto lock = lock_versions(root / versions_folder, LOCK_EX | LOCK_NB);
    if (!lock.valid()) {
        return 0; // no versions folder, or an attempt is running
    }
    int removed = remove_leftovers(root / versions_folder, LeftoverKind::folder);
    // `next` stays while its trial runs: the program finishing it looks for it.
    removed += remove_leftovers(root, trial_runs(root) ? LeftoverKind::new_link : LeftoverKind::link);
    return removed;
}

// A program in a session of its own, so it outlives this one and no signal to this program's
// group reaches it, with this program's standard streams and environment, every other descriptor
// closed (but `handed`, which it gets as its descriptor 3) and every signal at its default.
// Answers its process id or the system's error.
std::expected<pid_t, int> start_in_own_session(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments, int handed = -1) {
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
    // `handed` is above 3 (place_and_start takes care), so dup2 makes a new one without FD_CLOEXEC.
    if (handed >= 0) {
        posix_spawn_file_actions_adddup2(&actions, handed, handed_trial_lock_fd);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, handed >= 0 ? handed_trial_lock_fd + 1 : 3);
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

// Waits until process `pid` (not necessarily a child) has ended, at most `limit`: its process
// descriptor turns readable, or, where the kernel gives none, it no longer answers signal 0.
// False when it still runs.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto remaining_ms = [&deadline] {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1'000)));
    };
    const UniqueFd process(open_process_descriptor(pid));
    if (process.valid()) {
        for (;;) {
            pollfd polled{process.get(), POLLIN, 0};
            const int ready = ::poll(&polled, 1, remaining_ms());
            if (ready > 0) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
    }
    if (errno == ESRCH) {
        return true;
    }
    while (::kill(pid, 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, std::max(1, remaining_ms()))));
    }
    return true;
}

// Ends the new version's program and everything in its group, and reaps it.
void end_program_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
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

// The name of the version folder the link `name` names as versions/<version>, or "" when it is no
// such link.
std::string linked_version(const std::filesystem::path& root, std::string_view name) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(root / name, error);
    if (error || target.parent_path() != versions_folder || !is_version_text(target.filename().string())) {
        return {};
    }
    return target.filename().string();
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
        // Taken before `next` exists and held until the trial ends, by this program and then by the
        // one that finishes the update.
        auto trial_lock = take_trial_lock(root_);
        if (!trial_lock.valid()) {
            return std::unexpected(
                install_error(InstallProblem::finishing, "another update is being finished in the install"));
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
        // Above descriptor 3, so the program gets its own copy there without FD_CLOEXEC.
        const UniqueFd handed(::fcntl(trial_lock.get(), F_DUPFD_CLOEXEC, handed_trial_lock_fd + 1));
        auto started = handed.valid() ? start_in_own_session(finish.program, finish.arguments, handed.get())
                                      : std::expected<pid_t, int>(std::unexpected(errno));
        if (!started) {
            // Without the program that finishes the update nothing would start the new version.
            take_out();
            return std::unexpected(install_error(
                InstallProblem::not_started, fmt::format("could not start {}: {}", finish.program.string(),
                                                         std::strerror(started.error()))));
        }
        trial_lock_ = std::move(trial_lock);
        return {};
    }

private:
    std::filesystem::path root_;
    std::filesystem::path staging_;
    std::string version_;
    std::string replaced_;
    // Released after the destructor has removed the staging folder.
    UniqueFd versions_lock_;
    // This program's hold of the trial's lock, shared with the program that finishes the update.
    UniqueFd trial_lock_;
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

// The trial as the program that finishes the update holds it: both locks taken, the tree checked.
class LinkSwitchTrial final : public Trial {
public:
    LinkSwitchTrial(std::filesystem::path root, Restart restart, UniqueFd trial_lock, UniqueFd versions_lock)
        : root_(std::move(root)), restart_(std::move(restart)), trial_lock_(std::move(trial_lock)),
          versions_lock_(std::move(versions_lock)) {}

    bool await_updating_end() override {
        return wait_for_process_end(static_cast<pid_t>(restart_.updating_process),
                                    restart_.times.updating_end);
    }

    std::expected<void, RestartFailure> start_new_version(const std::function<bool()>& confirmed) override {
        const auto fail = [](RestartProblem problem, std::string detail) {
            return std::unexpected(RestartFailure{problem, std::move(detail)});
        };
        // The tree was checked before the wait for the updating program; it must still stand so.
        if (linked_version(root_, trial_link) != restart_.new_version ||
            version_in_use(root_) != restart_.previous_version) {
            return fail(RestartProblem::not_started,
                        fmt::format("{} is no longer the version on trial beside {}", restart_.new_version,
                                    restart_.previous_version));
        }
        const auto started =
            start_in_own_session(root_ / versions_folder / restart_.new_version / program_name, {});
        if (!started) {
            return fail(RestartProblem::not_started, std::strerror(started.error()));
        }
        const pid_t pid = *started;
        const UniqueFd exit_signal(open_process_descriptor(pid));
        // Its exit status once it has ended (reaped here), else none.
        const auto reaped = [pid]() -> std::optional<int> {
            int raw = 0;
            return ::waitpid(pid, &raw, WNOHANG) == pid ? std::optional<int>(raw) : std::nullopt;
        };
        // Sleeps until it ends or the next look is due, at most until `until`.
        const auto pause = [&exit_signal](std::chrono::steady_clock::time_point until) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                return;
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::min<std::chrono::steady_clock::duration>(until - now, confirmation_poll_interval));
            if (exit_signal.valid()) {
                pollfd polled{exit_signal.get(), POLLIN, 0};
                (void)::poll(&polled, 1, static_cast<int>(wait.count()));
            } else {
                std::this_thread::sleep_for(wait);
            }
        };

        const auto deadline = std::chrono::steady_clock::now() + restart_.times.trial;
        for (;;) {
            const auto ended = reaped();
            // A confirmation written just before a quick end still counts as one: the end then
            // falls in the settling time.
            if (confirmed()) {
                if (ended) {
                    ::kill(-pid, SIGKILL); // what it started goes with it
                    return fail(RestartProblem::ended_after_confirming, exit_text(*ended));
                }
                break;
            }
            if (ended) {
                ::kill(-pid, SIGKILL);
                return fail(RestartProblem::ended, exit_text(*ended));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                end_program_group(pid);
                return fail(
                    RestartProblem::not_confirmed,
                    fmt::format("no confirmation within {} s",
                                std::chrono::ceil<std::chrono::seconds>(restart_.times.trial).count()));
            }
            pause(deadline);
        }
        spdlog::info("Skelvane {} confirmed that it runs; watching it for {} ms before switching to it",
                     restart_.new_version, restart_.times.settling.count());
        const auto settled = std::chrono::steady_clock::now() + restart_.times.settling;
        for (;;) {
            if (const auto ended = reaped()) {
                ::kill(-pid, SIGKILL);
                return fail(RestartProblem::ended_after_confirming, exit_text(*ended));
            }
            if (std::chrono::steady_clock::now() >= settled) {
                break;
            }
            pause(settled);
        }
        spdlog::info("Skelvane {} ran through its settling time; switching to it", restart_.new_version);
        // It runs on in its own session; whoever inherits it reaps it.
        if (auto switched = point_link(root_, current_link, restart_.new_version); !switched) {
            end_program_group(pid);
            return fail(RestartProblem::not_started, switched.error().reason);
        }
        ::unlink((root_ / trial_link).c_str());
        sync_folder(root_);
        return {};
    }

    std::expected<void, InstallError> return_to_previous() override {
        const auto versions = root_ / versions_folder;
        if (linked_version(root_, trial_link) == restart_.new_version) {
            ::unlink((root_ / trial_link).c_str());
        }
        std::error_code error;
        // Never the version in use: that is the way back.
        if (is_version_text(restart_.new_version) && version_in_use(root_) != restart_.new_version &&
            restart_.new_version != restart_.previous_version) {
            std::filesystem::remove_all(versions / restart_.new_version, error);
            if (error) {
                spdlog::warn("could not remove the version {}: {}", restart_.new_version, error.message());
            }
        }
        sync_folder(root_);
        // The trial is over before the version in use starts again, so that start runs as every
        // start does.
        trial_lock_.reset();
        versions_lock_.reset();
        if (auto started = start_in_own_session(stable_program_path(root_), {}); !started) {
            return std::unexpected(
                install_error(InstallProblem::not_started,
                              fmt::format("could not start {} again: {}", restart_.previous_version,
                                          std::strerror(started.error()))));
        }
        return {};
    }

    void remove_replaced_versions() override {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / versions_folder, error)) {
            const auto name = entry.path().filename().string();
            if (!is_version_text(name) || name == restart_.new_version || name == restart_.previous_version ||
                name == version_in_use(root_)) {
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
    std::filesystem::path root_;
    Restart restart_;
    UniqueFd trial_lock_;
    UniqueFd versions_lock_;
};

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
        if (trial_runs(root_)) {
            return failed(InstallProblem::finishing, "another update is being finished in the install");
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

    std::expected<std::unique_ptr<Trial>, std::string> take_trial(const Restart& restart) override {
        const auto refused = [](std::string why) { return std::unexpected(std::move(why)); };
        const auto versions = root_ / versions_folder;
        std::error_code error;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(versions, error)) ||
            !std::filesystem::is_symlink(root_ / current_link, error)) {
            return refused(fmt::format("{} is no install of Skelvane (no versions folder and link current)",
                                       root_.string()));
        }
        if (!is_version_text(restart.previous_version) || !is_version_text(restart.new_version) ||
            restart.previous_version == restart.new_version) {
            return refused("the two versions must be two different version numbers");
        }
        const auto check_links = [&]() -> std::expected<void, std::string> {
            if (linked_version(root_, current_link) != restart.previous_version) {
                return std::unexpected(
                    fmt::format("current does not name the version {}", restart.previous_version));
            }
            if (linked_version(root_, trial_link) != restart.new_version) {
                return std::unexpected(fmt::format("next does not name the version {}", restart.new_version));
            }
            const auto folder = versions / restart.new_version;
            if (!is_program(folder / program_name) || !is_program(folder / helper_executable_name())) {
                return std::unexpected(fmt::format("the version {} is not whole", restart.new_version));
            }
            return {};
        };
        if (auto checked = check_links(); !checked) {
            return refused(std::move(checked.error()));
        }
        auto trial_lock = adopt_trial_lock(root_);
        if (!trial_lock.valid()) {
            return refused("another update is being finished in this install");
        }
        // Blocks only while a start is removing leftovers, which never touches a trial's `next`.
        auto versions_lock = lock_versions(versions, LOCK_SH);
        if (!versions_lock.valid()) {
            return refused(fmt::format("could not lock {}", versions.string()));
        }
        // Checked again under the lock: the tree cannot change under a trial from here on.
        if (auto checked = check_links(); !checked) {
            return refused(std::move(checked.error()));
        }
        return std::make_unique<LinkSwitchTrial>(root_, restart, std::move(trial_lock),
                                                 std::move(versions_lock));
    }

    TrialState trial_state(std::string_view version, std::string_view previous) const override {
        const auto in_use = version_in_use(root_);
        if (in_use == version) {
            return TrialState::in_use;
        }
        if (in_use != previous) {
            return TrialState::elsewhere;
        }
        return trial_runs(root_) ? TrialState::on_trial : TrialState::abandoned;
    }

    std::expected<void, InstallError> take_over_switch(std::string_view version,
                                                       std::string_view previous) override {
        const auto refused = [](std::string why) {
            return std::unexpected(install_error(InstallProblem::finishing, std::move(why)));
        };
        // Held while switching, so no other program takes the same step meanwhile.
        const auto trial_lock = take_trial_lock(root_);
        if (!trial_lock.valid()) {
            return refused("the update is still being finished");
        }
        const std::string target(version);
        if (!is_version_text(target) || version_in_use(root_) != previous) {
            return refused(fmt::format("current no longer names {}", previous));
        }
        const auto folder = root_ / versions_folder / target;
        if (!is_program(folder / program_name) || !is_program(folder / helper_executable_name())) {
            return refused(fmt::format("the version {} is not whole", target));
        }
        if (auto switched = point_link(root_, current_link, target); !switched) {
            return switched;
        }
        if (linked_version(root_, trial_link) == target) {
            ::unlink((root_ / trial_link).c_str());
            sync_folder(root_);
        }
        return {};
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

InstalledAs installed_as(const std::filesystem::path& program_dir) {
    const auto root = install_root_of(program_dir);
    if (!root || !is_program(program_dir / program_name) ||
        !is_program(program_dir / helper_executable_name())) {
        return InstalledAs::not_installed;
    }
    const auto named_by = [&](std::string_view link) {
        std::error_code error;
        return std::filesystem::equivalent(*root / link, program_dir, error) && !error;
    };
    if (named_by(current_link)) {
        return InstalledAs::in_use;
    }
    return named_by(trial_link) ? InstalledAs::on_trial : InstalledAs::not_installed;
}

std::optional<std::string> update_being_finished(const std::filesystem::path& program_dir) {
    const auto root = install_root_of(program_dir);
    if (!root) {
        return std::nullopt;
    }
    const auto on_trial = linked_version(*root, trial_link);
    std::error_code error;
    if (on_trial.empty() || std::filesystem::equivalent(*root / trial_link, program_dir, error) ||
        !trial_runs(*root)) {
        return std::nullopt;
    }
    return on_trial;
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
