// Release packages unpacked into a fresh folder: whatever the bytes, nothing may appear beside that
// folder, and no link inside it may lead outside it. An input that is not gzip data is taken as the
// tar stream and compressed here, so the fuzzer reaches the tar reader with most of its mutations.

#include "platform/linux/package_archive.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace {

std::string gzip(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&stream, size), '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& tree) {
    const auto relative = path.lexically_relative(tree);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop::platform;
    static const auto base =
        std::filesystem::temp_directory_path() / ("package-fuzz-" + std::to_string(::getpid()));
    const auto target = base / "tree";
    std::error_code error;
    std::filesystem::remove_all(base, error);
    std::filesystem::create_directories(base, error);
    const bool gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string compressed = gzipped ? std::string() : gzip(data, size);
    const auto archive =
        gzipped ? std::span(data, size)
                : std::span(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size());
    UnpackOptions options;
    options.max_unpacked_bytes = 1 << 20;
    options.max_entries = 256;
    options.flush_to_disk = false;
    (void)unpack_package(archive, target, options);
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        if (entry.path() != target) {
            std::abort();
        }
    }
    // Every link, followed as the system would, must stay inside the tree (a dangling one is
    // judged by where it would lead).
    const auto tree = std::filesystem::canonical(target, error);
    if (!error) {
        for (auto it = std::filesystem::recursive_directory_iterator(target, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_symlink(error)) {
                continue;
            }
            std::error_code resolving;
            const auto leads_to = std::filesystem::weakly_canonical(it->path(), resolving);
            if (!resolving && !inside(leads_to, tree)) {
                std::abort();
            }
        }
    }
    std::filesystem::remove_all(base, error);
    return 0;
}
