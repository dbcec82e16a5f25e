// Installs one package into an install tree and exits: `update_install_child <root> <package>
// <version>`. The kill test starts it and kills it at random moments. It prints "ready" once the
// package is in memory, so a kill lands inside the installation rather than in the start-up. Past
// the switch it starts /bin/true as the program that finishes the update: what comes after the
// switch has tests of its own.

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
    auto installed = (*prepared)->switch_and_start({"/bin/true", {}});
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().reason.c_str());
        return 1;
    }
    std::puts("installed");
    return 0;
}
