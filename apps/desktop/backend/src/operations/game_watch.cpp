#include "operations/game_watch.hpp"

#include "operations/game_process.hpp"

#include <utility>

namespace vextral::desktop {

GameWatch::GameWatch(std::unique_ptr<platform::ProcessList> processes)
    : GameWatch(std::move(processes), Timing{}, [] { return std::chrono::steady_clock::now(); }) {}

GameWatch::GameWatch(std::unique_ptr<platform::ProcessList> processes, Timing timing, Clock clock)
    : processes_(std::move(processes)), timing_(timing), clock_(std::move(clock)) {}

bool GameWatch::game_running() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    const auto listed = processes_->ids();
    if (!listed) {
        return false;
    }
    const bool full = !full_pass_done_ || now - last_full_pass_ >= timing_.full_pass;
    if (full) {
        last_full_pass_ = now;
        full_pass_done_ = true;
    }
    const std::uint64_t pass = ++pass_;
    bool found = false;
    for (const auto pid : *listed) {
        auto known = not_game_.find(pid);
        const bool judged = known != not_game_.end();
        if (judged && !full && now - known->second.first_seen >= timing_.settle) {
            known->second.pass = pass;
            continue;
        }
        const auto process = processes_->read(pid);
        if (!process || is_game_process(*process)) {
            // Ended meanwhile, or the game: nothing to remember either way.
            if (judged) {
                not_game_.erase(known);
            }
            found = found || process.has_value();
            continue;
        }
        if (judged) {
            known->second.pass = pass;
        } else {
            not_game_.emplace(pid, Seen{now, pass});
        }
    }
    // Processes no longer listed are forgotten, so a reused id is read afresh.
    std::erase_if(not_game_, [pass](const auto& entry) { return entry.second.pass != pass; });
    return found;
}

} // namespace vextral::desktop
