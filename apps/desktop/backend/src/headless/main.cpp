/*
 * Reads the leading options into a HeadlessLaunch, then keeps the program path plus every later
 * argument as this start's arguments. It hands them to the headless driver, which works over
 * standard input and output.
 */
#include "headless/headless_driver.hpp"
#include "platform/memory.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// vextral_headless [--single-instance] [--session-watch-ms N] [--game-wait-ms N] [argument...]:
// the arguments after the options are this start's arguments, behind the program path.
int main(int argc, char** argv) {
    vextral::desktop::platform::limit_allocator_pools();
    vextral::desktop::HeadlessLaunch launch;
    int first = 1;
    // A missing value counts as 0, and strtoull also gives 0 for text without leading digits, so
    // "--game-wait-ms x" sets zero.
    const auto milliseconds = [&](int at) {
        return std::chrono::milliseconds(at < argc ? std::strtoull(argv[at], nullptr, 10) : 0);
    };
    // Options count only at the front: the first unknown argument stops the scan, and everything
    // from there on, option names included, becomes an argument.
    while (first < argc) {
        if (std::strcmp(argv[first], "--single-instance") == 0) {
            launch.single_instance = true;
            first += 1;
        } else if (std::strcmp(argv[first], "--session-watch-ms") == 0) {
            launch.session_watch = milliseconds(first + 1);
            first += 2;
        } else if (std::strcmp(argv[first], "--game-wait-ms") == 0) {
            launch.game_wait = milliseconds(first + 1);
            first += 2;
        } else {
            break;
        }
    }
    launch.args.emplace_back(argc > 0 ? argv[0] : "vextral_headless");
    for (int i = first; i < argc; ++i) {
        launch.args.emplace_back(argv[i]);
    }
    return vextral::desktop::run_headless_driver(vextral::desktop::Environment::from_process(), stdin, stdout,
                                                 launch);
}
