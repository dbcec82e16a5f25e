// Resolution of the source apart from its key and equality: it reads the environment and the build
// settings, which the fuzz build of the cache reader has none of.
#include "base/snapshot_source.hpp"
#include "config/build_settings.hpp"

#include <initializer_list>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

std::optional<std::string> usable_variable(const Environment& environment, std::string_view name) {
    auto value = environment.get(name);
    if (!value || !core::is_valid_utf8(*value) || core::trim_unicode_white_space(*value).empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string builtin_snapshot_url() {
    return std::string("https://") + build_settings::snapshot_host + "/v1/snapshot";
}

SnapshotSource resolve_snapshot_source(const std::optional<std::string>& settings_url,
                                       const Environment& environment) {
    if (settings_url) {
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
    return SnapshotUrl{builtin_snapshot_url()};
}

} // namespace vextral::desktop
