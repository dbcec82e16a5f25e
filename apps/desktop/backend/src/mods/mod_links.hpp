#pragma once

// The folder of mod links inside the game folder: one link per mod, named from its Workshop id
// and pointing at the mod's folder in the Workshop content folder. Plain folders and files are
// never removed here, whatever their name.

#include "bridge/command_error.hpp"
#include "platform/folder_link.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vextral::desktop {

// The link folder's name inside the DayZ folder.
inline constexpr std::string_view mod_link_folder_name = "!skelvane";

// The error of a link folder that cannot be used (retryable: the player can mend it).
inline constexpr std::string_view link_folder_unusable_code = "link_folder_unusable";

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

// The link folder of one game folder, held open through one handle from the moment it is opened,
// so that every link it makes or removes lands inside the folder that was checked: a link folder
// swapped for a link meanwhile changes nothing outside the game folder.
class LinkFolder {
public:
    // Opens `<dayz_folder>/!skelvane` without following a link at that name. A missing folder is
    // no error: the first replace_mod_link creates it. Fails with `link_folder_unusable` and what
    // stands there (a link, a file, or a folder that cannot be opened, whose system error is
    // logged) and what to do, in the player's words.
    [[nodiscard]] static std::expected<LinkFolder, CommandError>
    open(const std::filesystem::path& dayz_folder);

    LinkFolder(LinkFolder&&) noexcept;
    LinkFolder& operator=(LinkFolder&&) noexcept;
    ~LinkFolder();

    // The folder's path, for messages.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Whether anything stands at `name`, links not followed.
    [[nodiscard]] bool holds(std::string_view name) const;

    // Removes the link `name`. Fails with not_a_link (touching nothing) unless `name` itself is a
    // link, or with the system's error.
    [[nodiscard]] std::expected<void, LinkError> remove_link(std::string_view name);

    // Makes `name` a link to `target` made absolute (against the working folder); the target need
    // not exist. A link already there is replaced, unless it holds that target already (it then
    // stays untouched); anything else there fails with not_a_link and stays. Creates the link
    // folder on the first link.
    [[nodiscard]] std::expected<void, LinkError> replace_mod_link(std::string_view name,
                                                                  const std::filesystem::path& target);

    // Removes every link whose target cannot be reached; plain entries and working links stay.
    // Answers how many were removed; a missing folder and every failure count as none.
    [[nodiscard]] std::size_t remove_broken_links();

private:
    LinkFolder(std::filesystem::path dayz_folder, std::unique_ptr<platform::LinkFolderHandle> handle);

    std::filesystem::path dayz_folder_;
    std::filesystem::path path_;
    std::unique_ptr<platform::LinkFolderHandle> handle_; // none while the folder does not exist
};

} // namespace vextral::desktop
