#pragma once

// Unpacking of the Linux release package: a gzip-compressed tar archive of the install tree.
// Only plain folders, regular files and symbolic links that stay inside the tree are accepted;
// anything else refuses the whole package.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vextral::desktop {

struct ArchiveLimits {
    std::uint64_t max_unpacked_bytes = 2'147'483'648; // a compression bomb stops here
    std::size_t max_entries = 100'000;
};

// Unpacks `archive` into the empty or new folder `target`. Refused: absolute names, ".." parts,
// links whose target is absolute or leads out of the tree, hard links, devices, fifos, names
// given twice, a damaged or truncated archive, and archives past the limits. Symbolic links are
// made after every file, so no file is ever written through one. On failure `target` may hold a
// part of the tree; the caller removes it. Fails with a short English reason.
[[nodiscard]] std::expected<void, std::string> unpack_package(std::span<const unsigned char> archive,
                                                              const std::filesystem::path& target,
                                                              const ArchiveLimits& limits = {});

} // namespace vextral::desktop
