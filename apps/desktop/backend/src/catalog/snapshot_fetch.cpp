#include "catalog/snapshot_fetch.hpp"

#include "catalog/snapshot_file.hpp"
#include "config/user_agent.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vextral::desktop {
namespace {

// What the snapshot keeps of the final answer while it is read.
struct SnapshotExchange {
    const FetchOptions* options = nullptr;
    long status = 0;
    std::optional<std::string> etag;
    bool over_limit = false;
    bool stopped_after_status = false;
    std::string body;
};

// ETag: the first one only, and only when it is safe to send back.
std::optional<std::string> first_etag(const HttpHead& head) {
    const auto value = head.header("etag");
    if (!value || !is_safe_validator(*value)) {
        return std::nullopt;
    }
    return std::string(*value);
}

bool on_snapshot_head(SnapshotExchange& exchange, const HttpHead& head) {
    exchange.status = head.status;
    exchange.etag = first_etag(head);
    if (head.status < 200 || head.status > 299) {
        // The status is all the refresh uses of any other answer: its body is never read.
        exchange.stopped_after_status = true;
        return false;
    }
    // Content-Length is the encoded length: it bounds a plain body only. A compressed body is
    // bounded while it is decoded, in the body callback.
    if (!head.encoded && head.content_length && *head.content_length > exchange.options->max_body_bytes) {
        exchange.over_limit = true;
        return false;
    }
    // A plain body of announced length gets exactly its room, within the limit just checked.
    if (!head.encoded && head.content_length) {
        exchange.body.reserve(static_cast<std::size_t>(*head.content_length));
    }
    return true;
}

bool on_snapshot_body(SnapshotExchange& exchange, std::string_view data) {
    const std::size_t limit = exchange.options->max_body_bytes;
    if (data.size() > limit - exchange.body.size()) {
        exchange.over_limit = true;
        return false;
    }
    // Grown by doubling, but never past the limit: a body just under it must not hold room for
    // twice as much.
    if (const std::size_t needed = exchange.body.size() + data.size(); needed > exchange.body.capacity()) {
        exchange.body.reserve(std::min(std::max(needed, exchange.body.capacity() * 2), limit));
    }
    exchange.body.append(data);
    return true;
}

} // namespace

bool is_safe_validator(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    return true;
}

std::expected<FetchedResponse, std::string> fetch_snapshot(const std::string& url,
                                                           const std::optional<std::string>& validator,
                                                           const FetchOptions& options) {
    if (validator && !is_safe_validator(*validator)) {
        return std::unexpected(
            std::string("Could not reach server list: the cached validator is not a valid header value"));
    }
    HttpRequestOptions request;
    request.protocols = "http,https";
    request.max_redirects = options.max_redirects;
    request.connect_timeout = options.timeout;
    request.deadline = std::chrono::steady_clock::now() + options.timeout;
    request.user_agent = http_user_agent();
    request.test_trust = options.test_trust;
    request.max_header_bytes = max_response_header_bytes;
    if (validator) {
        // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        request.headers.push_back(validator->empty() ? "If-None-Match;" : "If-None-Match: " + *validator);
    }
    SnapshotExchange exchange;
    exchange.options = &options;
    HttpObserver observer;
    observer.on_head = [&exchange](const HttpHead& head) { return on_snapshot_head(exchange, head); };
    observer.on_body = [&exchange](std::string_view data) { return on_snapshot_body(exchange, data); };

    const auto done = http_get(url, request, observer);
    if (exchange.over_limit) {
        return std::unexpected(std::string(snapshot_too_large_message));
    }
    if (!done && !exchange.stopped_after_status) {
        const auto& failure = done.error();
        if (failure.kind == HttpFailureKind::setup) {
            return std::unexpected(failure.text);
        }
        if (failure.kind == HttpFailureKind::headers_too_large) {
            return std::unexpected(
                std::string("Could not reach server list: the server's response headers are too large"));
        }
        const std::string text =
            failure.kind == HttpFailureKind::deadline
                ? fmt::format("Operation timed out after {} milliseconds", options.timeout.count())
                : failure.text;
        if (failure.head_seen) {
            return std::unexpected(fmt::format("Download interrupted: {}", text));
        }
        return std::unexpected(fmt::format("Could not reach server list: {}", text));
    }
    FetchedResponse response;
    response.status = exchange.status;
    response.etag = std::move(exchange.etag);
    if (!exchange.stopped_after_status) {
        response.body = std::move(exchange.body);
    }
    return response;
}

} // namespace vextral::desktop
