#pragma once

#include <string_view>

namespace vextral::desktop {

// The Content-Type served for an embedded file, chosen by its extension (ASCII case-insensitive).
// Unknown extensions get "application/octet-stream" so the web view never sniffs them into script.
[[nodiscard]] std::string_view content_type_for_path(std::string_view path);

// True for the types that get the content security policy header (the page documents).
[[nodiscard]] bool is_html_content_type(std::string_view content_type);

} // namespace vextral::desktop
