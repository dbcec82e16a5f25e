#include "update/update_status.hpp"

#include <chrono>
#include <vextral/core/json.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view update_busy_states[] = {"checking", "downloading", "verifying", "installing"};

void write_release(core::JsonWriter& writer, const Release& release) {
    writer.begin_object();
    writer.key("releaseId");
    writer.string(release.release_id);
    writer.key("version");
    writer.string(release.version);
    writer.key("publishedAt");
    if (release.published_at) {
        writer.string(*release.published_at);
    } else {
        writer.null();
    }
    writer.key("notes");
    writer.string(release.notes);
    writer.key("downloadBytes");
    if (release.download_bytes) {
        writer.number(*release.download_bytes);
    } else {
        writer.null();
    }
    writer.end_object();
}

} // namespace

std::uint64_t unix_now_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

bool is_update_busy(std::string_view state) {
    for (const auto busy : update_busy_states) {
        if (state == busy) {
            return true;
        }
    }
    return false;
}

UpdateStatus first_update_status(std::string current_version, bool enabled) {
    UpdateStatus status;
    status.current_version = std::move(current_version);
    status.enabled = enabled;
    status.message = std::string(enabled ? updates_enabled_message : updates_disabled_message);
    return status;
}

std::string serialize_update_status(const UpdateStatus& status) {
    core::JsonWriter writer;
    writer.begin_object();
    writer.key("revision");
    writer.number(status.revision);
    writer.key("updateId");
    writer.string(status.update_id);
    writer.key("state");
    writer.string(status.state);
    writer.key("currentVersion");
    writer.string(status.current_version);
    writer.key("channel");
    writer.string(status.channel);
    writer.key("enabled");
    writer.boolean(status.enabled);
    writer.key("release");
    if (status.release) {
        write_release(writer, *status.release);
    } else {
        writer.null();
    }
    writer.key("downloadedBytes");
    writer.number(status.downloaded_bytes);
    writer.key("cancellable");
    writer.boolean(status.cancellable);
    writer.key("lastCheckedAt");
    if (status.last_checked_at) {
        writer.number(*status.last_checked_at);
    } else {
        writer.null();
    }
    writer.key("message");
    writer.string(status.message);
    writer.key("error");
    if (status.error) {
        write_command_error(writer, *status.error);
    } else {
        writer.null();
    }
    writer.end_object();
    return writer.take();
}

} // namespace vextral::desktop
