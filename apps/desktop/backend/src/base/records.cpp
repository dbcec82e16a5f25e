#include "base/records.hpp"

#include "base/record_file.hpp"

#include <algorithm>
#include <vector>

namespace vextral::core {

JsonResult<void> FavoritesCodec::read(JsonReader& reader, desktop::Favorites& out) {
    std::vector<std::string> texts;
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

core::JsonResult<Persisted> parse_persisted(std::string_view bytes) {
    return core::read_json<Persisted>(bytes);
}

core::JsonResult<Stored> parse_settings(std::string_view bytes) {
    return core::read_json<Stored>(bytes);
}

std::string serialize_persisted(const Persisted& persisted) {
    return core::write_json(persisted);
}

std::string serialize_settings(const Stored& settings) {
    return core::write_json(settings);
}

std::expected<void, IoError> save_persisted(const std::filesystem::path& state_path,
                                            const Persisted& persisted) {
    return save_record(state_path, serialize_persisted(persisted),
                       [](std::string_view bytes) { return parse_persisted(bytes).has_value(); });
}

std::expected<void, IoError> save_settings_file(const std::filesystem::path& data_dir,
                                                const Stored& settings) {
    return save_record(data_dir / settings_file_name, serialize_settings(settings),
                       [](std::string_view bytes) { return parse_settings(bytes).has_value(); });
}

void close_open_sessions(std::vector<Session>& sessions) {
    for (auto& session : sessions) {
        if (!session.ended_at) {
            session.ended_at = session.started_at;
        }
    }
}

} // namespace vextral::desktop
