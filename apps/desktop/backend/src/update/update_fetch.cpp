#include "update/update_fetch.hpp"

#include "update/update_status.hpp"

#include <utility>

namespace vextral::desktop {
namespace {

UpdateFetchFailure failure(std::string_view code, std::string_view message) {
    return UpdateFetchFailure{UpdateFetchFailure::Kind::error, command_error(code, message)};
}

constexpr std::string_view too_large_message = "Update response exceeds the allowed size.";
constexpr std::string_view incomplete_message =
    "The update download is incomplete. Retry to download it again.";

struct Reading {
    const UpdateFetchRequest* request = nullptr;
    bool bad_status = false;
    bool too_large = false;
    std::optional<std::uint64_t> announced;
    std::string body;
};

bool on_head(Reading& reading, const HttpHead& head) {
    if (head.status != 200) {
        reading.bad_status = true;
        return false;
    }
    // A decoded body has no announced length of its own: Content-Length counted encoded bytes.
    if (!head.encoded) {
        reading.announced = head.content_length;
    }
    if (reading.announced && *reading.announced > reading.request->limits.max_body_bytes) {
        reading.too_large = true;
        return false;
    }
    return true;
}

bool on_body(Reading& reading, std::string_view chunk) {
    const std::uint64_t allowed = reading.request->limits.max_body_bytes - reading.body.size();
    if (chunk.size() > allowed) {
        reading.too_large = true;
        return false;
    }
    reading.body.append(chunk);
    if (reading.request->on_progress) {
        reading.request->on_progress(reading.body.size(), reading.announced);
    }
    return true;
}

} // namespace

std::expected<std::string, UpdateFetchFailure> fetch_update_resource(const UpdateFetchRequest& request) {
    HttpRequestOptions options;
    options.protocols = "https";
    options.max_redirects = 0;
    options.connect_timeout = request.limits.connect_timeout;
    options.head_timeout = request.limits.head_timeout;
    options.idle_timeout = request.limits.idle_timeout;
    options.deadline = request.deadline;
    options.stop_requested = request.stop_requested;
    options.test_trust = request.test_trust;

    Reading reading;
    reading.request = &request;
    HttpObserver observer;
    observer.on_head = [&reading](const HttpHead& head) { return on_head(reading, head); };
    observer.on_body = [&reading](std::string_view chunk) { return on_body(reading, chunk); };

    const auto done = http_get(request.url, options, observer);
    if (reading.bad_status) {
        return std::unexpected(
            failure("update_network", "The update server could not supply this release. Try again later."));
    }
    if (reading.too_large) {
        return std::unexpected(failure("update_too_large", too_large_message));
    }
    if (!done) {
        switch (done.error().kind) {
        case HttpFailureKind::setup:
            return std::unexpected(failure("update_network", "Could not initialize the update connection."));
        case HttpFailureKind::connect:
        case HttpFailureKind::headers_too_large:
            return std::unexpected(failure(
                "update_network", "Could not reach the update server. Check your connection and retry."));
        case HttpFailureKind::head_timeout:
            return std::unexpected(
                failure("update_timeout",
                        "The update server did not respond. Retry when your connection is available."));
        case HttpFailureKind::idle_timeout:
            return std::unexpected(
                failure("update_timeout", "The download stopped responding. Retry to download it again."));
        case HttpFailureKind::deadline:
            return std::unexpected(UpdateFetchFailure{UpdateFetchFailure::Kind::deadline, {}});
        case HttpFailureKind::stopped:
            return std::unexpected(UpdateFetchFailure{UpdateFetchFailure::Kind::stopped, {}});
        case HttpFailureKind::body:
            return std::unexpected(failure(
                "update_network", "The update download was interrupted. Retry to download it again."));
        case HttpFailureKind::short_body:
            return std::unexpected(failure("update_incomplete", incomplete_message));
        }
    }
    if (reading.body.empty() || (reading.announced && *reading.announced != reading.body.size())) {
        return std::unexpected(failure("update_incomplete", incomplete_message));
    }
    return std::move(reading.body);
}

std::expected<std::string, CommandError> fetch_update_step(const UpdateFetchRequest& request,
                                                           CommandError on_deadline) {
    auto fetched = fetch_update_resource(request);
    if (fetched) {
        return std::move(*fetched);
    }
    switch (fetched.error().kind) {
    case UpdateFetchFailure::Kind::error:
        return std::unexpected(std::move(fetched.error().error));
    case UpdateFetchFailure::Kind::deadline:
        return std::unexpected(std::move(on_deadline));
    case UpdateFetchFailure::Kind::stopped:
        break;
    }
    return std::unexpected(update_cancelled_error());
}

} // namespace vextral::desktop
