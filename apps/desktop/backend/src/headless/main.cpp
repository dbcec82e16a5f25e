#include "headless/headless_driver.hpp"
#include "platform/memory.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// vextral_headless [--single-instance] [argument...]: the arguments after the option are this
// start's arguments, behind the program path.
int main(int argc, char** argv) {
    vextral::desktop::platform::limit_allocator_pools();
    vextral::desktop::HeadlessLaunch launch;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--single-instance") == 0) {
        launch.single_instance = true;
        first = 2;
    }
    launch.args.emplace_back(argc > 0 ? argv[0] : "vextral_headless");
    for (int i = first; i < argc; ++i) {
        launch.args.emplace_back(argv[i]);
    }
    return vextral::desktop::run_headless_driver(vextral::desktop::Environment::from_process(), stdin, stdout,
                                                 launch);
}
