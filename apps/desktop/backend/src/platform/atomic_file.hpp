#pragma once

#include "platform/io_error.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vextral::desktop::platform {

// Writes `bytes` as the complete new content of `target`: the folder chain is created, the
// bytes go to ".tmp" + six random letters/digits beside the target (locked while written, see
// remove_abandoned_temporary_files), are flushed to disk, and the temporary file is renamed over
// the target, so a reader (or a crash) sees either the old or the new content, never a mix. On failure the
// target is untouched and the temporary file removed; the error carries the system's text and the path
// concerned.
[[nodiscard]] std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                                             std::string_view bytes);

// Removes from `folder` the temporary files that write_file_atomic left when its process was
// killed midway: regular files named exactly as it names them, last changed before `older_than`
// (a process's own start), and held by no writer: each write locks its temporary file until it is
// renamed, so a slow save of another process running beside this one keeps its file. Links and
// anything else stay. Answers how many went; a folder that cannot be read removes nothing.
int remove_abandoned_temporary_files(const std::filesystem::path& folder,
                                     std::chrono::system_clock::time_point older_than);

// Copies the regular file `source` (links followed) to `target` as write_file_atomic writes it,
// a piece at a time rather than through memory whole.
[[nodiscard]] std::expected<void, IoError> copy_file_atomic(const std::filesystem::path& source,
                                                            const std::filesystem::path& target);

// No record or settings file this program reads comes near this; a larger file is refused unread.
inline constexpr std::size_t max_record_file_bytes = std::size_t{64} * 1024 * 1024;

// The whole content of a regular file (links followed) of at most `max_bytes` bytes, or the error
// of opening or reading it (not_found() when absent). Anything else under the name (a FIFO, a
// device such as /dev/zero, a folder) is refused without blocking, and a larger file without
// being read, with the error code file_too_large.
[[nodiscard]] std::expected<std::string, IoError>
read_whole_file(const std::filesystem::path& path, std::size_t max_bytes = max_record_file_bytes);

} // namespace vextral::desktop::platform
