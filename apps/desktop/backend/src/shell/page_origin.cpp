/*
 * Recognises addresses of the page's single origin and builds the address the window opens from an
 * entry document.
 */
#include "shell/page_origin.hpp"

namespace vextral::desktop {

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(page_origin)) {
        return false;
    }
    const auto rest = uri.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_address(std::string_view entry_document) {
    std::string address(page_origin);
    if (!entry_document.starts_with('/')) {
        address += '/';
    }
    address += entry_document;
    return address;
}

} // namespace vextral::desktop
