#include "shell/page_origin.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

TEST(PageOrigin, AcceptsOnlyTheProgramsOwnOrigin) {
    const struct {
        std::string_view uri;
        bool own;
    } cases[] = {
        {"skelvane://localhost", true},
        {"skelvane://localhost/", true},
        {"skelvane://localhost/index.html", true},
        {"skelvane://localhost/index.html?skin=dusk#top", true},
        {"skelvane://localhost?x", true},
        {"skelvane://localhost.evil.example/index.html", false},
        {"skelvane://localhost:8080/index.html", false},
        {"skelvane://localhost@evil.example/", false},
        {"skelvane://evil.example/localhost", false},
        {"https://localhost/index.html", false},
        {"http://ipc.localhost/", false},
        {"skelvane-preview://localhost/", false},
        {"about:blank", false},
        {"data:text/html,<p>skelvane://localhost</p>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_own_origin(c.uri), c.own);
    }
}

TEST(PageOrigin, EntryDocumentAddressIsOwnOrigin) {
    EXPECT_EQ(page_address("index.html"), "skelvane://localhost/index.html");
    EXPECT_EQ(page_address("/index.html"), "skelvane://localhost/index.html");
    EXPECT_TRUE(is_own_origin(page_address("index.html")));
}

} // namespace
} // namespace vextral::desktop
