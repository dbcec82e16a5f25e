#include "app/machine_host.hpp"

#include "mods/helper_path.hpp"
#include "operations/game_process.hpp"

namespace vextral::desktop {
namespace {

class MachineHost final : public Host {
public:
    explicit MachineHost(Environment environment)
        : environment_(std::move(environment)), clock_(make_system_clock()),
          launcher_(platform::open_game_launcher(environment_)) {}

    const Environment& environment() const override { return environment_; }
    const Clock& clock() const override { return *clock_; }
    bool game_running() const override { return is_game_running(); }
    platform::GameLauncher& game_launcher() const override { return *launcher_; }
    std::optional<std::filesystem::path> locate_helper() const override { return helper_path(); }

private:
    Environment environment_;
    std::shared_ptr<const Clock> clock_;
    std::unique_ptr<platform::GameLauncher> launcher_;
};

} // namespace

std::shared_ptr<Host> open_machine_host(Environment environment) {
    return std::make_shared<MachineHost>(std::move(environment));
}

} // namespace vextral::desktop
