#pragma once

#include <string>

namespace vextral::desktop {

// How the Steam helper last got on with Steam in this run of the program. Only whether a run
// reached Steam counts here (its ready line): what then happened to single items is the
// operation's business, and a cancelled run tells nothing.
enum class HelperReach { unchecked, ready, failed };

struct HelperCheck {
    HelperReach reach = HelperReach::unchecked;
    std::string code;   // failed: the run's error code, the helper's own or the runner's
    std::string detail; // failed: the run's own message

    bool operator==(const HelperCheck&) const = default;
};

} // namespace vextral::desktop
