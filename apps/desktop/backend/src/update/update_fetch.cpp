/*
 * Fetches one update resource with a single HTTPS GET and turns each way it can fail into a
 * player-facing error, worded for a check or for a download. fetch_update_resource builds the HTTP
 * options from the request's limits. It passes the response head and each body chunk through
 * on_head and on_body, which record in a shared Reading whether the status was refused, whether
 * the body grew too large, and what length was announced. After http_get returns, those recorded
 * refusals are checked before the transport failure. fetch_update_step then maps the failure kinds
 * onto an UpdateError.
 */
#include "update/update_fetch.hpp"

#include "update/update_status.hpp"

#include <fmt/format.h>
#include <utility>

namespace vextral::desktop {
namespace {

// Why a fetch failed, before it is put in the words of a check or of a download.
enum class Cause {
    setup,
    unreachable,
    bad_answer,
    bad_status,
    // No response head arrived within head_timeout (from HttpFailureKind::head_timeout); compare
    // stalled, which is a gap between body chunks.
    no_head,
    stalled,
    broken_off,
    // The transfer ended short (HttpFailureKind::short_body), or it succeeded but the body was
    // empty or differed from its announced length.
    too_large,
    incomplete
};

// A CommandError's code and message, both views into string literals, so a Wording owns nothing
// and can be returned by value freely.
struct Wording {
    std::string_view code;
    std::string_view message;
};

// A check's failure says the check failed and what to do; the release is not known yet.
Wording check_wording(Cause cause) {
    switch (cause) {
    case Cause::setup:
        return {"update_network", "The update check failed: the update connection could not be set up. "
                                  "Try again later."};
    case Cause::unreachable:
        return {"update_network", "The update check failed: the update server could not be reached. "
                                  "Check your connection and try again."};
    case Cause::bad_answer:
        return {"update_network", "The update check failed: the update server's answer could not be read. "
                                  "Try again later."};
    case Cause::bad_status:
        return {"update_network", "The update check failed: the update server answered with an error. "
                                  "Try again later."};
    case Cause::no_head:
        return {"update_timeout", "The update check failed: the update server did not answer. Try again "
                                  "later."};
    case Cause::stalled:
        return {"update_timeout", "The update check failed: the update server stopped answering. Try again "
                                  "later."};
    case Cause::broken_off:
        return {"update_network", "The update check failed: the connection broke off. Check your "
                                  "connection and try again."};
    case Cause::too_large:
        return {"update_too_large", "The update check failed: the update server sent more than an update "
                                    "description may hold. Try again later."};
    case Cause::incomplete:
        return {"update_incomplete", "The update check failed: the update description arrived incomplete. "
                                     "Try again later."};
    }
    // Reached only for a value outside the nine enumerators, since every case above returns.
    return {"update_network", "The update check failed. Try again later."};
}

// Named because the incomplete case of a download points the player back to the retry.
constexpr std::string_view incomplete_message =
    "The update download is incomplete. Retry to download it again.";

// Download wording speaks of retrying this release. unreachable and bad_answer share one message
// here, while a check words them apart.
Wording download_wording(Cause cause) {
    switch (cause) {
    case Cause::setup:
        return {"update_network", "Could not initialize the update connection."};
    case Cause::unreachable:
    case Cause::bad_answer:
        return {"update_network", "Could not reach the update server. Check your connection and retry."};
    case Cause::bad_status:
        return {"update_network", "The update server could not supply this release. Try again later."};
    case Cause::no_head:
        return {"update_timeout",
                "The update server did not respond. Retry when your connection is available."};
    case Cause::stalled:
        return {"update_timeout", "The download stopped responding. Retry to download it again."};
    case Cause::broken_off:
        return {"update_network", "The update download was interrupted. Retry to download it again."};
    case Cause::too_large:
        return {"update_too_large", "Update response exceeds the allowed size."};
    case Cause::incomplete:
        return {"update_incomplete", incomplete_message};
    }
    return {"update_network", "The update download failed. Retry to download it again."};
}

// The resource chooses the table: manifest uses the check wording, and package, the request's
// default, uses the download wording. The result is always Kind::error with the technical detail
// kept apart from the message.
UpdateFetchFailure failure(const UpdateFetchRequest& request, Cause cause, std::string detail) {
    const auto wording =
        request.resource == UpdateResource::manifest ? check_wording(cause) : download_wording(cause);
    return UpdateFetchFailure{UpdateFetchFailure::Kind::error, command_error(wording.code, wording.message),
                              std::move(detail)};
}

// State shared by the two observer callbacks and the checks after http_get. `request` is set
// before http_get runs. `bad_status` and `too_large` record why a callback refused. `announced`
// stays empty for an encoded body. `body` collects the chunks in order.
struct Reading {
    const UpdateFetchRequest* request = nullptr;
    std::optional<long> bad_status;
    bool too_large = false;
    std::optional<std::uint64_t> announced;
    std::string body;
};

bool on_head(Reading& reading, const HttpHead& head) {
    // Any status other than 200 is refused, including other 2xx codes, and is reported as
    // bad_status with its number.
    if (head.status != 200) {
        reading.bad_status = head.status;
        return false;
    }
    // A decoded body has no announced length of its own: Content-Length counted encoded bytes.
    if (!head.encoded) {
        reading.announced = head.content_length;
    }
    // The limit is enforced before any body is read. For example, with max_body_bytes 1000 and a
    // Content-Length of 1500, the fetch stops at the head. With the default limit of 0, any
    // announced length above 0 is refused.
    if (reading.announced && *reading.announced > reading.request->limits.max_body_bytes) {
        reading.too_large = true;
        return false;
    }
    return true;
}

bool on_body(Reading& reading, std::string_view chunk) {
    // This is the room left under the limit. It cannot underflow, because a chunk is appended only
    // when it fits. For example, with a limit of 1000, 900 bytes held and a 150-byte chunk,
    // `allowed` is 100 and the chunk is refused without appending anything.
    const std::uint64_t allowed = reading.request->limits.max_body_bytes - reading.body.size();
    if (chunk.size() > allowed) {
        reading.too_large = true;
        return false;
    }
    reading.body.append(chunk);
    // Progress is reported after the append, with the total held so far and the announced length,
    // which is empty for encoded bodies.
    if (reading.request->on_progress) {
        reading.request->on_progress(reading.body.size(), reading.announced);
    }
    return true;
}

} // namespace

std::expected<std::string, UpdateFetchFailure> fetch_update_resource(const UpdateFetchRequest& request) {
    HttpRequestOptions options;
    // Only HTTPS is allowed and redirects are off, so the response always comes from `request.url`
    // itself.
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
    // Both lambdas capture `reading` by reference, and it lives on this frame for the whole
    // blocking http_get call.
    observer.on_head = [&reading](const HttpHead& head) { return on_head(reading, head); };
    observer.on_body = [&reading](std::string_view chunk) { return on_body(reading, chunk); };

    const auto done = http_get(request.url, options, observer);
    // The observer's own refusals are checked first, so a refused status or size is reported by
    // its cause, ahead of any failure http_get returns.
    if (reading.bad_status) {
        return std::unexpected(failure(request, Cause::bad_status,
                                       fmt::format("HTTP {} from {}", *reading.bad_status, request.url)));
    }
    if (reading.too_large) {
        return std::unexpected(
            failure(request, Cause::too_large,
                    fmt::format("more than {} bytes from {}", request.limits.max_body_bytes, request.url)));
    }
    if (!done) {
        const auto& text = done.error().text;
        switch (done.error().kind) {
        case HttpFailureKind::setup:
            return std::unexpected(failure(request, Cause::setup, text));
        case HttpFailureKind::connect:
            return std::unexpected(failure(request, Cause::unreachable, text));
        case HttpFailureKind::headers_too_large:
            return std::unexpected(failure(request, Cause::bad_answer, text));
        case HttpFailureKind::head_timeout:
            return std::unexpected(failure(request, Cause::no_head, text));
        case HttpFailureKind::idle_timeout:
            return std::unexpected(failure(request, Cause::stalled, text));
        case HttpFailureKind::deadline:
            // Deadline and stop carry no CommandError, because the caller supplies the words (see
            // fetch_update_step).
            return std::unexpected(UpdateFetchFailure{UpdateFetchFailure::Kind::deadline, {}, text});
        case HttpFailureKind::stopped:
            return std::unexpected(UpdateFetchFailure{UpdateFetchFailure::Kind::stopped, {}, text});
        case HttpFailureKind::body:
            return std::unexpected(failure(request, Cause::broken_off, text));
        case HttpFailureKind::short_body:
            return std::unexpected(failure(request, Cause::incomplete, text));
        }
    }
    // A transfer that http_get reports as done can still fail here. For example, if 500 bytes were
    // announced and 480 arrived, the detail reads "480 of 500 bytes from <url>". Without an
    // announced length, only an empty body is caught.
    if (reading.body.empty() || (reading.announced && *reading.announced != reading.body.size())) {
        const auto received = reading.body.size();
        return std::unexpected(
            failure(request, Cause::incomplete,
                    reading.announced
                        ? fmt::format("{} of {} bytes from {}", received, *reading.announced, request.url)
                        : fmt::format("{} bytes from {}, no length announced", received, request.url)));
    }
    return std::move(reading.body);
}

// This is where the step's caller gets its UpdateError: table errors keep their words and detail,
// and a deadline takes `on_deadline` with the fetch's detail.
std::expected<std::string, UpdateError> fetch_update_step(const UpdateFetchRequest& request,
                                                          CommandError on_deadline) {
    auto fetched = fetch_update_resource(request);
    if (fetched) {
        return std::move(*fetched);
    }
    switch (fetched.error().kind) {
    case UpdateFetchFailure::Kind::error:
        return std::unexpected(
            UpdateError(std::move(fetched.error().error), std::move(fetched.error().detail)));
    case UpdateFetchFailure::Kind::deadline:
        return std::unexpected(UpdateError(std::move(on_deadline), std::move(fetched.error().detail)));
    case UpdateFetchFailure::Kind::stopped:
        break;
    }
    // A stop ends as the shared cancellation error, and so does any kind outside the switch.
    return std::unexpected(update_cancelled_error());
}

} // namespace vextral::desktop
