#pragma once

// The fake machine of in-process tests, stated in one place: a scratch HOME, a clock that moves
// only when the test moves it, a game that runs only when the test (or a started game) says so, a
// launcher that refuses what the real one cannot start, and the helper wherever the test put it.
// Nothing here reaches the real machine: a test that gives no launcher gets one that fails the
// test when anything starts the game.

#include "base/host.hpp"
#include "runtime/watch.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop::testing {

// Wall time starts at Unix 1,700,000,000 (2023-11-14 22:13:20 UTC), monotonic time at one hour
// past the steady clock's zero. Waits end only when the test moves the clock past them.
class FakeClock final : public Clock {
public:
    using Wall = std::chrono::system_clock;
    using Steady = std::chrono::steady_clock;

    static constexpr Wall::time_point start_wall{std::chrono::seconds(1'700'000'000)};
    static constexpr Steady::time_point start_monotonic{std::chrono::hours(1)};

    [[nodiscard]] Wall::time_point wall_now() const override;
    [[nodiscard]] Steady::time_point monotonic_now() const override;
    [[nodiscard]] Task<void> sleep_until(Steady::time_point when) const override;
    [[nodiscard]] bool wait_until(Steady::time_point when, const std::stop_token& stop) const override;

    // Moves both clocks on by `by`; every wait whose time has come ends.
    void advance(Steady::duration by);
    // Sets the wall clock alone, as a user changing the system time does.
    void set_wall(Wall::time_point to);
    // Sets the monotonic reading alone, backwards too (a reading a real monotonic clock never
    // gives, which the code must survive).
    void set_monotonic(Steady::time_point to);

    // Blocks until `count` waits have begun on this clock (tasks and threads alike) and answers the
    // times they wait for, in the order they began. Fails the test and answers what began when
    // they have not begun within 20 s of real time.
    std::vector<Steady::time_point> wait_for_waits(std::size_t count) const;

private:
    void note_wait(Steady::time_point when) const;
    void moved();

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Wall::time_point wall_ = start_wall;
    Steady::time_point monotonic_ = start_monotonic;
    mutable std::vector<Steady::time_point> waits_;
    // Wakes the waiting tasks; its value only counts the moves.
    WatchSender<std::uint64_t> moves_{0};
    std::uint64_t move_count_ = 0;
};

class FakeHost;

// What the fake launcher was asked to plan and start, and the game it "started".
class FakeGameLauncher final : public platform::GameLauncher {
public:
    explicit FakeGameLauncher(FakeHost& host) : host_(host) {}

    // Refuses, as the real launcher cannot start DayZ, a folder that is not a DayZ install inside
    // `library`'s steamapps/common (both executables present), a library that is not a folder, an
    // empty argument or one holding a NUL, and a command line past the 32,767 characters of a
    // Windows command line. Otherwise plans to start DayZ_BE.exe with the arguments, "the fake
    // route".
    [[nodiscard]] std::expected<platform::GameLaunchPlan, platform::GameStartError>
    plan(const platform::GameStart& start) override;
    // Starts only a plan this launcher made; records the start and, unless told otherwise, the
    // game runs. The started program runs until it is no longer awaited, or ends at once as
    // launcher_exits said.
    [[nodiscard]] std::expected<std::unique_ptr<platform::DetachedProcess>, platform::GameStartError>
    start(const platform::GameLaunchPlan& plan, asio::any_io_executor executor) override;

    // The starts it accepted, in order.
    [[nodiscard]] std::vector<platform::GameStart> starts() const;
    // Every later plan fails with this text, as when Steam and Proton are both missing.
    void refuse_with(std::string text);
    // Later starts succeed but no game process appears (Steam dropped the request).
    void game_does_not_appear();
    // The program later starts run ends at once with `status` after writing `error_line` to its
    // standard error (a Proton that refuses its call).
    void launcher_exits(platform::ExitStatus status, std::string error_line);
    // How many started programs still have their error output kept.
    [[nodiscard]] std::size_t unreleased_error_outputs() const;

private:
    FakeHost& host_;
    mutable std::mutex mutex_;
    std::vector<platform::GameStart> planned_;
    std::vector<platform::GameStart> starts_;
    std::optional<std::string> refusal_;
    bool game_appears_ = true;
    std::optional<platform::ExitStatus> exit_;
    std::string exit_line_;
    std::vector<std::shared_ptr<std::atomic<bool>>> released_;
};

class FakeHost final : public Host {
public:
    // HOME is a scratch folder removed with the host; nothing else is in the environment.
    FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    [[nodiscard]] const Environment& environment() const override { return environment_; }
    [[nodiscard]] const Clock& clock() const override { return clock_; }
    // Counts every probe.
    [[nodiscard]] bool game_running() const override;
    [[nodiscard]] platform::GameLauncher& game_launcher() const override;
    // The program use_helper named, while it is a regular file (links followed), as the program's
    // own lookup requires; none before use_helper.
    [[nodiscard]] std::optional<std::filesystem::path> locate_helper() const override;
    // The limits use_helper gave; the shipped ones before.
    [[nodiscard]] const HelperLimits& helper_limits() const override { return helper_limits_; }
    // The shipped ones: the fake clock moves through them as fast as the test moves it.
    [[nodiscard]] const JoinTimings& join_timings() const override { return shipped_join_timings; }

    // The machine, stated before the code under test runs (not while it runs):
    [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }
    // Sets one variable (HOME included) of the environment.
    void set_variable(const std::string& name, const std::string& value);
    [[nodiscard]] FakeClock& fake_clock() { return clock_; }
    // Any thread may change this while the code runs.
    void set_game_running(bool running) { game_running_.store(running); }
    // The game runs from the `probe`-th probe on (counting from 1), as when the player starts it
    // while the code works.
    void start_game_at_probe(int probe) { running_from_probe_.store(probe); }
    [[nodiscard]] int game_probes() const { return probes_.load(); }
    // While held, a probe blocks until released, as a slow read of the process list does: the code
    // under test stays inside its probe while the test looks at the state around it.
    void hold_probes();
    void release_probes();
    // While set, a probe throws std::bad_alloc, as the real one may when the process list it reads
    // no longer fits in memory: the code under test must still answer what it was asked.
    void make_probes_throw(bool throws) { probes_throw_.store(throws); }
    // The helper at `program`, its runs under `limits`.
    void use_helper(std::filesystem::path program, const HelperLimits& limits);
    // Installs the strict fake launcher and answers it.
    FakeGameLauncher& use_game_launcher();

private:
    TempDir home_;
    std::map<std::string, std::string> variables_;
    Environment environment_;
    FakeClock clock_;
    std::atomic<bool> game_running_{false};
    std::atomic<int> running_from_probe_{0};
    mutable std::atomic<int> probes_{0};
    std::atomic<bool> probes_throw_{false};
    mutable std::mutex probe_mutex_;
    mutable std::condition_variable probe_released_;
    bool probes_held_ = false;
    std::optional<std::filesystem::path> helper_;
    HelperLimits helper_limits_ = shipped_helper_limits;
    std::unique_ptr<platform::GameLauncher> launcher_;
};

} // namespace vextral::desktop::testing
