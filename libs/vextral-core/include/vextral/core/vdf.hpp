#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {

// Splits Valve KeyValues text into its quoted tokens and bare braces. Inside quotes a backslash
// makes the next character literal (so "\n" yields "n"); text ending inside quotes keeps the
// token read so far. Everything else outside quotes (white space, bare words, comments) is
// skipped, and a quoted brace is indistinguishable from a bare one. The walk is flat, so no
// nesting depth can exhaust the stack.
[[nodiscard]] std::vector<std::string> tokenize_vdf(std::string_view text);

// The library folders named in the text of Steam's libraryfolders.vdf, in file order. Only lines
// of the exact shape `"path" "value"` count (case-sensitive key, nothing after the value); Steam
// doubles each backslash in the value, which is undone, and no other escape is read. Duplicates
// are kept and relative values stay relative.
[[nodiscard]] std::vector<std::filesystem::path> read_library_folders(std::string_view text);

} // namespace vextral::core
