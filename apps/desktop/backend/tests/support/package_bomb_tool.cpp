// Writes a release package that is a compression bomb: `package_bomb <file> <bytes>` makes a gzip
// tar of the two programs and a file of <bytes> zero bytes, about a thousandth of that on disk.
// The end-to-end update test signs and serves one; the memory measurement installs one.

#include "support/package_bomb.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: package_bomb <file> <bytes>\n");
        return 2;
    }
    const auto size = std::strtoull(argv[2], nullptr, 10);
    const auto bomb = vextral::desktop::testing::bomb_package(size);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(bomb.data(), static_cast<std::streamsize>(bomb.size()));
    return out ? 0 : 1;
}
