// Installs one package into an install tree and exits: `update_install_child <root> <package>
// <version>`. The kill test starts it and kills it at random moments. It prints "ready" once the
// package is in memory, so a kill lands inside the installation rather than in the start-up. It
// prepares the version (the programs' self-checks included), puts it in place, starts /bin/true as
// the program that finishes the update, and then does that program's part itself: starts the new
// version, takes its start as confirmed and switches `current` to it.

#include "platform/update_installer.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: update_install_child <root> <package> <version>\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::puts("ready");
    std::fflush(stdout);
    auto installer = vextral::desktop::platform::make_update_installer(argv[1]);
    auto prepared = installer->prepare(
        vextral::desktop::platform::PackageInstall{
            std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size()), argv[3]},
        {});
    if (!prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().reason.c_str());
        return 1;
    }
    const auto previous = (*prepared)->replaced_version();
    if (auto placed = (*prepared)->place_and_start({"/bin/true", {}}); !placed) {
        std::fprintf(stderr, "%s\n", placed.error().reason.c_str());
        return 1;
    }
    const vextral::desktop::platform::Restart restart{previous, argv[3], 0, std::chrono::seconds(60)};
    if (auto started = installer->start_new_version(restart, [] { return true; }); !started) {
        std::fprintf(stderr, "%s\n", started.error().detail.c_str());
        return 1;
    }
    std::puts("installed");
    return 0;
}
