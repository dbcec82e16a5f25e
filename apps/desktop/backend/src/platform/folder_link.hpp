#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vextral::desktop::platform {

// The directory-link facility that makes a mod folder visible inside the game folder: a directory
// junction on Windows, a symbolic link here. Every operation works through one handle of the link
// folder, opened once without following a link at its own name; entry names are plain names
// inside it. So a link folder that someone replaces with a link after it was opened can never
// make these calls create or remove anything outside the folder that was opened.
class LinkFolderHandle {
public:
    enum class Entry { missing, link, folder, other };

    virtual ~LinkFolderHandle() = default;

    // What stands at `name` itself, links not followed. Fails with the system's error for anything
    // but a missing entry.
    [[nodiscard]] virtual std::expected<Entry, std::error_code> entry(std::string_view name) const = 0;

    // Whether something can be reached through `name` once links are followed.
    [[nodiscard]] virtual bool reachable(std::string_view name) const = 0;

    // The target the link `name` holds, as written. Fails with the system's error, also when
    // `name` is not a link.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::error_code>
    link_target(std::string_view name) const = 0;

    // Creates a new link `name` pointing at `absolute_target`, which need not exist. Fails with the
    // system's error, also when anything already stands at `name`.
    [[nodiscard]] virtual std::expected<void, std::error_code>
    create_link(std::string_view name, const std::filesystem::path& absolute_target) = 0;

    // Removes the link `name`, never its target or the target's content. Fails with the system's
    // error; a folder is refused by the system, the caller checks for a link before.
    [[nodiscard]] virtual std::expected<void, std::error_code> remove_link(std::string_view name) = 0;

    // The names of the folder's entries, without "." and "..".
    [[nodiscard]] virtual std::expected<std::vector<std::string>, std::error_code> names() const = 0;
};

// Why the link folder could not be opened.
struct LinkFolderOpenError {
    enum class Kind {
        missing,      // the folder (or the game folder above it) does not exist
        is_link,      // a link stands at the folder's name
        not_a_folder, // something else stands there
        other,        // the system refused; see `error`
    };
    Kind kind = Kind::other;
    std::error_code error;
};

// Opens the folder `name` inside `parent` (which is followed if it is a link: the user chose it),
// never following a link at `name` itself. With `create`, a missing folder is created first.
[[nodiscard]] std::expected<std::unique_ptr<LinkFolderHandle>, LinkFolderOpenError>
open_link_folder(const std::filesystem::path& parent, std::string_view name, bool create);

} // namespace vextral::desktop::platform
