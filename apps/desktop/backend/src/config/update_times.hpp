#pragma once

// Every time an update allows itself once its package is verified, in one place. The shipped
// values are the defaults; a test gives shorter ones through the same parameters the program fills
// from these (the installer's arguments, `--finish-update`'s own), and the end-to-end test's
// programs through their build identity. No shipped code reads a switch to change them.

#include <chrono>

namespace vextral::desktop {

struct UpdateTimes {
    // Each program of the new version answers its self-check from the staging folder within this.
    std::chrono::milliseconds self_check{30'000};
    // The updating program ends within this once it has started the program that finishes the
    // update; the new version is started only after it.
    std::chrono::milliseconds updating_end{30'000};
    // From the new program's start until it confirms that it truly runs: its window shown, its
    // page loaded and answering.
    std::chrono::milliseconds trial{60'000};
    // After that confirmation the new program is still watched this long: one that ends within it
    // is gone back from as one that never started.
    std::chrono::milliseconds settling{10'000};

    bool operator==(const UpdateTimes&) const = default;
};

inline constexpr UpdateTimes shipped_update_times{};

// No time of an update is longer: a `--finish-update` argument beyond it is refused.
inline constexpr std::chrono::milliseconds max_update_time{600'000};

} // namespace vextral::desktop
