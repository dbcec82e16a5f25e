#pragma once

// Root reads every file and lists every folder whatever its mode (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, capabilities(7)), and CI runs the tests as root: a test of what a player
// meets in a folder they may not read would prove nothing there. These take that override away,
// so that modes bind as they do for a player. They need no privilege and no service: dropping a
// capability one holds is always allowed, and an unprivileged user has none to drop.

#include <expected>
#include <functional>
#include <string>

namespace vextral::desktop::testing {

// For the calling thread until the guard ends (capabilities belong to a thread on Linux, so the
// code under test must run on it): both capabilities leave its effective set, and come back from
// its permitted set at the end.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride();
    ~WithoutPermissionOverride();
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

    // Why a folder of mode 000 can still be listed on this thread: what went wrong, for the test to
    // skip with; empty when modes bind. Checked on a real folder, not assumed.
    [[nodiscard]] const std::string& why_modes_do_not_bind() const { return why_not_; }

private:
    unsigned dropped_ = 0; // the capability bits taken out of the effective set
    std::string why_not_;
};

// For a process about to execute a program: both capabilities leave every set of this process and
// its bounding set, so that the program, even run as root, never regains them (a root program
// gets its bounding set on exec). Fails with why it could not be done.
[[nodiscard]] std::expected<void, std::string> drop_permission_override_for_good();

// Runs `check` in a child process that has dropped the override for good and answers what it
// returned; fails with why the child could not drop it or did not answer. For code that asks
// access(2), which answers root from its permitted set whatever the thread's effective set holds.
[[nodiscard]] std::expected<bool, std::string>
in_child_without_permission_override(const std::function<bool()>& check);

} // namespace vextral::desktop::testing
