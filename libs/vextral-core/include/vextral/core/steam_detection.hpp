#pragma once

#include "vextral/core/game_paths.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {

// One Steam user that has signed in on this machine, as listed in config/loginusers.vdf.
struct SteamAccount {
    std::string steam_id;     // 17 ASCII digits beginning "7656"
    std::string persona;      // "PersonaName", empty when absent
    std::string account_name; // "AccountName", empty when absent
    bool most_recent = false; // "MostRecent" exactly "1", or the only account of the file

    friend bool operator==(const SteamAccount&, const SteamAccount&) = default;
};

// The parts of the process environment that locate a Steam installation, as the caller read them.
struct SteamEnvironment {
    std::optional<std::string> home = std::nullopt;          // HOME
    std::optional<std::string> xdg_data_home = std::nullopt; // XDG_DATA_HOME
};

// Steam files are small; anything larger is treated like an unreadable file.
inline constexpr std::size_t max_steam_file_bytes = std::size_t{4} * 1024 * 1024;

// The folders where a Steam installation may live, in the fixed order they are tried. Without a
// usable (absolute) home folder the list is empty: nothing is resolved against the working folder.
[[nodiscard]] std::vector<std::filesystem::path> default_steam_roots(const SteamEnvironment& env);

// The whole file as UTF-8 text, or none when it is missing, not a regular file, larger than
// max_steam_file_bytes, unreadable or not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_steam_text_file(const std::filesystem::path& file);

// The accounts of a loginusers.vdf text in file order; a lone account is marked most recent.
// Malformed parts are passed over; repeated ids are kept.
[[nodiscard]] std::vector<SteamAccount> parse_login_users(std::string_view text);

// The first library, root by root, that holds DayZ's app manifest. A root whose
// steamapps/libraryfolders.vdf cannot be read is skipped whole. None when nothing is found.
[[nodiscard]] std::optional<GamePaths> find_dayz_install(std::span<const std::filesystem::path> roots);

// The accounts of config/loginusers.vdf under the first root where that file reads; empty when
// none does.
[[nodiscard]] std::vector<SteamAccount> read_steam_accounts(std::span<const std::filesystem::path> roots);

// The first account marked most recent, or none.
[[nodiscard]] std::optional<SteamAccount> most_recent_account(std::span<const SteamAccount> accounts);

} // namespace vextral::core
