#include "catalog/snapshot_file.hpp"

#include "catalog/snapshot_validation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <system_error>

namespace vextral::desktop {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string system_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

} // namespace

std::expected<std::string, std::string> read_snapshot_file(const std::filesystem::path& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.string().c_str(), "rb"));
    if (!file) {
        return std::unexpected(system_error_text(errno));
    }
    std::string content;
    constexpr std::size_t piece = 1U << 20U;
    // One byte past the limit tells "exactly 64 MiB" from "more" without reading the rest.
    while (content.size() <= max_snapshot_bytes) {
        const std::size_t old_size = content.size();
        const std::size_t want = std::min(piece, max_snapshot_bytes + 1 - old_size);
        content.resize(old_size + want);
        errno = 0;
        const std::size_t got = std::fread(content.data() + old_size, 1, want, file.get());
        content.resize(old_size + got);
        if (got < want) {
            if (std::ferror(file.get()) != 0) {
                if (errno == EINTR) {
                    std::clearerr(file.get());
                    continue;
                }
                return std::unexpected(system_error_text(errno));
            }
            break;
        }
    }
    if (content.size() > max_snapshot_bytes) {
        return std::unexpected(std::string(snapshot_too_large_message));
    }
    return content;
}

std::expected<core::Wire, std::string> parse_snapshot(std::string_view bytes) {
    if (bytes.size() > max_snapshot_bytes) {
        return std::unexpected(std::string(snapshot_too_large_message));
    }
    auto wire = core::parse_wire_document(bytes);
    if (!wire) {
        return std::unexpected(fmt::format("Invalid snapshot: {}", core::describe(wire.error())));
    }
    if (auto valid = validate_snapshot(*wire); !valid) {
        return std::unexpected(std::string(describe(valid.error())));
    }
    return std::move(*wire);
}

} // namespace vextral::desktop
