#pragma once

// The Linux release package: a gzip-compressed tar archive of one version folder. It is unpacked
// into a new folder as a stream, so memory stays small whatever the compression ratio, and every
// entry is made relative to that folder one plain name at a time without following a symbolic
// link, so nothing is ever created outside it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace vextral::desktop::platform {

struct UnpackOptions {
    // Bytes of the unpacked tar stream (headers, bodies and padding): a compression bomb ends here.
    std::uint64_t max_unpacked_bytes = 1'073'741'824;
    std::size_t max_entries = 100'000;
    // One long name, long link target or set of pax records, held in memory while it is read.
    std::size_t max_metadata_bytes = 65'536;
    // Every file and folder flushed to disk before the call returns, as a version about to be
    // switched to must be; the fuzzer, which only reads the result, leaves it to the system.
    bool flush_to_disk = true;
};

enum class ArchiveProblem {
    damaged,      // not a gzip-compressed tar archive, or cut short
    unsafe,       // an entry that could reach outside the folder, or a kind no package holds
    too_large,    // past one of the limits
    cannot_write, // the file system refused to create or write an entry
    stopped,      // the caller asked to stop
};

struct ArchiveError {
    ArchiveProblem problem;
    std::string detail; // a short English reason, naming the entry where there is one
};

// Unpacks `archive` into the folder `target`, which this call creates (its parent must exist and
// `target` must not). Accepted: plain folders ("./" and "./name" forms included), regular files,
// and symbolic links whose target stays inside the tree and takes no ".." after passing through
// another link of the archive. Refused: absolute names, ".." parts, entries under a link, hard
// links, devices, fifos, names given twice, damaged or truncated archives, and archives past the
// limits of `options`. Links are made after every file. `stop_requested` is asked between pieces;
// once it answers true the unpacking ends with `stopped`. On failure `target` may hold part of the
// tree, which the caller removes; nothing outside it was touched.
[[nodiscard]] std::expected<void, ArchiveError>
unpack_package(std::span<const unsigned char> archive, const std::filesystem::path& target,
               const UnpackOptions& options = {}, const std::function<bool()>& stop_requested = {});

} // namespace vextral::desktop::platform
