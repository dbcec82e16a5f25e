/*
 * Implements the fake machine: a clock that moves only by the test's calls, a launcher that checks
 * a start as the real one would before planning it, and a host whose game probes follow the test's
 * script. The clock records every wait in waits_ and wakes waiters two ways after each change:
 * threads through the condition variable changed_, tasks through the moves_ watch. A plan is
 * remembered in planned_, and start accepts only a plan matching one of them, handing out a
 * StartedFakeProgram that shares a released flag the launcher counts. FakeHost starts with
 * NoLauncher until use_game_launcher replaces it.
 */
#include "fakes/fake_host.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <new>

namespace vextral::desktop::testing {
namespace {

namespace fs = std::filesystem;

// A Windows command line holds at most this many characters; the real launcher refuses more.
constexpr std::size_t windows_command_line_chars = 32'767;

// The length of DayZ_BE.exe's command line as Windows counts it: the program and each argument,
// separated by one space, two quotes for an argument holding white space or a quote.
std::size_t command_line_length(const fs::path& program, const std::vector<std::string>& arguments) {
    // The program always counts as quoted, so it adds 2. Example: a 16-character program gives 18;
    // the argument "-mod=x" adds 1 + 6 to make 25; the argument "a b" holds a space and adds 1 + 3
    // + 2, making 31.
    std::size_t length = program.string().size() + 2;
    for (const auto& argument : arguments) {
        length += 1 + argument.size();
        if (argument.find_first_of(" \t\"") != std::string::npos) {
            length += 2;
        }
    }
    return length;
}

bool is_folder(const fs::path& path) {
    // The error_code overload makes a missing or unreadable path answer false rather than throw;
    // is_file below relies on the same.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Why the real launcher could not start this, or none.
std::optional<std::string> refusal_of(const platform::GameStart& start) {
    // The checks run in this order and the first that fails is the one reported, so a missing
    // library hides every later problem.
    if (!is_folder(start.library)) {
        return "the Steam library " + start.library.string() + " does not exist";
    }
    // The DayZ folder must sit directly in this library's steamapps/common: a folder nested deeper
    // or in another library is refused.
    if (start.dayz_folder.parent_path() != start.library / "steamapps" / "common") {
        return "the DayZ folder " + start.dayz_folder.string() + " is not in the library's steamapps/common";
    }
    if (!is_file(start.dayz_folder / "DayZ_BE.exe") || !is_file(start.dayz_folder / "DayZ_x64.exe")) {
        return "the DayZ executables are missing from " + start.dayz_folder.string();
    }
    for (const auto& argument : start.arguments) {
        if (argument.empty() || argument.find('\0') != std::string::npos) {
            return "an argument is empty or holds a NUL character";
        }
    }
    // This is the same count that plan reports as command_line_length, so a plan that passes this
    // check never states a length over the limit.
    if (command_line_length(start.dayz_folder / "DayZ_BE.exe", start.arguments) >
        windows_command_line_chars) {
        return "the command line is longer than Windows takes";
    }
    return std::nullopt;
}

// The program a start ran: it ends at once with `exit`, or runs until nobody awaits it. Like the
// real one, it keeps no error line once its error output was released.
class StartedFakeProgram final : public platform::DetachedProcess {
public:
    StartedFakeProgram(asio::any_io_executor executor, std::optional<platform::ExitStatus> exit,
                       std::string line, std::shared_ptr<std::atomic<bool>> released)
        : timer_(std::move(executor)), exit_(exit), line_(std::move(line)), released_(std::move(released)) {}

    [[nodiscard]] std::uint32_t pid() const override { return 4242; }

    Task<std::expected<platform::ExitStatus, std::error_code>> wait() override {
        // Set by launcher_exits: the program has already ended with that status.
        if (exit_) {
            co_return *exit_;
        }
        // At the maximum time the timer never fires on its own. The wait completes only if the
        // timer is cancelled, and then answers operation_canceled whatever error it carried.
        timer_.expires_at(asio::steady_timer::time_point::max());
        [[maybe_unused]] auto [error] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }

    [[nodiscard]] std::string last_error_line() const override {
        // Only a program that ended has an error line, and only until release_error_output sets
        // the shared flag.
        return exit_ && !*released_ ? line_ : std::string();
    }

    // The flag is shared with the launcher's released_ list, which unreleased_error_outputs
    // counts.
    void release_error_output() override { *released_ = true; }

private:
    asio::steady_timer timer_;
    std::optional<platform::ExitStatus> exit_;
    std::string line_;
    std::shared_ptr<std::atomic<bool>> released_;
};

// What a test gets when it never said how the game starts: a start fails the test.
class NoLauncher final : public platform::GameLauncher {
public:
    std::expected<platform::GameLaunchPlan, platform::GameStartError>
    plan(const platform::GameStart&) override {
        // ADD_FAILURE is non-fatal, so the code under test still receives the error below and the
        // test goes on to report everything else.
        ADD_FAILURE() << "the join planned the game's start, but the test gave its fake host no launcher "
                         "(FakeHost::use_game_launcher)";
        return std::unexpected(platform::GameStartError{"the fake host has no launcher"});
    }
    std::expected<std::unique_ptr<platform::DetachedProcess>, platform::GameStartError>
    start(const platform::GameLaunchPlan&, asio::any_io_executor) override {
        ADD_FAILURE() << "the game was started, but the test gave its fake host no launcher "
                         "(FakeHost::use_game_launcher)";
        return std::unexpected(platform::GameStartError{"the fake host has no launcher"});
    }
};

} // namespace

FakeClock::Wall::time_point FakeClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

FakeClock::Steady::time_point FakeClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void FakeClock::note_wait(Steady::time_point when) const {
    std::lock_guard lock(mutex_);
    waits_.push_back(when);
    changed_.notify_all();
}

Task<void> FakeClock::sleep_until(Steady::time_point when) const {
    // Subscribed before the time is read: a move in between is still seen as a change.
    auto moves = moves_.subscribe(co_await asio::this_coro::executor);
    note_wait(when);
    // A move may stop short of `when`, so each change is followed by a fresh read. When changed()
    // answers false, the task returns without the time having come.
    while (monotonic_now() < when) {
        if (!co_await moves.changed()) {
            co_return;
        }
    }
}

bool FakeClock::wait_until(Steady::time_point when, const std::stop_token& stop) const {
    std::unique_lock lock(mutex_);
    waits_.push_back(when);
    changed_.notify_all();
    // The predicate is checked under mutex_, so an advance between recording the wait and blocking
    // still ends it. The call answers false if `stop` is requested first.
    return changed_.wait(lock, stop, [&] { return monotonic_ >= when; });
}

void FakeClock::moved() {
    std::uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // The count is taken under the lock, so each move sends a distinct, rising value. It is
        // sent only after the lock is released.
        count = ++move_count_;
        changed_.notify_all();
    }
    moves_.send(count);
}

void FakeClock::advance(Steady::duration by) {
    {
        std::lock_guard lock(mutex_);
        // duration_cast truncates whenever `by` is finer than the wall clock's tick.
        wall_ += std::chrono::duration_cast<Wall::duration>(by);
        monotonic_ += by;
    }
    moved();
}

void FakeClock::set_wall(Wall::time_point to) {
    {
        std::lock_guard lock(mutex_);
        wall_ = to;
    }
    moved();
}

void FakeClock::set_monotonic(Steady::time_point to) {
    {
        std::lock_guard lock(mutex_);
        monotonic_ = to;
    }
    moved();
}

std::vector<FakeClock::Steady::time_point> FakeClock::wait_for_waits(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The 20 s are real time, not fake time. The answer holds every wait so far, which can be more
    // than `count`.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waits_.size() >= count; })) {
        ADD_FAILURE() << "only " << waits_.size() << " of " << count << " waits began on the fake clock";
    }
    return waits_;
}

std::expected<platform::GameLaunchPlan, platform::GameStartError>
FakeGameLauncher::plan(const platform::GameStart& start) {
    std::lock_guard lock(mutex_);
    // A refusal set by refuse_with wins over every check and leaves planned_ untouched.
    if (refusal_) {
        return std::unexpected(platform::GameStartError{*refusal_});
    }
    if (auto refused = refusal_of(start)) {
        return std::unexpected(platform::GameStartError{*refused});
    }
    // Remembered so that start can tell this plan apart from one it never made.
    planned_.push_back(start);
    const auto program = start.dayz_folder / "DayZ_BE.exe";
    return platform::GameLaunchPlan{.route = "the fake route",
                                    .command = {program, start.arguments, {}, {}},
                                    .command_line_length = command_line_length(program, start.arguments)};
}

std::expected<std::unique_ptr<platform::DetachedProcess>, platform::GameStartError>
FakeGameLauncher::start(const platform::GameLaunchPlan& plan, asio::any_io_executor executor) {
    std::lock_guard lock(mutex_);
    // A plan is matched by program and arguments, not by identity, so equal starts match the first
    // one planned. The match stays in planned_, so the same plan can start again.
    const auto made = std::ranges::find_if(planned_, [&](const platform::GameStart& start) {
        return plan.command.program == start.dayz_folder / "DayZ_BE.exe" &&
               plan.command.arguments == start.arguments;
    });
    if (made == planned_.end()) {
        ADD_FAILURE() << "the fake launcher was asked to start a plan it did not make";
        return std::unexpected(platform::GameStartError{"a plan this launcher did not make"});
    }
    starts_.push_back(*made);
    if (game_appears_) {
        // Sets the host's atomic flag, so the next game_running probe sees the game.
        host_.set_game_running(true);
    }
    released_.push_back(std::make_shared<std::atomic<bool>>(false));
    // exit_ and exit_line_ are copied now, so launcher_exits affects only later starts.
    return std::make_unique<StartedFakeProgram>(std::move(executor), exit_, exit_line_, released_.back());
}

std::size_t FakeGameLauncher::unreleased_error_outputs() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(released_, [](const auto& flag) { return !*flag; }));
}

std::vector<platform::GameStart> FakeGameLauncher::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

void FakeGameLauncher::refuse_with(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
}

void FakeGameLauncher::game_does_not_appear() {
    std::lock_guard lock(mutex_);
    game_appears_ = false;
}

void FakeGameLauncher::launcher_exits(platform::ExitStatus status, std::string error_line) {
    std::lock_guard lock(mutex_);
    exit_ = status;
    exit_line_ = std::move(error_line);
}

FakeHost::FakeHost() : launcher_(std::make_unique<NoLauncher>()) {
    // Right after construction, HOME is the only variable in the environment.
    set_variable("HOME", home_.path().string());
}

bool FakeHost::game_running() const {
    {
        std::unique_lock lock(probe_mutex_);
        // While hold_probes is in force, the probe blocks here and is counted only after
        // release_probes.
        probe_released_.wait(lock, [this] { return !probes_held_; });
    }
    // Probes are numbered from 1 and counted even when they go on to throw.
    const int probe = ++probes_;
    if (probes_throw_.load()) {
        throw std::bad_alloc();
    }
    const int from = running_from_probe_.load();
    // Example: after start_game_at_probe(3), probes 1 and 2 answer false and probe 3 onwards
    // answer true. A value of 0 never turns the game on by count.
    return game_running_.load() || (from > 0 && probe >= from);
}

void FakeHost::hold_probes() {
    std::lock_guard lock(probe_mutex_);
    probes_held_ = true;
}

void FakeHost::release_probes() {
    std::lock_guard lock(probe_mutex_);
    probes_held_ = false;
    probe_released_.notify_all();
}

platform::GameLauncher& FakeHost::game_launcher() const {
    return *launcher_;
}

std::optional<std::filesystem::path> FakeHost::locate_helper() const {
    // The file is checked on every call, so deleting it after use_helper makes the answer none
    // again.
    if (!helper_ || !is_file(*helper_)) {
        return std::nullopt;
    }
    return helper_;
}

void FakeHost::set_variable(const std::string& name, const std::string& value) {
    variables_[name] = value;
    // The Environment is rebuilt from the whole map on each call, and a name set twice keeps its
    // last value.
    environment_ = Environment::from_map(variables_);
}

void FakeHost::use_helper(std::filesystem::path program, const HelperLimits& limits) {
    helper_ = std::move(program);
    helper_limits_ = limits;
}

FakeGameLauncher& FakeHost::use_game_launcher() {
    auto launcher = std::make_unique<FakeGameLauncher>(*this);
    auto& fake = *launcher;
    // Replacing launcher_ destroys the previous launcher, so a reference from an earlier
    // use_game_launcher call must not be used afterwards.
    launcher_ = std::move(launcher);
    return fake;
}

} // namespace vextral::desktop::testing
