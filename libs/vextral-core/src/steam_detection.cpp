#include "vextral/core/steam_detection.hpp"

#include "vextral/core/text.hpp"
#include "vextral/core/vdf.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fstream>
#include <system_error>

namespace vextral::core {

namespace {

// A 64-bit Steam id of an individual account in decimal: 17 digits, universe "public" and
// account type "individual" give the leading 7656.
bool is_steam_id(std::string_view token) {
    return token.size() == 17 && token.starts_with("7656") &&
           std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; });
}

// Any kind of entry counts, a folder too; links are followed, so a dangling one is absent.
bool entry_exists(const std::filesystem::path& entry) {
    std::error_code error;
    const auto status = std::filesystem::status(entry, error);
    return !error && std::filesystem::exists(status);
}

} // namespace

std::optional<std::string> read_steam_text_file(const std::filesystem::path& file) {
    // A FIFO or device under Steam's name would block or never end; only regular files are read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || error) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > max_steam_file_bytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    std::array<char, 16 * 1024> chunk{};
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        // The file may have grown since its size was asked.
        if (text.size() > max_steam_file_bytes) {
            return std::nullopt;
        }
    }
    if (in.bad()) {
        return std::nullopt;
    }
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

std::vector<SteamAccount> parse_login_users(std::string_view text) {
    const std::vector<VdfToken> tokens = tokenize_vdf(text);
    std::vector<SteamAccount> accounts;
    std::size_t k = 0;
    while (k + 1 < tokens.size()) {
        if (tokens[k].kind != VdfToken::Kind::text || !is_steam_id(tokens[k].text) ||
            !tokens[k + 1].opens()) {
            ++k;
            continue;
        }
        SteamAccount account;
        account.steam_id = tokens[k].text;
        std::size_t pair = k + 2;
        for (; pair + 1 < tokens.size(); pair += 2) {
            if (tokens[pair].closes()) {
                break;
            }
            const std::string& key = tokens[pair].text;
            if (key.empty()) {
                continue;
            }
            const std::string& value = tokens[pair + 1].text;
            const std::string lowered = ascii_lowered(key);
            if (lowered == "mostrecent") {
                account.most_recent = value == "1";
            } else if (lowered == "accountname") {
                account.account_name = value;
            } else if (lowered == "personaname") {
                account.persona = value;
            }
        }
        accounts.push_back(std::move(account));
        // Resume after the token that ended the block: its closing brace, or past the last pair.
        k = pair + 1;
    }
    if (accounts.size() == 1) {
        accounts.front().most_recent = true;
    }
    return accounts;
}

std::optional<GamePaths> find_dayz_install(std::span<const std::filesystem::path> roots) {
    const std::string manifest = fmt::format("steamapps/appmanifest_{}.acf", dayz_app_id);
    for (const auto& root : roots) {
        // Steam keeps libraryfolders.vdf current; a root without a readable one is a stale or
        // partial installation and is not probed at all.
        const auto text = read_steam_text_file(root / "steamapps/libraryfolders.vdf");
        if (!text) {
            continue;
        }
        std::vector<std::filesystem::path> libraries{root};
        for (auto& folder : read_library_folders(*text)) {
            libraries.push_back(std::move(folder));
        }
        for (const auto& library : libraries) {
            if (entry_exists(library / manifest)) {
                return game_paths_in_library(library);
            }
        }
    }
    return std::nullopt;
}

std::vector<SteamAccount> read_steam_accounts(std::span<const std::filesystem::path> roots) {
    for (const auto& root : roots) {
        if (const auto text = read_steam_text_file(root / "config/loginusers.vdf")) {
            return parse_login_users(*text);
        }
    }
    return {};
}

std::optional<SteamAccount> most_recent_account(std::span<const SteamAccount> accounts) {
    const auto found = std::ranges::find_if(accounts, &SteamAccount::most_recent);
    if (found == accounts.end()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace vextral::core
