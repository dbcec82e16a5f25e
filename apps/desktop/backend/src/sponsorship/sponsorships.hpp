#pragma once

#include <mutex>

namespace vextral::desktop {

// The shared state of the sponsorship feed: start-up registers it empty (no feed result, no fetch
// time) right after AppState; the sponsorship commands find it by type.
struct Sponsorships {
    std::mutex mutex;
};

} // namespace vextral::desktop
