#pragma once

// The program's one HTTP client: a GET over libcurl, driven in small steps so that every time limit
// (connect, response head, silence between body chunks, the caller's own deadline) is kept to the
// millisecond and a caller's stop request ends the exchange at once. The callers (server-list
// snapshot, release manifest and package, sponsorship feed) keep their own policy on top.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop {

// Trust that exists only in tests: an extra root certificate (added to the system store, never
// replacing it) and host mappings, so a test server on loopback answers for a production host
// name and test addresses keep their production form. Certificate checks stay on. The program
// never builds one; only test code does.
struct HttpTestTrust {
    std::string extra_root_pem;
    // libcurl CONNECT_TO entries, "host:port:connect-host:connect-port".
    std::vector<std::string> connect_to;
};

struct HttpRequestOptions {
    // Raw request header lines.
    std::vector<std::string> headers;
    // Comma-separated schemes libcurl may use, for the first request and for redirects.
    std::string protocols = "https";
    // 0: a redirect answer is the final answer, never followed.
    long max_redirects = 0;
    std::chrono::milliseconds connect_timeout{15'000};
    // From the start to the final response head; none: no limit of its own.
    std::optional<std::chrono::milliseconds> head_timeout;
    // Silence allowed after the head before the first body bytes, and between body chunks.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // The whole exchange, on the monotonic clock.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool accept_gzip = true;
    std::string user_agent;
    // Header bytes allowed in one response (status line included); more ends the exchange as
    // `headers_too_large`.
    std::size_t max_header_bytes = std::size_t{256} * 1024;
    const HttpTestTrust* test_trust = nullptr;
    // Polled while waiting (at least every 20 ms); true ends the exchange as `stopped`.
    std::function<bool()> stop_requested;
};

// The final response's status line and headers. Header names are lower-cased; values trimmed.
struct HttpHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // The announced Content-Length; UINT64_MAX when it does not fit.
    std::optional<std::uint64_t> content_length;
    // A Content-Encoding other than identity: Content-Length then counts encoded bytes.
    bool encoded = false;

    // The first value of a header, by its lower-case name.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view lower_name) const;
};

// What the caller does with each part of the answer: keep going, or stop the exchange (the result
// is then `stopped`).
struct HttpObserver {
    std::function<bool(const HttpHead&)> on_head;
    std::function<bool(std::string_view)> on_body;
};

enum class HttpFailureKind {
    setup,             // the client could not be built
    connect,           // no response head: connection, TLS or protocol failure
    head_timeout,      // no response head within its limit
    idle_timeout,      // no body bytes within the idle limit
    deadline,          // the caller's deadline passed
    stopped,           // the observer or stop_requested ended it
    body,              // the transfer failed after the head (protocol error, reset)
    short_body,        // the connection closed before the announced length arrived
    headers_too_large, // a response's header lines passed `max_header_bytes`
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::setup;
    std::string text; // libcurl's words, for logs and the snapshot's messages
    bool head_seen = false;
};

// The body ends where the server said it ends (libcurl checks Content-Length and chunking).
struct HttpCompletion {
    long status = 0;
};

// One GET. Blocking: run it on the blocking pool.
[[nodiscard]] std::expected<HttpCompletion, HttpFailure>
http_get(const std::string& url, const HttpRequestOptions& options, const HttpObserver& observer);

} // namespace vextral::desktop
