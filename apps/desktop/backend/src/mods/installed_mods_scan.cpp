#include "mods/installed_mods_scan.hpp"

#include "bridge/events.hpp"

#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <vector>
#include <vextral/core/json.hpp>

namespace vextral::desktop {
namespace {

std::optional<std::uint64_t> workshop_id_of(std::string_view name) {
    if (name.starts_with('+')) {
        name.remove_prefix(1);
    }
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (name.empty() || error != std::errc{} || end != name.data() + name.size() || id == 0) {
        return std::nullopt;
    }
    return id;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Sizes from the listings alone; links are counted as themselves and never followed.
std::expected<std::uint64_t, std::error_code> folder_size(const std::filesystem::path& folder) {
    std::uint64_t total = 0;
    std::vector<std::filesystem::path> pending{folder};
    while (!pending.empty()) {
        const auto current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (std::filesystem::directory_iterator it(current, error), end; !error && it != end;
             it.increment(error)) {
            const auto status = it->symlink_status(error);
            if (error) {
                break;
            }
            if (std::filesystem::is_directory(status)) {
                pending.push_back(it->path());
            } else if (std::filesystem::is_regular_file(status)) {
                total += it->file_size(error);
            }
        }
        if (error) {
            return std::unexpected(error);
        }
    }
    return total;
}

} // namespace

std::optional<std::string> meta_cpp_name(std::string_view text) {
    std::optional<std::string> name;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "name") {
            continue;
        }
        auto value = trim(line.substr(equals + 1));
        if (value.ends_with(';')) {
            value.remove_suffix(1);
            value = trim(value);
        }
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        name = std::string(value);
    }
    return name;
}

std::expected<std::unordered_map<std::uint64_t, InstalledMod>, CommandError>
scan_workshop_folder(const std::filesystem::path& workshop) {
    std::unordered_map<std::uint64_t, InstalledMod> mods;
    std::error_code error;
    std::filesystem::directory_iterator it(workshop, error);
    if (error == std::errc::no_such_file_or_directory) {
        return mods;
    }
    for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const auto id = workshop_id_of(it->path().filename().string());
        std::error_code status_error;
        if (!id || !std::filesystem::is_directory(it->symlink_status(status_error))) {
            continue;
        }
        InstalledMod mod;
        std::ifstream meta(it->path() / "meta.cpp", std::ios::binary);
        std::ostringstream bytes;
        bytes << meta.rdbuf();
        mod.name = meta_cpp_name(bytes.str()).value_or(std::to_string(*id));
        auto size = folder_size(it->path());
        if (!size) {
            return std::unexpected(
                storage_error_from_text(fmt::format("{}: {}", it->path().string(), size.error().message())));
        }
        mod.size_bytes = *size;
        mods[*id] = std::move(mod);
    }
    if (error) {
        return std::unexpected(
            storage_error_from_text(fmt::format("{}: {}", workshop.string(), error.message())));
    }
    return mods;
}

std::expected<void, CommandError> scan_installed_mods(AppState& state) {
    const auto paths = clone_game_paths(state);
    std::unordered_map<std::uint64_t, InstalledMod> mods;
    if (paths) {
        auto scanned = scan_workshop_folder(paths->workshop);
        if (!scanned) {
            return std::unexpected(std::move(scanned.error()));
        }
        mods = std::move(*scanned);
    }
    auto catalog = state.catalog.write();
    make_local_index_mut(*catalog).installed = std::move(mods);
    ++catalog->list_revision;
    return {};
}

} // namespace vextral::desktop
