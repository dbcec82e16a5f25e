/*
 * Runs one HTTP GET through libcurl's multi interface, driving the transfer itself in a loop of
 * perform and short polls rather than one blocking call. The header and body callbacks fill an
 * Exchange: they rebuild the head for each response of a redirect chain, hand only the final head
 * and its body chunks to the observer, and record stops, oversize headers and exceptions. Between
 * polls the loop checks the caller's stop request, the deadline, the head timeout and the idle
 * timeout, and sleeps only until the nearest of them. When the transfer ends, the recorded flags
 * and libcurl's result code are mapped to one HttpFailureKind, or to the final status.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for the sockets may last at most, so stop requests are seen promptly.
constexpr std::chrono::milliseconds max_poll_wait{20};

// These deleters let unique_ptr free the easy handle, multi handle and header lists on every early
// return of http_get.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The outcome of the single init is cached, so if it fails every later call fails too, without
// trying again.
bool is_global_ready() {
    // curl_global_init is not safe to race with other libcurl calls; run it once, before the first
    // handle, from whichever blocking-pool thread gets here first.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// Leading spaces and tabs are stripped, and trailing CR and LF as well, because each header line
// reaches the callback with its line ending: "  gzip\r\n" becomes "gzip".
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// These are the statuses that end_of_headers passes over as hops. Any other 3xx, such as 304, is
// treated as a final answer.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks learn while libcurl reads. Every response of a redirect chain passes through
// the header callback; only the final one reaches the observer.
struct Exchange {
    const HttpRequestOptions* options = nullptr;
    const HttpObserver* observer = nullptr;
    // This is reset at each status line, so after a redirect chain it holds only the last
    // response's head.
    HttpHead head;
    bool has_location = false;
    bool head_seen = false;
    bool stopped = false;
    std::size_t header_bytes = 0; // of the response being read
    bool headers_too_large = false;
    // An exception in a callback: it may not unwind through libcurl's C frames, so the transfer is
    // stopped and the exchange fails instead.
    bool callback_failed = false;
    std::uint64_t body_bytes = 0;
    // This is set when the final head arrives and on each body chunk. The idle timeout is measured
    // from it.
    Clock::time_point last_data;
};

// The status is the three characters after the first space, so "HTTP/1.1 404 Not Found" and
// "HTTP/2 404" both give 404. A line without a space, or one without digits there, leaves the
// status at 0.
void start_response(Exchange& exchange, std::string_view status_line) {
    exchange.head = HttpHead{};
    exchange.has_location = false;
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) {
        return;
    }
    const auto code = status_line.substr(space + 1, 3);
    long status = 0;
    const auto parsed = std::from_chars(code.data(), code.data() + code.size(), status);
    if (parsed.ec == std::errc{}) {
        exchange.head.status = status;
    }
}

// Each line with a colon is stored with its name lower-cased. Repeated Content-Encoding headers
// are OR-ed together, and only the first Content-Length is kept.
void read_header(Exchange& exchange, std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    std::string name = core::ascii_lowered(line.substr(0, colon));
    const auto value = trim_ows(line.substr(colon + 1));
    if (name == "content-encoding") {
        exchange.head.encoded =
            exchange.head.encoded || (!value.empty() && core::ascii_lowered(value) != "identity");
    } else if (name == "location") {
        exchange.has_location = true;
    } else if (name == "content-length" && !exchange.head.content_length) {
        std::uint64_t length = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must parse, so "12abc" or an empty value leaves content_length unset.
        if (parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size()) {
            exchange.head.content_length = length;
        } else if (parsed.ec == std::errc::result_out_of_range) {
            exchange.head.content_length = UINT64_MAX;
        }
    }
    exchange.head.headers.emplace_back(std::move(name), std::string(value));
}

// Returns false to stop the transfer.
bool end_of_headers(Exchange& exchange) {
    // Statuses below 200, such as 100 Continue, are skipped. A followable redirect that carries a
    // Location is also skipped while redirects are enabled, because libcurl issues the next
    // request itself. A 302 without Location, or any redirect when max_redirects is 0, becomes the
    // final head.
    const long status = exchange.head.status;
    if (status < 200 ||
        (exchange.options->max_redirects > 0 && is_followed_redirect(status) && exchange.has_location)) {
        return true; // an interim answer or a hop that libcurl follows
    }
    exchange.head_seen = true;
    exchange.last_data = Clock::now();
    // Returning false here makes the header callback return 0, which aborts the transfer. The
    // stopped flag then lets http_get report it as stopped and not as a curl error.
    if (exchange.observer->on_head && !exchange.observer->on_head(exchange.head)) {
        exchange.stopped = true;
        return false;
    }
    return true;
}

std::size_t read_header_line(Exchange& exchange, char* data, std::size_t size, std::size_t count);
std::size_t read_body(Exchange& exchange, char* data, std::size_t size, std::size_t count);

// Any return value other than the byte count makes libcurl abort the transfer, so 0 is how both
// failures and stops are signalled.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    try {
        return read_header_line(exchange, data, size, count);
    } catch (...) {
        exchange.callback_failed = true;
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    try {
        return read_body(exchange, data, size, count);
    } catch (...) {
        exchange.callback_failed = true;
        return 0;
    }
}

// The byte count restarts at every status line, so max_header_bytes limits each response of a
// redirect chain separately and includes its status line. For example, two 200 KiB hops under the
// 256 KiB default both pass.
std::size_t read_header_line(Exchange& exchange, char* data, std::size_t size, std::size_t count) {
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    const bool status_line = line.starts_with("HTTP/");
    if (status_line) {
        start_response(exchange, line);
        exchange.header_bytes = 0;
    }
    exchange.header_bytes += length;
    if (exchange.header_bytes > exchange.options->max_header_bytes) {
        exchange.headers_too_large = true;
        return 0;
    }
    if (status_line) {
        return length;
    }
    // A bare line ending closes the header block of one response.
    if (line == "\r\n" || line == "\n") {
        if (!end_of_headers(exchange)) {
            return 0;
        }
    } else {
        read_header(exchange, line);
    }
    return length;
}

// last_data is refreshed before the observer runs, so time spent in the observer never counts as
// silence.
std::size_t read_body(Exchange& exchange, char* data, std::size_t size, std::size_t count) {
    const std::size_t length = size * count;
    exchange.last_data = Clock::now();
    exchange.body_bytes += length;
    if (exchange.observer->on_body && !exchange.observer->on_body(std::string_view(data, length))) {
        exchange.stopped = true;
        return 0;
    }
    return length;
}

// The error buffer's specific message is preferred when libcurl filled it; otherwise the generic
// text for the code is used.
std::string curl_text(CURLcode code, const std::array<char, CURL_ERROR_SIZE>& buffer) {
    if (buffer[0] != '\0') {
        return std::string(buffer.data());
    }
    return curl_easy_strerror(code);
}

std::unexpected<HttpFailure> failure(HttpFailureKind kind, std::string text, bool head_seen) {
    return std::unexpected(HttpFailure{kind, std::move(text), head_seen});
}

} // namespace

std::optional<std::string_view> HttpHead::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::expected<HttpCompletion, HttpFailure> http_get(const std::string& url, const HttpRequestOptions& options,
                                                    const HttpObserver& observer) {
    if (!is_global_ready()) {
        return failure(HttpFailureKind::setup, "the HTTP client library could not be initialised", false);
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!handle || !multi) {
        return failure(HttpFailureKind::setup, "the HTTP client could not be created", false);
    }
    // curl_slist_append returns the head of the list, which can be the pointer already owned.
    // Releasing before reset keeps reset from freeing the list just extended. On failure the old
    // list stays owned and is freed on return.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& line : options.headers) {
        curl_slist* list = curl_slist_append(headers.get(), line.c_str());
        if (list == nullptr) {
            return failure(HttpFailureKind::setup, "the HTTP client could not build its request headers",
                           false);
        }
        (void)headers.release();
        headers.reset(list);
    }
    std::unique_ptr<curl_slist, ListDeleter> connect_to;
    if (options.test_trust != nullptr) {
        for (const auto& entry : options.test_trust->connect_to) {
            curl_slist* list = curl_slist_append(connect_to.get(), entry.c_str());
            if (list == nullptr) {
                return failure(HttpFailureKind::setup, "the HTTP client could not build its host mapping",
                               false);
            }
            (void)connect_to.release();
            connect_to.reset(list);
        }
    }

    Exchange exchange;
    exchange.options = &options;
    exchange.observer = &observer;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CURL* curl = handle.get();
    // The first setopt failure sticks and later options are skipped, so one check after all
    // options reports that first error.
    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK) {
            set = curl_easy_setopt(curl, name, value);
        }
    };
    option(CURLOPT_ERRORBUFFER, error_buffer.data());
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_HTTPGET, 1L);
    // An address must never reach a local file or another protocol, not even through a redirect.
    option(CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
    option(CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
    option(CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
    option(CURLOPT_MAXREDIRS, options.max_redirects);
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    option(CURLOPT_NOSIGNAL, 1L);
    // A proxy's own CONNECT answer is not the server's.
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options.user_agent.empty()) {
        option(CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    if (options.accept_gzip) {
        option(CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    option(CURLOPT_HEADERFUNCTION, &on_header);
    option(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    option(CURLOPT_WRITEFUNCTION, &on_body);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    if (headers) {
        option(CURLOPT_HTTPHEADER, headers.get());
    }
    // With CURL_BLOB_COPY, libcurl keeps its own copy of the certificate, so this local blob may
    // end before the transfer does.
    curl_blob extra_root{};
    if (options.test_trust != nullptr) {
        if (!options.test_trust->extra_root_pem.empty()) {
            extra_root.data = const_cast<char*>(options.test_trust->extra_root_pem.data());
            extra_root.len = options.test_trust->extra_root_pem.size();
            extra_root.flags = CURL_BLOB_COPY;
            option(CURLOPT_CAINFO_BLOB, &extra_root);
        }
        if (connect_to) {
            option(CURLOPT_CONNECT_TO, connect_to.get());
        }
    }
    if (set != CURLE_OK) {
        return failure(HttpFailureKind::setup, curl_text(set, error_buffer), false);
    }
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        return failure(HttpFailureKind::setup, "the HTTP client could not start the request", false);
    }
    // Declared after handle and multi, this is destroyed first, so the easy handle leaves the
    // multi handle before either is cleaned up.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), curl};

    // The head timeout counts from here, so it includes connecting and any redirect hops.
    const auto started = Clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            return failure(exchange.head_seen ? HttpFailureKind::body : HttpFailureKind::connect,
                           "the HTTP client failed while transferring", exchange.head_seen);
        }
        if (running == 0) {
            break;
        }
        const auto now = Clock::now();
        if (options.stop_requested && options.stop_requested()) {
            return failure(HttpFailureKind::stopped, "stopped", exchange.head_seen);
        }
        if (options.deadline && now >= *options.deadline) {
            return failure(HttpFailureKind::deadline, "the time limit passed", exchange.head_seen);
        }
        // The wait is the shortest of 20 ms, the deadline and whichever timeout applies. With the
        // deadline 7.3 ms away, ceil makes it 8 ms, so the poll never wakes just short of a limit
        // and spins.
        auto next = now + max_poll_wait;
        if (options.deadline) {
            next = std::min(next, *options.deadline);
        }
        if (!exchange.head_seen && options.head_timeout) {
            const auto limit = started + *options.head_timeout;
            if (now >= limit) {
                return failure(HttpFailureKind::head_timeout, "no response head in time", false);
            }
            next = std::min(next, limit);
        }
        if (exchange.head_seen && options.idle_timeout) {
            const auto limit = exchange.last_data + *options.idle_timeout;
            if (now >= limit) {
                return failure(HttpFailureKind::idle_timeout, "no body bytes in time", true);
            }
            next = std::min(next, limit);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 0)),
                            nullptr) != CURLM_OK) {
            return failure(HttpFailureKind::setup, "the HTTP client could not wait for its sockets",
                           exchange.head_seen);
        }
    }

    // If several done messages were queued, the last one's result is the one kept.
    CURLcode done = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            done = message->data.result;
        }
    }
    // libcurl refuses one header line over its own bound with CURLE_OUT_OF_MEMORY before the line
    // reaches the callback; while headers are being read that is what it means.
    if (exchange.headers_too_large || (done == CURLE_OUT_OF_MEMORY && !exchange.head_seen)) {
        return failure(HttpFailureKind::headers_too_large, "the response headers are too large",
                       exchange.head_seen);
    }
    if (exchange.callback_failed) {
        return failure(exchange.head_seen ? HttpFailureKind::body : HttpFailureKind::connect,
                       "the response could not be taken in", exchange.head_seen);
    }
    if (exchange.stopped) {
        return failure(HttpFailureKind::stopped, "stopped", exchange.head_seen);
    }
    if (done != CURLE_OK) {
        const std::string text = curl_text(done, error_buffer);
        if (!exchange.head_seen) {
            return failure(HttpFailureKind::connect, text, false);
        }
        // libcurl reports a body shorter than its announced length with this code.
        if (done == CURLE_PARTIAL_FILE) {
            return failure(HttpFailureKind::short_body, text, true);
        }
        return failure(HttpFailureKind::body, text, true);
    }
    // This is reached when the transfer ended without error but no final head was ever accepted.
    if (!exchange.head_seen) {
        return failure(HttpFailureKind::connect, "the server sent no response", false);
    }
    return HttpCompletion{exchange.head.status};
}

} // namespace vextral::desktop
