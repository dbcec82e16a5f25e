// The program that finishes an update in the tests: `update_finish_child --finish-update ...`, the
// mode vextral_desktop runs past an update's switch (update/finish_update.hpp), without the window
// program around it. Updates installed in process start it in place of the test program.

#include "update/finish_update.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2 || args[1] != vextral::desktop::finish_update_option) {
        std::fprintf(stderr, "usage: update_finish_child --finish-update ...\n");
        return 2;
    }
    return vextral::desktop::finish_update_main(std::span<const std::string>(args).subspan(2));
}
