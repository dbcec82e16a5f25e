#include "catalog/snapshot_fetch.hpp"

#include "catalog/snapshot_file.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool is_global_ready() {
    // curl_global_init is not safe to race with other libcurl calls; run it once, before the first
    // handle, from whichever blocking-pool thread gets here first.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

bool name_is(std::string_view name, std::string_view expected) {
    if (name.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (core::ascii_lower(name[i]) != expected[i]) {
            return false;
        }
    }
    return true;
}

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

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks learn about the response libcurl is reading. Every response of a redirect
// chain passes through the header callback; only the final one reaches the write callback.
struct Exchange {
    const FetchOptions* options = nullptr;
    // The response whose headers are being read.
    long status = 0;
    bool encoded = false;
    bool has_location = false;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> etag;
    bool etag_seen = false;
    std::optional<std::string> content_type;
    // The final response, once its headers ended.
    bool final_seen = false;
    long final_status = 0;
    std::optional<std::string> final_etag;
    std::optional<std::string> final_content_type;
    // Header bytes of the response being read, and why a callback stopped the transfer.
    std::size_t header_bytes = 0;
    bool headers_too_large = false;
    bool over_limit = false;
    bool stopped_after_status = false;
    std::string body;
};

void start_response(Exchange& exchange, std::string_view status_line) {
    exchange.header_bytes = 0;
    exchange.status = 0;
    exchange.encoded = false;
    exchange.has_location = false;
    exchange.content_length.reset();
    exchange.etag.reset();
    exchange.etag_seen = false;
    exchange.content_type.reset();
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) {
        return;
    }
    auto code = status_line.substr(space + 1, 3);
    long status = 0;
    const auto parsed = std::from_chars(code.data(), code.data() + code.size(), status);
    if (parsed.ec == std::errc{}) {
        exchange.status = status;
    }
}

void read_header(Exchange& exchange, std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const auto name = line.substr(0, colon);
    const auto value = trim_ows(line.substr(colon + 1));
    if (name_is(name, "content-encoding")) {
        exchange.encoded = exchange.encoded || (!value.empty() && !name_is(value, "identity"));
    } else if (name_is(name, "location")) {
        exchange.has_location = true;
    } else if (name_is(name, "content-length")) {
        std::uint64_t length = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
        if (parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size()) {
            exchange.content_length = length;
        } else if (parsed.ec == std::errc::result_out_of_range) {
            exchange.content_length = UINT64_MAX;
        }
    } else if (name_is(name, "content-type") && !exchange.content_type) {
        exchange.content_type = std::string(value);
    } else if (name_is(name, "etag") && !exchange.etag_seen) {
        exchange.etag_seen = true;
        if (is_safe_validator(value)) {
            exchange.etag = std::string(value);
        }
    }
}

// Returns false to stop the transfer.
bool end_of_headers(Exchange& exchange) {
    if (exchange.status < 200 || (exchange.options->follow_redirects &&
                                  is_followed_redirect(exchange.status) && exchange.has_location)) {
        return true; // an interim answer or a hop that libcurl follows
    }
    exchange.final_seen = true;
    exchange.final_status = exchange.status;
    exchange.final_etag = exchange.etag;
    exchange.final_content_type = exchange.content_type;
    if (exchange.status < 200 || exchange.status > 299) {
        // The status is all the refresh uses of any other answer: its body is never read.
        exchange.stopped_after_status = true;
        return false;
    }
    // Content-Length is the encoded length: it bounds a plain body only. A compressed body is
    // bounded while it is decoded, in the write callback.
    if (!exchange.encoded && exchange.content_length &&
        *exchange.content_length > exchange.options->max_body_bytes) {
        exchange.over_limit = true;
        return false;
    }
    // A plain body of announced length gets exactly its room, within the limit just checked.
    if (!exchange.encoded && exchange.content_length) {
        exchange.body.reserve(static_cast<std::size_t>(*exchange.content_length));
    }
    return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    const bool status_line = line.starts_with("HTTP/");
    if (status_line) {
        start_response(exchange, line);
    }
    exchange.header_bytes += length;
    if (exchange.header_bytes > max_response_header_bytes) {
        exchange.headers_too_large = true;
        return 0;
    }
    if (status_line) {
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (!end_of_headers(exchange)) {
            return 0;
        }
    } else {
        read_header(exchange, line);
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::size_t limit = exchange.options->max_body_bytes;
    if (length > limit - exchange.body.size()) {
        exchange.over_limit = true;
        return 0;
    }
    // Grown by doubling, but never past the limit: a body just under it must not hold room for
    // twice as much.
    if (const std::size_t needed = exchange.body.size() + length; needed > exchange.body.capacity()) {
        exchange.body.reserve(std::min(std::max(needed, exchange.body.capacity() * 2), limit));
    }
    exchange.body.append(data, length);
    return length;
}

std::string curl_text(CURLcode code, const std::array<char, CURL_ERROR_SIZE>& buffer) {
    if (buffer[0] != '\0') {
        return std::string(buffer.data());
    }
    return curl_easy_strerror(code);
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
    if (!is_global_ready()) {
        return std::unexpected(std::string("the HTTP client library could not be initialised"));
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return std::unexpected(std::string("the HTTP client could not be created"));
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto add_header = [&headers](const std::string& line) {
        curl_slist* list = curl_slist_append(headers.get(), line.c_str());
        if (list == nullptr) {
            return false;
        }
        (void)headers.release();
        headers.reset(list);
        return true;
    };
    if (validator) {
        // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        if (!add_header(validator->empty() ? "If-None-Match;" : "If-None-Match: " + *validator)) {
            return std::unexpected(std::string("the HTTP client could not build its request headers"));
        }
    }
    for (const char* line : options.headers) {
        if (!add_header(line)) {
            return std::unexpected(std::string("the HTTP client could not build its request headers"));
        }
    }

    Exchange exchange;
    exchange.options = &options;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CURL* curl = handle.get();
    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption name, auto value) {
        if (set == CURLE_OK) {
            set = curl_easy_setopt(curl, name, value);
        }
    };
    option(CURLOPT_ERRORBUFFER, error_buffer.data());
    option(CURLOPT_URL, url.c_str());
    option(CURLOPT_HTTPGET, 1L);
    // A server-list address must never reach a local file or another protocol, not even through a
    // redirect.
    option(CURLOPT_PROTOCOLS_STR, options.protocols);
    option(CURLOPT_REDIR_PROTOCOLS_STR, options.protocols);
    option(CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    option(CURLOPT_MAXREDIRS, options.max_redirects);
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_USERAGENT, snapshot_user_agent.data());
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
    if (options.extra_ca_file) {
        option(CURLOPT_CAINFO, options.extra_ca_file->c_str());
    }
    if (set != CURLE_OK) {
        return std::unexpected(curl_text(set, error_buffer));
    }

    const CURLcode done = curl_easy_perform(curl);
    if (exchange.over_limit) {
        return std::unexpected(std::string(snapshot_too_large_message));
    }
    // libcurl refuses one header line over its own bound with CURLE_OUT_OF_MEMORY before the line
    // reaches the callback; while headers are being read that is what it means.
    if (exchange.headers_too_large || (done == CURLE_OUT_OF_MEMORY && !exchange.final_seen)) {
        return std::unexpected(
            std::string("Could not reach server list: the server's response headers are too large"));
    }
    if (done != CURLE_OK && !exchange.stopped_after_status) {
        const std::string text = curl_text(done, error_buffer);
        if (exchange.final_seen) {
            return std::unexpected(fmt::format("Download interrupted: {}", text));
        }
        return std::unexpected(fmt::format("Could not reach server list: {}", text));
    }
    FetchedResponse response;
    response.status = exchange.final_status;
    response.etag = std::move(exchange.final_etag);
    response.content_type = std::move(exchange.final_content_type);
    if (!exchange.stopped_after_status) {
        response.body = std::move(exchange.body);
    }
    return response;
}

} // namespace vextral::desktop
