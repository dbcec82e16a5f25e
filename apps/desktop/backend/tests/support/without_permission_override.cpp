// Runs a program without root's override of file modes, for integration tests whose programs must
// meet a folder a player may not read as the player would, also when the tests run as root:
//
//   without_permission_override PROGRAM [ARGUMENTS]...
//
// Takes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of every set of its own and out of its
// bounding set, then executes the program with this process's pid, environment and descriptors,
// so neither it nor anything it starts regains them. Exits with 125 and a reason on standard error
// when that cannot be done here.
#include "support/permission_override.hpp"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_permission_override PROGRAM [ARGUMENTS]...\n");
        return 125;
    }
    const auto dropped = vextral::desktop::testing::drop_permission_override_for_good();
    if (!dropped) {
        std::fprintf(stderr, "without_permission_override: %s\n", dropped.error().c_str());
        return 125;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "without_permission_override: starting %s: %s\n", argv[1], std::strerror(errno));
    return 125;
}
