#include "app/machine_host.hpp"

#include "mods/helper_path.hpp"
#include "operations/game_watch.hpp"
#include "platform/process_list.hpp"

namespace vextral::desktop {
namespace {

class MachineHost final : public Host {
public:
    MachineHost(Environment environment, const JoinTimings& join_timings)
        : environment_(std::move(environment)), clock_(make_system_clock()),
          watch_(platform::open_process_list()), launcher_(platform::open_game_launcher(environment_)),
          join_timings_(join_timings) {}

    const Environment& environment() const override { return environment_; }
    const Clock& clock() const override { return *clock_; }
    bool game_running() const override { return watch_.game_running(); }
    platform::GameLauncher& game_launcher() const override { return *launcher_; }
    std::optional<std::filesystem::path> locate_helper() const override { return helper_path(); }
    const HelperLimits& helper_limits() const override { return shipped_helper_limits; }
    const JoinTimings& join_timings() const override { return join_timings_; }

private:
    Environment environment_;
    std::shared_ptr<const Clock> clock_;
    // One watch for the whole program: asked before every link of a batch of thousands, a full
    // read of every process each time would cost seconds. Thread-safe.
    mutable GameWatch watch_;
    std::unique_ptr<platform::GameLauncher> launcher_;
    JoinTimings join_timings_;
};

} // namespace

std::shared_ptr<Host> open_machine_host(Environment environment, const JoinTimings& join_timings) {
    return std::make_shared<MachineHost>(std::move(environment), join_timings);
}

} // namespace vextral::desktop
