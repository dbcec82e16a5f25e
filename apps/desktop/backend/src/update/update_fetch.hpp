#pragma once

// The fetch procedure shared by the update check (the manifest) and the download (the package):
// one GET with no redirects, no headers of the program's own, a response head and every body
// chunk within their limits, a body bounded before and while it is read, and an error table of
// its own.

#include "bridge/command_error.hpp"
#include "net/http_client.hpp"
#include "update/update_status.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vextral::desktop {

struct UpdateFetchLimits {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds head_timeout{60'000};
    std::chrono::milliseconds idle_timeout{60'000}; // between two body chunks, and until the first
    std::uint64_t max_body_bytes = 0;
};

// What is fetched: the failures of a check speak of the check, those of a download of the release.
enum class UpdateResource { manifest, package };

struct UpdateFetchRequest {
    UpdateResource resource = UpdateResource::package;
    std::string url;
    UpdateFetchLimits limits;
    // The whole attempt's limit; passing it ends the fetch as `deadline`.
    std::chrono::steady_clock::time_point deadline;
    // Polled while waiting; true ends the fetch as `stopped`.
    std::function<bool()> stop_requested;
    // Called after each chunk is appended: bytes held so far and the announced length, if any.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> announced)> on_progress;
    const HttpTestTrust* test_trust = nullptr;
};

struct UpdateFetchFailure {
    enum class Kind {
        error,    // `error` is a row of the fetch table
        deadline, // the attempt's own limit passed; the caller words it
        stopped,  // the caller's stop request
    };
    Kind kind = Kind::error;
    CommandError error;
    // The technical reason (the HTTP status, the connection library's words), for the details and
    // the log.
    std::string detail;
};

// The body, whole. Blocking: run it on the blocking pool.
[[nodiscard]] std::expected<std::string, UpdateFetchFailure>
fetch_update_resource(const UpdateFetchRequest& request);

// The body, or the failure in the words of the step that fetched, with its technical reason:
// `on_deadline` when the attempt's limit passed, the cancellation for a stop. Blocking too.
[[nodiscard]] std::expected<std::string, UpdateError> fetch_update_step(const UpdateFetchRequest& request,
                                                                        CommandError on_deadline);

} // namespace vextral::desktop
