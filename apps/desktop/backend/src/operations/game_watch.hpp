#pragma once

#include "platform/process_list.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vextral::desktop {

// A game probe cheap enough to ask before every link of a batch of thousands. A full probe reads
// every process (tens of milliseconds with a thousand of them); this one reads only what may have
// changed since it last looked. The system hands out process ids in rising order, so the processes
// started since the last check are those with ids after the last one seen then: only they are read.
// A young process (first seen less than `settle` ago) is read at every check, since under Wine a
// new process takes the game's name a moment after it starts. So is a process that still runs
// Wine's loader under the loader's own name, however old: the loader takes the name of the Windows
// program it runs only once its own start-up is done, which under load can be seconds later, and
// the game must be caught at the first check after that. A full pass reads every process again at
// most `full_pass` after the last one, which catches a long-running process that turned into the
// game by starting another program. When the ids wrapped around, too many were handed out at once,
// or the system does not tell the last id, the process list shows which processes are new. A
// process list the system cannot give counts as no game, as for the full probe. Thread-safe.
class GameWatch {
public:
    struct Timing {
        std::chrono::steady_clock::duration settle;
        std::chrono::steady_clock::duration full_pass;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Young for 2 s, a full pass every 500 ms, on the system's monotonic clock.
    explicit GameWatch(std::unique_ptr<platform::ProcessList> processes);
    GameWatch(std::unique_ptr<platform::ProcessList> processes, Timing timing, Clock clock);

    // True when a process of the game runs now, as far as the rules above can tell.
    [[nodiscard]] bool game_running();

private:
    bool full_pass(std::chrono::steady_clock::time_point now, std::optional<std::uint32_t> last);
    // Reads one process: true when it is the game; else remembers it as seen (from `now` when new).
    bool judge(std::uint32_t pid, std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::unique_ptr<platform::ProcessList> processes_;
    Timing timing_;
    Clock clock_;
    struct Seen {
        std::chrono::steady_clock::time_point first_seen;
        // Wine's loader that has not taken its program's name yet: read at every check.
        bool awaits_name = false;
    };
    // The processes judged not to be the game, and those judged to be the game, read again at
    // every check until they end.
    std::unordered_map<std::uint32_t, Seen> not_game_;
    std::unordered_set<std::uint32_t> game_;
    std::optional<std::chrono::steady_clock::time_point> last_full_pass_;
    std::optional<std::uint32_t> last_started_;
};

} // namespace vextral::desktop
