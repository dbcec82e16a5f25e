#pragma once

#include "base/io_error.hpp"
#include "platform/atomic_file.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vextral::desktop {

// "state.json" -> "state.json.bak": the backup holds the last content that read as a valid record.
[[nodiscard]] std::filesystem::path backup_path_for(const std::filesystem::path& target);

// Whether bytes read as a valid record of the target's type (the record's strict reader).
using RecordCheck = std::function<bool(std::string_view bytes)>;

// The backup rule, then write_file_atomic: when the current file reads as a valid record it is
// first copied to the backup; a damaged or unreadable current file is replaced without touching
// the backup, so a bad file never overwrites a good backup. A failed backup write fails the
// save and leaves the target untouched.
[[nodiscard]] std::expected<void, IoError> save_record(const std::filesystem::path& target,
                                                       std::string_view bytes, const RecordCheck& is_valid);

// Why a record file could not be used: the file was missing, could not be read, or did not parse.
struct RecordLoadError {
    bool not_found = false;
    std::string text;
};

template <class T> struct LoadedRecord {
    T record;
    // The main file's error when both the file and its backup failed and the main file was not
    // merely missing; the caller decides what it becomes (a start-up warning, a status message).
    std::optional<std::string> reported_error;
};

// Reads one file: its bytes through `parse`, which answers the record or the reader's message.
template <class T, class Parse>
[[nodiscard]] std::expected<T, RecordLoadError> read_record_file(const std::filesystem::path& path,
                                                                 Parse&& parse);

// The reading rule: the file, else its backup, else `defaults`.
template <class T, class Parse>
[[nodiscard]] LoadedRecord<T> load_record(const std::filesystem::path& path, Parse&& parse, T defaults);

template <class T, class Parse>
std::expected<T, RecordLoadError> read_record_file(const std::filesystem::path& path, Parse&& parse) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        return std::unexpected(RecordLoadError{bytes.error().not_found(), std::move(bytes.error().text)});
    }
    std::expected<T, std::string> parsed = parse(std::string_view(*bytes));
    if (!parsed) {
        return std::unexpected(RecordLoadError{false, std::move(parsed.error())});
    }
    return std::move(*parsed);
}

template <class T, class Parse>
LoadedRecord<T> load_record(const std::filesystem::path& path, Parse&& parse, T defaults) {
    auto main = read_record_file<T>(path, parse);
    if (main) {
        return LoadedRecord<T>{std::move(*main), std::nullopt};
    }
    if (auto backup = read_record_file<T>(backup_path_for(path), parse)) {
        return LoadedRecord<T>{std::move(*backup), std::nullopt};
    }
    LoadedRecord<T> loaded{std::move(defaults), std::nullopt};
    if (!main.error().not_found) {
        loaded.reported_error = std::move(main.error().text);
    }
    return loaded;
}

} // namespace vextral::desktop
