/*
 * Checks that content_type_for_path picks a MIME type from the extension of the last path segment
 * alone, matching it without regard to case. Text types carry a UTF-8 charset. A file with no
 * extension, or with one it does not know, gets application/octet-stream. is_html_content_type
 * accepts only the HTML type.
 */
#include "assets/content_type.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

// "/dir.js/file" gets no script type, because only the last segment's extension counts. A leading
// dot, as in "/.hidden", is not an extension.
TEST(ContentType, FollowsTheExtension) {
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-3f9a.js", "text/javascript; charset=utf-8"},
        {"/assets/INDEX.JS", "text/javascript; charset=utf-8"},
        {"/assets/index-77b1.css", "text/css; charset=utf-8"},
        {"/fonts/inter-latin-400.woff2", "font/woff2"},
        {"/icon.svg", "image/svg+xml"},
        {"/manifest.json", "application/json"},
        // Unknown or missing extensions must never be sniffed into something runnable.
        {"/assets/blob.wasm2", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type_for_path(c.path), c.type);
    }
}

// Checked against content_type_for_path's own output, so the two functions must agree on the HTML
// string.
TEST(ContentType, OnlyHtmlGetsThePolicyHeader) {
    EXPECT_TRUE(is_html_content_type(content_type_for_path("/index.html")));
    EXPECT_FALSE(is_html_content_type(content_type_for_path("/app.js")));
    EXPECT_FALSE(is_html_content_type(content_type_for_path("/font.woff2")));
}

} // namespace
} // namespace vextral::desktop
