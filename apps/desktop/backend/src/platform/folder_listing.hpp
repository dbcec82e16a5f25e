#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vextral::desktop::platform {

// One entry of a folder as the listing reports it; links are reported as links, never followed.
struct FolderEntry {
    enum class Kind { directory, file, link, other };
    std::string name;
    Kind kind = Kind::other;
    std::uint64_t size = 0; // files only
};

// The entries of `folder` except "." and "..", with the kind the listing gives each (a link inside
// is reported as a link; `folder` itself may be one). Entries that vanish or cannot be read while
// the folder is listed are skipped. Fails with the system's error when the folder cannot be
// listed (a missing folder or a file included).
[[nodiscard]] std::expected<std::vector<FolderEntry>, std::error_code>
list_folder(const std::filesystem::path& folder);

// The bytes of `path` when it is a regular file (links followed) of at most `max_bytes`. Fails
// with the system's error, with file_too_large beyond `max_bytes`, and with
// invalid_argument for anything else (a folder, a FIFO, a device), which is never read and so can
// never block the caller.
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                            std::size_t max_bytes);

} // namespace vextral::desktop::platform
