#pragma once

#include "base/io_error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vextral::desktop {

// Writes `bytes` as the complete new content of `target`: the folder chain is created, the
// bytes go to ".tmp" + six random letters/digits beside the target, are flushed to disk, and
// the temporary file is renamed over the target, so a reader (or a crash) sees either the old
// or the new content, never a mix. On failure the target is untouched and the temporary file
// removed; the error carries the system's text and the path concerned.
[[nodiscard]] std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                                             std::string_view bytes);

// The whole content of a file, or the error of opening or reading it (not_found() when absent).
[[nodiscard]] std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

} // namespace vextral::desktop
