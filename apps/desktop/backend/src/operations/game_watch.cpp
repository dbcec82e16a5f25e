#include "operations/game_watch.hpp"

#include "operations/game_process.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop {
namespace {

// More new ids than this since the last check (a burst of threads, say) are not read one by one:
// the process list shows which of them are processes at all.
constexpr std::uint32_t max_new_ids = 64;

// The file names of Wine's loader, as Wine and Proton ship it.
constexpr std::array<std::string_view, 4> wine_loaders = {"wine", "wine64", "wine-preloader",
                                                          "wine64-preloader"};

// True for Wine's loader still under the name its start gave it (the system may shorten a name):
// the loader renames its process to the Windows program it runs only once its own start-up is
// done, which under load can take seconds.
bool awaits_windows_name(const platform::RunningProcess& process) {
    const std::string_view executable = process.executable;
    const auto slash = executable.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? executable : executable.substr(slash + 1);
    return std::ranges::find(wine_loaders, file) != wine_loaders.end() && !process.name.empty() &&
           file.starts_with(process.name);
}

} // namespace

GameWatch::GameWatch(std::unique_ptr<platform::ProcessList> processes)
    : GameWatch(std::move(processes), Timing{std::chrono::seconds(2), std::chrono::milliseconds(500)},
                [] { return std::chrono::steady_clock::now(); }) {}

GameWatch::GameWatch(std::unique_ptr<platform::ProcessList> processes, Timing timing, Clock clock)
    : processes_(std::move(processes)), timing_(timing), clock_(std::move(clock)) {}

bool GameWatch::judge(std::uint32_t pid, std::chrono::steady_clock::time_point now) {
    const auto process = processes_->read(pid);
    if (!process) {
        not_game_.erase(pid);
        game_.erase(pid);
        return false;
    }
    if (is_game_process(*process)) {
        not_game_.erase(pid);
        game_.insert(pid);
        return true;
    }
    game_.erase(pid);
    not_game_.try_emplace(pid, Seen{now, false}).first->second.awaits_name = awaits_windows_name(*process);
    return false;
}

bool GameWatch::full_pass(std::chrono::steady_clock::time_point now, std::optional<std::uint32_t> last) {
    last_started_ = last;
    const auto listed = processes_->ids();
    if (!listed) {
        not_game_.clear();
        return false;
    }
    // What the first pass finds is taken as settled: its age is unknown, and the next full pass
    // reads it again anyway.
    const bool first = !last_full_pass_;
    last_full_pass_ = now;
    auto before = std::move(not_game_);
    not_game_.clear();
    game_.clear();
    bool found = false;
    for (const auto pid : *listed) {
        const auto process = processes_->read(pid);
        if (!process) {
            continue;
        }
        if (is_game_process(*process)) {
            game_.insert(pid);
            found = true;
            continue;
        }
        const auto known = before.find(pid);
        const auto first_seen = known != before.end() ? known->second.first_seen
                                : first               ? now - timing_.settle
                                                      : now;
        not_game_.emplace(pid, Seen{first_seen, awaits_windows_name(*process)});
    }
    return found;
}

bool GameWatch::game_running() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    const auto last = processes_->last_started_id();
    // Ids that wrapped around may name new processes under ids remembered as not the game.
    const bool wrapped = last && last_started_ && *last < *last_started_;
    if (!last_full_pass_ || now - *last_full_pass_ >= timing_.full_pass || wrapped) {
        return full_pass(now, last);
    }

    // The ids that may name processes started since the last check.
    std::vector<std::uint32_t> fresh;
    if (last && last_started_ && *last - *last_started_ <= max_new_ids) {
        for (std::uint32_t id = *last_started_; id != *last;) {
            ++id;
            // Threads take ids too; only processes can be the game.
            if (processes_->is_process(id)) {
                fresh.push_back(id);
            }
        }
    } else {
        const auto listed = processes_->ids();
        if (!listed) {
            return false;
        }
        for (const auto pid : *listed) {
            if (!not_game_.contains(pid) && !game_.contains(pid)) {
                fresh.push_back(pid);
            }
        }
    }
    last_started_ = last;

    // Young processes, Wine's loaders still to be named, and the game's until they end or change.
    std::vector<std::uint32_t> young(game_.begin(), game_.end());
    for (const auto& [pid, seen] : not_game_) {
        if (now - seen.first_seen < timing_.settle || seen.awaits_name) {
            young.push_back(pid);
        }
    }
    bool found = false;
    for (const auto pid : fresh) {
        found = judge(pid, now) || found;
    }
    for (const auto pid : young) {
        found = judge(pid, now) || found;
    }
    return found;
}

} // namespace vextral::desktop
