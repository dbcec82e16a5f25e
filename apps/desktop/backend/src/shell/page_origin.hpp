#pragma once

#include <string>
#include <string_view>

namespace vextral::desktop {

// The custom scheme that serves the embedded page, and the page's one origin.
inline constexpr std::string_view page_scheme = "skelvane";
inline constexpr std::string_view page_origin = "skelvane://localhost";

// True only for an address of the page's own origin: the scheme and host exactly, then the end,
// a path, a query or a fragment. "skelvane://localhost.evil", "skelvane://localhost:1" and
// "skelvane://user@localhost" are all foreign.
[[nodiscard]] bool is_own_origin(std::string_view uri);

// The address the window opens for a page-relative entry document ("index.html").
[[nodiscard]] std::string page_address(std::string_view entry_document);

} // namespace vextral::desktop
