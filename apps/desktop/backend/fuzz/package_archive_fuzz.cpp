// Release packages (gzip-compressed tar archives) unpacked into a fresh folder: whatever the bytes,
// nothing may appear beside that folder.

#include "platform/linux/package_archive.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    static const auto base =
        std::filesystem::temp_directory_path() / ("package-fuzz-" + std::to_string(::getpid()));
    const auto target = base / "tree";
    std::error_code error;
    std::filesystem::remove_all(base, error);
    std::filesystem::create_directories(base, error);
    ArchiveLimits limits;
    limits.max_unpacked_bytes = 1 << 20;
    limits.max_entries = 256;
    (void)unpack_package(std::span(data, size), target, limits);
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        if (entry.path() != target) {
            std::abort();
        }
    }
    std::filesystem::remove_all(base, error);
    return 0;
}
