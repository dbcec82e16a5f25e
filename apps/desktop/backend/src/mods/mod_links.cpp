#include "mods/mod_links.hpp"

#include "platform/folder_link.hpp"

#include <array>
#include <fmt/format.h>

namespace vextral::desktop {
namespace {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325;
constexpr std::uint64_t fnv_prime = 0x100000001b3;
constexpr std::string_view link_alphabet = "abcdefghijklmnopqrstuvwxyz234567";

LinkError io_error(std::error_code error, const std::filesystem::path& path) {
    return LinkError{LinkError::Kind::io, error, path};
}

LinkError not_a_link(const std::filesystem::path& path) {
    return LinkError{LinkError::Kind::not_a_link, {}, path};
}

} // namespace

std::string mod_link_name(std::uint64_t workshop_id) {
    std::uint64_t hash = fnv_offset_basis;
    for (int byte = 0; byte < 8; ++byte) {
        hash ^= (workshop_id >> (8 * byte)) & 0xff;
        hash *= fnv_prime;
    }
    std::string name = "@";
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
    return {};
}

std::expected<void, IoError> check_link_folder(const std::filesystem::path& folder) {
    // A link here would let every link we make land in some other folder.
    if (auto link = platform::is_folder_link(folder); link && *link) {
        return std::unexpected(IoError{{}, "The Skelvane mod folder must not be a link"});
    }
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (error || !std::filesystem::exists(status)) {
        return {};
    }
    if (!std::filesystem::is_directory(status)) {
        return std::unexpected(IoError{{}, "The Skelvane mod folder is not a directory"});
    }
    return {};
}

std::expected<void, LinkError> remove_link(const std::filesystem::path& path) {
    const auto link = platform::is_folder_link(path);
    if (!link || !*link) {
        return std::unexpected(not_a_link(path));
    }
    if (auto removed = platform::remove_folder_link(path); !removed) {
        return std::unexpected(io_error(removed.error(), path));
    }
    return {};
}

std::expected<void, LinkError> replace_mod_link(const std::filesystem::path& link,
                                                const std::filesystem::path& target) {
    std::error_code error;
    if (std::filesystem::symlink_status(link, error).type() != std::filesystem::file_type::not_found &&
        !error) {
        if (auto removed = remove_link(link); !removed) {
            return removed;
        }
    }
    if (link.has_parent_path()) {
        std::filesystem::create_directories(link.parent_path(), error);
        if (error) {
            return std::unexpected(io_error(error, link.parent_path()));
        }
    }
    const auto absolute = std::filesystem::absolute(target, error);
    if (error) {
        return std::unexpected(io_error(error, target));
    }
    if (auto created = platform::create_folder_link(link, absolute.lexically_normal()); !created) {
        return std::unexpected(io_error(created.error(), link));
    }
    return {};
}

std::size_t remove_broken_links(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto link = platform::is_folder_link(it->path());
        if (!link || !*link) {
            continue;
        }
        std::error_code reach;
        (void)std::filesystem::status(it->path(), reach);
        if (!reach) {
            continue;
        }
        if (remove_link(it->path())) {
            ++removed;
        }
    }
    return removed;
}

} // namespace vextral::desktop
