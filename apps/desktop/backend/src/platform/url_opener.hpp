#pragma once

#include <expected>
#include <memory>
#include <string>

namespace vextral::desktop::platform {

// Why the system could not open an address; `detail` is the system's own text, for the log only.
struct UrlOpenError {
    std::string detail;
};

// Opens web addresses with the user's default handler (the browser).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Hands `url` to the default handler of its scheme as one argument, never through a shell.
    // Fails when the system has no handler or could not start it. Blocking: run it on the blocking
    // pool.
    [[nodiscard]] virtual std::expected<void, UrlOpenError> open(const std::string& url) = 0;
};

[[nodiscard]] std::unique_ptr<UrlOpener> open_url_opener();

} // namespace vextral::desktop::platform
