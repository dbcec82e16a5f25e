/*
 * Locates the game and workshop folders inside a Steam library folder, checks that a folder holds
 * both game executables, and renders paths as UTF-8 text. path_to_text walks the path's UTF-8
 * bytes with utf8_sequence_length. Each well-formed sequence is copied, and each ill-formed piece
 * is replaced by one replacement_character, skipping as many bytes as the function reports.
 */
#include "vextral/core/game_paths.hpp"

#include "utf8_sequence.hpp"

#include <fmt/format.h>
#include <string_view>
#include <system_error>

namespace vextral::core {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// Follows links; a dangling link, a folder or anything but a regular file is no game executable.
bool is_regular_file_following_links(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable file into a false result instead of an
    // exception.
    const auto status = std::filesystem::status(file, error);
    if (error) {
        return false;
    }
    return status.type() == std::filesystem::file_type::regular;
}

} // namespace

// Gives the length of the single well-formed sequence at the start of bytes, or 0 with *bad_length
// set to the number of bytes to drop. That count is never below 1, so a caller always moves
// forward, even on empty input.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* bad_length) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto fail = [&](std::size_t consumed) -> std::size_t {
        if (bad_length != nullptr) {
            *bad_length = consumed == 0 ? 1 : consumed;
        }
        return 0;
    };
    if (bytes.empty()) {
        return fail(0);
    }
    const unsigned char lead = at(0);
    if (lead < 0x80U) {
        return 1;
    }
    std::size_t length = 0;
    // The second byte's range is narrowed for leads E0, ED, F0 and F4, which refuses overlong
    // forms, surrogates and values beyond the Unicode range.
    unsigned char second_low = 0x80U;
    unsigned char second_high = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        if (lead == 0xE0U) {
            second_low = 0xA0U;
        } else if (lead == 0xEDU) {
            second_high = 0x9FU;
        }
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        if (lead == 0xF0U) {
            second_low = 0x90U;
        } else if (lead == 0xF4U) {
            second_high = 0x8FU;
        }
    } else {
        return fail(1);
    }
    if (bytes.size() < 2 || at(1) < second_low || at(1) > second_high) {
        return fail(1);
    }
    // A missing or wrong byte at position i drops the i bytes read so far as one bad piece: E2 82
    // 41 gives bad_length 2, and 41 is read next as its own character.
    for (std::size_t i = 2; i < length; ++i) {
        if (i >= bytes.size() || !is_continuation(at(i))) {
            return fail(i);
        }
    }
    return length;
}

GamePaths game_paths_in_library(const std::filesystem::path& library) {
    // operator/ inserts a separator only when `library` does not already end with one.
    return GamePaths{
        .library = library,
        .dayz = library / "steamapps/common" / "DayZ",
        .workshop = library / fmt::format("steamapps/workshop/content/{}", dayz_app_id),
    };
}

bool is_dayz_folder(const std::filesystem::path& folder) {
    // The launcher starts DayZ_BE.exe and watches DayZ_x64.exe; a folder lacking either one
    // cannot be joined from.
    return is_regular_file_following_links(folder / "DayZ_x64.exe") &&
           is_regular_file_following_links(folder / "DayZ_BE.exe");
}

// Each pass advances by a whole sequence or by the bad length, which is at least one byte, so the
// loop always ends.
std::string path_to_text(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    const std::string_view bytes(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::string_view rest = bytes.substr(i);
        const std::size_t length = utf8_sequence_length(rest, &bad);
        if (length == 0) {
            text += replacement_character;
            i += bad;
        } else {
            text.append(rest.substr(0, length));
            i += length;
        }
    }
    return text;
}

} // namespace vextral::core
