#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {

// One token of Valve KeyValues text: a quoted or bare text, or a bare brace. A quoted "{" is text,
// as it is to Steam: only a bare brace opens or closes a block.
struct VdfToken {
    enum class Kind : std::uint8_t {
        text,
        open,  // a bare {
        close, // a bare }
    };
    Kind kind = Kind::text;
    std::string text; // a brace's own character for open and close

    [[nodiscard]] bool opens() const { return kind == Kind::open; }
    [[nodiscard]] bool closes() const { return kind == Kind::close; }
    bool operator==(const VdfToken&) const = default;
};

// Splits Valve KeyValues text into tokens as Steam's KeyValues reader does. Where a token may
// start, `//` begins a comment that runs to the end of its line, and white space is skipped. A
// quoted token runs to its closing quote; inside it a backslash makes the next character literal
// (so "\n" yields "n"), and text ending inside quotes keeps the token read so far. A bare token runs
// to white space, a quote or a brace (a `//` inside it is part of it). A bare token that holds a
// `[` and then a `]` is a platform conditional such as [$WIN32], which Steam's own files never
// write: it is dropped and the entry it follows kept. The walk is flat, so no nesting depth can
// exhaust the stack.
[[nodiscard]] std::vector<VdfToken> tokenize_vdf(std::string_view text);

// The library folders named in the text of Steam's libraryfolders.vdf, in file order. Only lines
// of the shape `"path" "value"` count (case-sensitive key), optionally followed by a `//` comment;
// Steam doubles each backslash in the value, which is undone, and no other escape is read (a `\"`
// stays in the value). Duplicates are kept and relative values stay relative.
[[nodiscard]] std::vector<std::filesystem::path> read_library_folders(std::string_view text);

} // namespace vextral::core
