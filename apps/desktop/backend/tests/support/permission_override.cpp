/*
 * Takes the file-mode override of CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH away through raw capget
 * and capset calls on a version-3 Capabilities block. The guard clears only the effective bits it
 * finds, probes a real mode-000 folder to see whether that worked, and puts the bits back when it
 * ends. drop_permission_override_for_good lowers the ambient, bounding, effective, permitted and
 * inheritable sets. in_child_without_permission_override forks, drops there for good, runs the
 * check, and reads the answer from the exit status and any failure reason from a pipe.
 */
#include "support/permission_override.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vextral::desktop::testing {
namespace {

// Both in the first word of the capability sets.
constexpr unsigned override_bits = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);

// The calling thread's capability sets (glibc has no wrapper for these calls).
struct Capabilities {
    // A pid of 0 in the header means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

// Reads errno as it stands, so it must be called straight after the failing call, before anything
// else can change errno.
std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool read_capabilities(Capabilities& caps) {
    return ::syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool write_capabilities(Capabilities& caps) {
    return ::syscall(SYS_capset, &caps.header, caps.data) == 0;
}

// Whether this thread can list a folder of mode 000, tried on one made for the purpose.
std::string modes_bind_here() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vextral-mode-probe-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the folder's real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return failure("making a folder to try the override on");
    }
    std::string why_not;
    if (::chmod(pattern.c_str(), 0) != 0) {
        why_not = failure("taking every permission from that folder");
    } else {
        const int opened = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) {
            ::close(opened);
            why_not = "a folder of mode 000 can still be listed on this thread";
        } else if (errno != EACCES) {
            why_not = failure("listing a folder of mode 000 failed other than for its mode");
        }
    }
    ::chmod(pattern.c_str(), 0700);
    ::rmdir(pattern.c_str());
    // The results of the mode restore and rmdir are not checked, so only the probe decides the
    // answer.
    return why_not;
}

} // namespace

WithoutPermissionOverride::WithoutPermissionOverride() {
    Capabilities caps;
    if (!read_capabilities(caps)) {
        why_not_ = failure("reading this thread's capabilities");
        return;
    }
    // Keeps only the bits that were effective. For an unprivileged user this is 0, so capset is
    // skipped and the destructor does nothing.
    dropped_ = caps.data[0].effective & override_bits;
    if (dropped_ != 0) {
        caps.data[0].effective &= ~dropped_;
        if (!write_capabilities(caps)) {
            why_not_ = failure("dropping the override of file modes");
            // Reset so the destructor does not try to add back bits that were never removed.
            dropped_ = 0;
            return;
        }
    }
    // Probes even when nothing was dropped, so the reason reflects what the folder actually
    // allows.
    why_not_ = modes_bind_here();
}

WithoutPermissionOverride::~WithoutPermissionOverride() {
    if (dropped_ == 0) {
        return;
    }
    Capabilities caps;
    if (!read_capabilities(caps)) {
        std::abort();
    }
    // The bits stay in the permitted set, so capset normally accepts raising them again.
    caps.data[0].effective |= dropped_;
    // The rest of the test program expects the thread it had; going on without would mislead.
    if (!write_capabilities(caps)) {
        std::abort();
    }
}

std::expected<void, std::string> drop_permission_override_for_good() {
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Ambient capabilities would be kept across exec; a kernel without them has none to lower.
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, capability, 0, 0) != 0 && errno != EINVAL) {
            return std::unexpected(failure("lowering an ambient capability"));
        }
        // Only root gets its bounding set on exec; anyone else gets nothing from it, and may not
        // change it either.
        if (::geteuid() == 0 && ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1 &&
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            return std::unexpected(failure("dropping a capability from the bounding set"));
        }
    }
    Capabilities caps;
    if (!read_capabilities(caps)) {
        return std::unexpected(failure("reading this process's capabilities"));
    }
    // Clearing permitted as well means nothing in this process, or any program it executes, can
    // raise these bits again.
    caps.data[0].effective &= ~override_bits;
    caps.data[0].permitted &= ~override_bits;
    caps.data[0].inheritable &= ~override_bits;
    if (!write_capabilities(caps)) {
        return std::unexpected(failure("dropping the override of file modes"));
    }
    return {};
}

std::expected<bool, std::string> in_child_without_permission_override(const std::function<bool()>& check) {
    int reason[2];
    if (::pipe2(reason, O_CLOEXEC) != 0) {
        return std::unexpected(failure("making a pipe for the child's reason"));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(reason[0]);
        ::close(reason[1]);
        return std::unexpected(failure("starting the child"));
    }
    if (pid == 0) {
        ::close(reason[0]);
        // Exit status 2 means the drop failed and its reason is in the pipe; 0 and 1 carry the
        // answer from check.
        const auto dropped = drop_permission_override_for_good();
        if (!dropped) {
            // The write's result is ignored; a short write leaves the parent with only part of the
            // reason.
            [[maybe_unused]] const auto written =
                ::write(reason[1], dropped.error().data(), dropped.error().size());
            ::_exit(2);
        }
        ::_exit(check() ? 1 : 0);
    }
    ::close(reason[1]);
    std::string why;
    char buffer[256];
    // Loops until EOF, which comes once the child's end closes, either on exit or at exec, since
    // the pipe is close-on-exec. Reads interrupted by EINTR are retried, and any other error stops
    // the loop.
    for (ssize_t got = 0; (got = ::read(reason[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (got > 0) {
            why.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(reason[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(failure("waiting for the child"));
        }
    }
    // Statuses 0 and 1 are the answer. Status 2, any other status or death by a signal becomes an
    // error, using the piped reason when there is one.
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) {
        return WEXITSTATUS(status) == 1;
    }
    return std::unexpected(why.empty() ? "the child ended without an answer" : why);
}

} // namespace vextral::desktop::testing
