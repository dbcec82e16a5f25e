#include "platform/url_opener.hpp"

#include <gio/gio.h>

namespace vextral::desktop::platform {
namespace {

// GIO looks up the default application of the scheme ("x-scheme-handler/https" in the user's
// mimeapps.list) and starts it itself: the address becomes one element of the handler's argument
// vector (its Exec line's %u), so no shell ever sees it.
class GioUrlOpener final : public UrlOpener {
public:
    std::expected<void, UrlOpenError> open(const std::string& url) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE) {
            return {};
        }
        UrlOpenError failure{error != nullptr && error->message != nullptr ? error->message
                                                                           : "no handler started"};
        if (error != nullptr) {
            g_error_free(error);
        }
        return std::unexpected(std::move(failure));
    }
};

} // namespace

std::unique_ptr<UrlOpener> open_url_opener() {
    return std::make_unique<GioUrlOpener>();
}

} // namespace vextral::desktop::platform
