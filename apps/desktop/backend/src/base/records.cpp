/*
 * Turns the desktop records into JSON and back, and saves them through the backup rule. Favorites
 * go through a codec that reads a list into a set and writes the set sorted. Each save checks the
 * file already on disk with the same strict parser that loading uses.
 */
#include "base/records.hpp"

#include "base/record_file.hpp"

#include <algorithm>
#include <vector>
#include <vextral/core/text.hpp>

namespace vextral::core {

JsonResult<void> FavoritesCodec::read(JsonReader& reader, desktop::Favorites& out) {
    std::vector<std::string> texts;
    // Decoding into a local list first leaves `out` unchanged when the read fails; a repeated text
    // then collapses on insert.
    if (auto read = JsonCodec<std::vector<std::string>>::read(reader, texts); !read) {
        return read;
    }
    out.clear();
    for (auto& text : texts) {
        out.insert(std::move(text));
    }
    return {};
}

void FavoritesCodec::write(JsonWriter& writer, const desktop::Favorites& favorites) {
    // These are views into the set's own strings, sorted so that hash order never reaches the
    // file: {"b","a"} always writes ["a","b"].
    std::vector<std::string_view> sorted(favorites.begin(), favorites.end());
    std::sort(sorted.begin(), sorted.end());
    writer.begin_array();
    for (const auto id : sorted) {
        writer.string(id);
    }
    writer.end_array();
}

} // namespace vextral::core

namespace vextral::desktop {
namespace {

constexpr std::size_t max_profile_name_chars = 32;

bool is_dropped_from_profile(char32_t c) {
    return c == U'"' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::string clean_profile_name(std::string_view text) {
    text = core::trim_unicode_white_space(text);
    std::string out;
    std::size_t kept = 0;
    // The limit counts kept characters, not bytes: 40 two-byte characters keep 32 of them, which
    // is 64 bytes. Dropped characters do not count.
    while (!text.empty() && kept < max_profile_name_chars) {
        const auto step = core::decode_utf8(text);
        if (!is_dropped_from_profile(step.code_point)) {
            // An ill-formed sequence becomes one U+FFFD and counts as one character.
            if (step.valid) {
                out.append(text.substr(0, step.length));
            } else {
                core::append_utf8(out, core::replacement_character);
            }
            ++kept;
        }
        text.remove_prefix(step.length);
    }
    return out;
}

core::JsonResult<Persisted> parse_persisted(std::string_view bytes) {
    return core::read_json<Persisted>(bytes);
}

core::JsonResult<Stored> parse_settings(std::string_view bytes) {
    return core::read_json<Stored>(bytes);
}

std::expected<void, IoError> save_persisted(const std::filesystem::path& state_path,
                                            const Persisted& persisted) {
    // The lambda judges the bytes already on disk before the write, to decide whether they may
    // become the backup.
    return save_record(state_path, core::write_json(persisted),
                       [](std::string_view bytes) { return parse_persisted(bytes).has_value(); });
}

std::expected<void, IoError> save_settings_file(const std::filesystem::path& data_dir,
                                                const Stored& settings) {
    return save_record(data_dir / settings_file_name, core::write_json(settings),
                       [](std::string_view bytes) { return parse_settings(bytes).has_value(); });
}

void close_open_sessions(std::vector<Session>& sessions) {
    for (auto& session : sessions) {
        // Ending at the start gives a zero-length session.
        if (!session.ended_at) {
            session.ended_at = session.started_at;
        }
    }
}

} // namespace vextral::desktop
