#pragma once

#include "platform/process_list.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vextral::desktop {

// A game probe cheap enough to ask before every link of a batch of thousands. A full probe reads
// every process; this one lists the process ids each time and reads only what it has not judged
// yet: a process that appears is read at the first check that lists it, a young one (first seen
// less than `settle` ago) at every check, since under Wine a new process takes its Windows name a
// moment after it starts, and every process again in a full pass at most `full_pass` after the
// last one, which catches a long-running process that turned into the game. A process list the
// system cannot give counts as no game, as for the full probe. Thread-safe.
class GameWatch {
public:
    struct Timing {
        std::chrono::steady_clock::duration settle = std::chrono::seconds(2);
        std::chrono::steady_clock::duration full_pass = std::chrono::milliseconds(500);
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The shipped timing on the system's monotonic clock.
    explicit GameWatch(std::unique_ptr<platform::ProcessList> processes);
    GameWatch(std::unique_ptr<platform::ProcessList> processes, Timing timing, Clock clock);

    // True when a process of the game runs now, as far as the rules above can tell.
    [[nodiscard]] bool game_running();

private:
    struct Seen {
        std::chrono::steady_clock::time_point first_seen;
        std::uint64_t pass = 0;
    };

    std::mutex mutex_;
    std::unique_ptr<platform::ProcessList> processes_;
    Timing timing_;
    Clock clock_;
    std::unordered_map<std::uint32_t, Seen> not_game_; // processes judged not to be the game
    std::chrono::steady_clock::time_point last_full_pass_{};
    bool full_pass_done_ = false;
    std::uint64_t pass_ = 0;
};

} // namespace vextral::desktop
