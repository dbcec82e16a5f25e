/*
 * Chooses where the snapshot comes from, first match wins: the settings URL, then the URL
 * variables, then the file variables, then the built-in URL. Within each pair the current name is
 * tried before the legacy one. It also gives each source a text key and an equality test.
 */
#include "catalog/snapshot_source.hpp"

#include <initializer_list>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

std::optional<std::string> usable_variable(const Environment& environment, std::string_view name) {
    auto value = environment.get(name);
    // A variable that is set but holds invalid UTF-8 or only white space counts as unset, so the
    // next name in order is tried.
    if (!value || !core::is_valid_utf8(*value) || core::trim_unicode_white_space(*value).empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

SnapshotSource resolve_snapshot_source(const std::optional<std::string>& settings_url,
                                       const Environment& environment) {
    if (settings_url) {
        // A settings URL wins over every variable and skips the checks that usable_variable
        // applies.
        return SnapshotUrl{*settings_url};
    }
    for (const auto name : {snapshot_url_variable, legacy_snapshot_url_variable}) {
        if (auto value = usable_variable(environment, name)) {
            return SnapshotUrl{std::move(*value)};
        }
    }
    for (const auto name : {snapshot_file_variable, legacy_snapshot_file_variable}) {
        if (auto value = usable_variable(environment, name)) {
            return SnapshotFile{std::filesystem::path(std::move(*value))};
        }
    }
    return SnapshotUrl{std::string(builtin_snapshot_url)};
}

std::string snapshot_source_key(const SnapshotSource& source) {
    if (const auto* url = std::get_if<SnapshotUrl>(&source)) {
        return url->text;
    }
    // The key is the path's text, so "a//b" and "a/b" give different keys even though
    // same_snapshot_source treats them as one source.
    return "file:" + std::get<SnapshotFile>(source).path.string();
}

bool same_snapshot_source(const SnapshotSource& a, const SnapshotSource& b) {
    const auto* url_a = std::get_if<SnapshotUrl>(&a);
    const auto* url_b = std::get_if<SnapshotUrl>(&b);
    if (url_a != nullptr && url_b != nullptr) {
        return url_a->text == url_b->text;
    }
    if (url_a != nullptr || url_b != nullptr) {
        return false;
    }
    // path::operator== compares element by element, so "a//b" and "a/b" name one file.
    return std::get<SnapshotFile>(a).path == std::get<SnapshotFile>(b).path;
}

} // namespace vextral::desktop
