#pragma once

// The folder of mod links inside the game folder: one link per mod, named from its Workshop id
// and pointing at the mod's folder in the Workshop content folder. Plain folders and files are
// never removed here, whatever their name.

#include "base/io_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vextral::desktop {

// The link folder's name inside the DayZ folder.
inline constexpr std::string_view mod_link_folder_name = "!skelvane";

// "@" and eight characters of a-z2-7 from the FNV-1a hash of the id's eight bytes, least
// significant byte first; the game sees the mod under this name.
[[nodiscard]] std::string mod_link_name(std::uint64_t workshop_id);

// The error of remove_link and replace_mod_link: a system error, or a path that is not a link
// (missing, unreadable, or a plain folder or file) and so was left alone.
struct LinkError {
    enum class Kind { io, not_a_link };
    Kind kind = Kind::io;
    std::error_code error; // io
    std::filesystem::path path;

    bool operator==(const LinkError&) const = default;
};

// The system error's text, or "refusing to remove {path}: not a link".
[[nodiscard]] std::string display_link_removal_error(const LinkError& error);

// Succeeds when the link folder is missing or unreadable, or a real folder; fails with "The
// Skelvane mod folder must not be a link" or "The Skelvane mod folder is not a directory".
[[nodiscard]] std::expected<void, IoError> check_link_folder(const std::filesystem::path& folder);

// Removes the link at `path`. Fails with not_a_link (touching nothing) unless the path itself is a
// link, or with the system's error.
[[nodiscard]] std::expected<void, LinkError> remove_link(const std::filesystem::path& path);

// Makes `link` a link to `target` made absolute (against the working folder); the target need not
// exist. A link already there is replaced; anything else there fails with not_a_link and stays.
// Creates the missing parent folders (the link folder on the first link).
[[nodiscard]] std::expected<void, LinkError> replace_mod_link(const std::filesystem::path& link,
                                                              const std::filesystem::path& target);

// Removes every link in `folder` whose target cannot be reached; plain entries and working links
// stay. Answers how many were removed; a missing folder and every failure count as none.
[[nodiscard]] std::size_t remove_broken_links(const std::filesystem::path& folder);

} // namespace vextral::desktop
