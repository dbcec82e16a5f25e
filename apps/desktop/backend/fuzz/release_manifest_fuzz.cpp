// The release manifest as the update host sends it: parsed, then validated. Whatever it offers
// must be a plain, canonical version newer than the running one, under the check's id.

#include "config/semantic_version.hpp"
#include "update/release_manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vextral::desktop;
    static const ReleaseLocation location{"https://updates.example.invalid", "linux-x86_64", "preview",
                                          ".tar.gz"};
    const auto manifest =
        vextral::core::parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!manifest) {
        return 0;
    }
    const auto running = read_semantic_version("0.1.3");
    const auto result = validate_release_manifest(*manifest, "0.1.3", "7", location);
    if (!result || !*result) {
        return 0;
    }
    const auto& release = **result;
    const auto version = read_semantic_version(release.version);
    if (!version || !version->pre_release.empty() || !version->build.empty() ||
        canonical_version_text(*version) != release.version || release.release_id != "7:" + release.version ||
        compare_precedence(*version, *running) != std::strong_ordering::greater ||
        release.notes.size() > max_release_notes_bytes ||
        (release.download_bytes &&
         (*release.download_bytes == 0 || *release.download_bytes > max_package_bytes_default))) {
        std::abort();
    }
    return 0;
}
