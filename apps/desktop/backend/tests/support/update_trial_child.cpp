// The new version's program in the update tests: `update_trial_child <program folder> <data folder>
// <version>`, exec'd by the package's vextral_desktop script. It does what vextral_desktop does on
// trial, with the product's own code and without the window: the start's reconciliation (which
// finds the attempt it runs on trial for), the confirmation once it "runs" (a moment after its
// start, where the window would have shown its page), and the look at the install tree until the
// update is over, the switch taken over when the program finishing the update is gone. It leaves
// marks beside the install tree: "new-started" (its process id, as it starts) and "new-in-use"
// (once `current` names it), and then runs on until it is killed, as a player's program would.

#include "platform/update_installer.hpp"
#include "update/update_trial.hpp"
#include "update/updates.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void mark(const std::filesystem::path& path, const std::string& text) {
    const auto partial = std::filesystem::path(path) += ".partial";
    {
        std::ofstream out(partial);
        out << text;
    }
    std::filesystem::rename(partial, path);
}

} // namespace

int main(int argc, char** argv) {
    using namespace vextral::desktop;
    if (argc != 4) {
        std::fprintf(stderr, "usage: update_trial_child <program folder> <data folder> <version>\n");
        return 2;
    }
    spdlog::set_level(spdlog::level::off);
    const std::filesystem::path program_dir = argv[1];
    const std::filesystem::path data_dir = argv[2];
    const auto root = platform::install_root_of(program_dir);
    if (!root) {
        std::fprintf(stderr, "%s is not in an install tree\n", argv[1]);
        return 2;
    }
    mark(root->parent_path() / "new-started", std::to_string(::getpid()));
    UpdaterSettings settings;
    settings.installer = platform::make_update_installer(*root);
    Updates updates(first_update_status(argv[3], true), std::move(settings));
    const auto installed = platform::installed_as(program_dir) == platform::InstalledAs::on_trial
                               ? InstalledRelease::on_trial
                               : InstalledRelease::in_use;
    reconcile_update_attempt(updates, data_dir, installed);
    if (updates.trial) {
        // Where the window would show its page and answer its first command.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)updates.trial->confirm();
        for (;;) {
            const auto look = updates.trial->look();
            if (look == UpdateTrial::Look::in_use) {
                mark(root->parent_path() / "new-in-use", "in use");
                break;
            }
            if (look == UpdateTrial::Look::left) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    for (;;) {
        ::pause();
    }
}
