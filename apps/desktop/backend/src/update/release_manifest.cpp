/*
 * Judges a release manifest before anything is offered. The JSON is first read into members kept
 * as raw values, and validate_release_manifest then checks their kinds and bounds in a fixed
 * order, returning the error of the first rule broken. The download address must lie under the
 * configured origin, channel and version and end in a plain file name. Versions are compared only
 * after every check has passed, so an invalid manifest is refused even when it offers nothing
 * newer.
 */
#include "update/release_manifest.hpp"

#include "config/semantic_version.hpp"

#include <vextral/core/url.hpp>

namespace vextral::desktop {
namespace {

std::unexpected<CommandError> manifest_invalid() {
    return std::unexpected(command_error("update_manifest_invalid", manifest_invalid_message));
}

std::unexpected<CommandError> url_invalid() {
    return std::unexpected(command_error("update_url_invalid", url_invalid_message));
}

bool is_file_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The rules of the release location, on an address that parsed.
bool is_in_release_location(const core::Url& url, std::string_view version_text,
                            const ReleaseLocation& location) {
    // The origin is rebuilt as text and compared exactly with location.origin, so the scheme, the
    // host and any port the parser reports must match it as written.
    std::string origin = url.scheme() + "://" + url.host();
    if (url.port()) {
        origin += ":" + std::to_string(*url.port());
    }
    if (!url.is_special() || origin != location.origin) {
        return false;
    }
    if (!url.username().empty() || !url.password().empty()) {
        return false;
    }
    if (url.query() || url.fragment()) {
        return false;
    }
    // With channel "preview" and version "1.2.0" the path must start with
    // "/downloads/preview/1.2.0/", using the manifest's version text as written. The rest must end
    // in the package suffix and use only letters, digits, '.', '_' and '-', so a further '/' or a
    // '%' escape is refused.
    const std::string prefix = "/downloads/" + location.channel + "/" + std::string(version_text) + "/";
    const std::string_view path = url.path();
    if (!path.starts_with(prefix)) {
        return false;
    }
    const std::string_view file = path.substr(prefix.size());
    if (file.size() < location.package_suffix.size() || !file.ends_with(location.package_suffix)) {
        return false;
    }
    for (const char c : file) {
        if (!is_file_name_byte(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<ReleaseManifest> read_release_manifest(const core::JsonValue& manifest) {
    // An array would read as the positional form of the record: only an object is a manifest.
    if (manifest.as_object() == nullptr) {
        return std::nullopt;
    }
    auto read = core::decode_json_value<ReleaseManifest>(manifest);
    if (!read) {
        return std::nullopt;
    }
    return std::move(*read);
}

std::optional<ManifestEntry> platform_entry(const ReleaseManifest& manifest, std::string_view platform) {
    const auto found = manifest.platforms.find(platform);
    // An entry whose value is not an object reads as absent, which the caller turns into
    // manifest_invalid.
    if (found == manifest.platforms.end() || found->second.as_object() == nullptr) {
        return std::nullopt;
    }
    auto entry = core::decode_json_value<ManifestEntry>(found->second);
    if (!entry) {
        return std::nullopt;
    }
    return std::move(*entry);
}

std::string manifest_url(const ReleaseLocation& location) {
    return location.origin + "/updates/" + location.channel + "/" + location.platform + ".json";
}

std::expected<std::optional<Release>, CommandError>
validate_release_manifest(const core::JsonValue& document, std::string_view running_version,
                          std::string_view update_id, const ReleaseLocation& location) {
    const auto manifest = read_release_manifest(document);
    // Both versions parse; the offered one is a plain release.
    const std::string* version_text = manifest ? manifest->version.as_string() : nullptr;
    if (version_text == nullptr) {
        return manifest_invalid();
    }
    const auto version = read_semantic_version(*version_text);
    if (!version) {
        return manifest_invalid();
    }
    const auto running = read_semantic_version(running_version);
    if (!running) {
        return manifest_invalid();
    }
    // The offered version may carry no pre-release or build part, even though running_version may.
    if (!version->pre_release.empty() || !version->build.empty()) {
        return manifest_invalid();
    }
    // Notes of any other type count as none.
    std::string notes;
    if (const auto* value = manifest->notes.as_string()) {
        if (value->size() > max_release_notes_bytes) {
            return manifest_invalid();
        }
        notes = *value;
    }
    // This platform's entry and an address in it.
    const auto entry = platform_entry(*manifest, location.platform);
    if (!entry) {
        return manifest_invalid();
    }
    const std::string* url_text = entry->url.as_string();
    if (url_text == nullptr) {
        return manifest_invalid();
    }
    const auto url = core::parse_url(*url_text);
    if (!url) {
        return manifest_invalid();
    }
    // The trusted release location.
    if (!is_in_release_location(*url, *version_text, location)) {
        return url_invalid();
    }
    // The signature's bounds; its content is the updater's to check.
    const std::string* signature = entry->signature.as_string();
    // Only bounds are checked here: the text must be 1 to max_signature_bytes characters long.
    if (signature == nullptr || signature->empty() || signature->size() > max_signature_bytes) {
        return manifest_invalid();
    }
    // An announced size is a whole number of bytes within the package limit.
    std::optional<std::uint64_t> size;
    // A null size announces nothing. Otherwise it must be a number read as an unsigned integer,
    // from 1 to 536,870,912; any other kind is refused.
    if (!entry->size.is_null()) {
        const auto* number = entry->size.as_number();
        if (number == nullptr || number->kind != core::JsonNumber::Kind::unsigned_integer ||
            number->unsigned_value == 0 || number->unsigned_value > max_package_bytes_default) {
            return manifest_invalid();
        }
        size = number->unsigned_value;
    }
    // 10 and 11.
    if (compare_precedence(*version, *running) != std::strong_ordering::greater) {
        return std::optional<Release>{};
    }
    Release release;
    // The offered version has no pre-release or build, so this is "major.minor.patch". release_id
    // joins it to update_id with ':', as in "abc:1.3.0".
    release.version = canonical_version_text(*version);
    release.release_id = std::string(update_id) + ":" + release.version;
    // A pub_date of any other kind leaves published_at as it was default-built.
    if (const auto* value = manifest->pub_date.as_string()) {
        release.published_at = *value;
    }
    release.notes = std::move(notes);
    release.download_bytes = size;
    return std::optional<Release>(std::move(release));
}

} // namespace vextral::desktop
