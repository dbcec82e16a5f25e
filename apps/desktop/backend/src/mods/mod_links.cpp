/*
 * Names and maintains the per-mod links inside the DayZ folder's link folder. LinkFolder keeps one
 * handle to that folder from open() on, and each lookup, removal and creation goes through the
 * handle rather than through paths. A missing folder leaves the handle empty until
 * replace_mod_link first needs it. Only entries the handle reports as links are ever removed, and
 * a lookup that fails counts as a plain entry, so such entries are left alone.
 */
#include "mods/mod_links.hpp"

#include "platform/folder_link.hpp"

#include <array>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

// The 64-bit FNV-1a offset basis and prime, as the header's naming rule requires.
constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325;
constexpr std::uint64_t fnv_prime = 0x100000001b3;
// 32 characters, so each 5-bit group of the hash picks exactly one.
constexpr std::string_view link_alphabet = "abcdefghijklmnopqrstuvwxyz234567";

LinkError io_error(std::error_code error, const std::filesystem::path& path) {
    return LinkError{LinkError::Kind::io, error, path};
}

LinkError not_a_link(const std::filesystem::path& path) {
    return LinkError{LinkError::Kind::not_a_link, {}, path};
}

CommandError unusable(std::string_view what_and_todo) {
    return command_error(link_folder_unusable_code,
                         fmt::format("Mods could not be linked into DayZ: {}", what_and_todo));
}

} // namespace

// Hashes the id one byte at a time, least significant first (xor, then multiply), so the same id
// always yields the same name.
std::string mod_link_name(std::uint64_t workshop_id) {
    std::uint64_t hash = fnv_offset_basis;
    for (int byte = 0; byte < 8; ++byte) {
        hash ^= (workshop_id >> (8 * byte)) & 0xff;
        hash *= fnv_prime;
    }
    std::string name = "@";
    // Eight 5-bit groups use bits 0 to 39 of the hash; k=0 takes bits 0-4 and k=7 takes bits
    // 35-39. The top 24 bits do not reach the name.
    for (int k = 0; k < 8; ++k) {
        name += link_alphabet[(hash >> (5 * k)) & 31];
    }
    return name;
}

std::string display_link_removal_error(const LinkError& error) {
    switch (error.kind) {
    case LinkError::Kind::io:
        return error.error.message();
    case LinkError::Kind::not_a_link:
        return fmt::format("refusing to remove {}: not a link", error.path.string());
    }
    // Reached only for a Kind value outside the enum.
    return {};
}

LinkFolder::LinkFolder(std::filesystem::path dayz_folder, std::unique_ptr<platform::LinkFolderHandle> handle)
    : dayz_folder_(std::move(dayz_folder)), path_(dayz_folder_ / mod_link_folder_name),
      handle_(std::move(handle)) {}

LinkFolder::LinkFolder(LinkFolder&&) noexcept = default;
LinkFolder& LinkFolder::operator=(LinkFolder&&) noexcept = default;
LinkFolder::~LinkFolder() = default;

std::expected<LinkFolder, CommandError> LinkFolder::open(const std::filesystem::path& dayz_folder) {
    using Kind = platform::LinkFolderOpenError::Kind;
    // The final false asks the platform not to create the folder; replace_mod_link passes true
    // instead.
    auto handle = platform::open_link_folder(dayz_folder, mod_link_folder_name, false);
    if (handle) {
        return LinkFolder(dayz_folder, std::move(*handle));
    }
    switch (handle.error().kind) {
    case Kind::missing:
        // No handle means no folder yet; holds, remove_link and remove_broken_links all treat that
        // as empty.
        return LinkFolder(dayz_folder, nullptr);
    case Kind::is_link:
        // A link here would let every link we make land in some other folder.
        return std::unexpected(unusable("!skelvane in the DayZ folder is a link, not a folder. Delete that "
                                        "link, then try again; Skelvane makes the folder itself."));
    case Kind::not_a_folder:
        return std::unexpected(
            unusable("!skelvane in the DayZ folder is a file, not a folder. Move or delete "
                     "that file, then try again; Skelvane makes the folder itself."));
    // Any other failure falls through to the log line and the generic message below.
    case Kind::other:
        break;
    }
    spdlog::warn("the mod link folder in {} could not be opened: {}", dayz_folder.string(),
                 handle.error().error.message());
    return std::unexpected(unusable("the folder !skelvane in the DayZ folder could not be opened. Check "
                                    "that you may change the DayZ folder, then try again."));
}

bool LinkFolder::holds(std::string_view name) const {
    if (!handle_) {
        return false;
    }
    const auto entry = handle_->entry(name);
    // An entry that cannot be read counts as occupied, so replace_mod_link sends it to
    // remove_link, which refuses it.
    return !entry || *entry != platform::LinkFolderHandle::Entry::missing;
}

std::expected<void, LinkError> LinkFolder::remove_link(std::string_view name) {
    const auto link_path = path_ / name;
    // Without a folder nothing can be a link, so this reports not_a_link instead of an io error.
    if (!handle_) {
        return std::unexpected(not_a_link(link_path));
    }
    const auto entry = handle_->entry(name);
    if (!entry || *entry != platform::LinkFolderHandle::Entry::link) {
        return std::unexpected(not_a_link(link_path));
    }
    if (auto removed = handle_->remove_link(name); !removed) {
        return std::unexpected(io_error(removed.error(), link_path));
    }
    return {};
}

std::expected<void, LinkError> LinkFolder::replace_mod_link(std::string_view name,
                                                            const std::filesystem::path& target) {
    const auto link_path = path_ / name;
    if (!handle_) {
        // The folder is created lazily here. If creation fails, the error carries the folder's
        // path, not the link's.
        auto created = platform::open_link_folder(dayz_folder_, mod_link_folder_name, true);
        if (!created) {
            return std::unexpected(io_error(created.error().error, path_));
        }
        handle_ = std::move(*created);
    }
    std::error_code error;
    const auto absolute = std::filesystem::absolute(target, error);
    if (error) {
        return std::unexpected(io_error(error, target));
    }
    // The normalized absolute path is both what is compared with an existing link's target and
    // what a new link gets.
    const auto wanted = absolute.lexically_normal();
    if (holds(name)) {
        // A link that already holds the target stays as it is: replacing it would write the folder
        // twice (and free and take a block for a long target) to end the same, which costs seconds
        // when a repair relinks thousands of mods.
        if (const auto current = handle_->link_target(name); current && *current == wanted) {
            return {};
        }
        // Fails with not_a_link for a plain file or folder, which then stays and blocks the new
        // link.
        if (auto removed = remove_link(name); !removed) {
            return removed;
        }
    }
    if (auto made = handle_->create_link(name, wanted); !made) {
        return std::unexpected(io_error(made.error(), link_path));
    }
    return {};
}

std::size_t LinkFolder::remove_broken_links() {
    if (!handle_) {
        return 0;
    }
    const auto names = handle_->names();
    if (!names) {
        return 0;
    }
    std::size_t removed = 0;
    for (const auto& name : *names) {
        const auto entry = handle_->entry(name);
        // Skips unreadable entries, non-links and links whose target is reachable.
        if (!entry || *entry != platform::LinkFolderHandle::Entry::link || handle_->reachable(name)) {
            continue;
        }
        // A failed removal is neither counted nor reported.
        if (handle_->remove_link(name)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace vextral::desktop
