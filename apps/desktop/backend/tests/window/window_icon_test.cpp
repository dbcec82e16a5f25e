/*
 * Checks that the icon bytes built into the program decode into a 64 by 64 picture with an alpha
 * channel, and that empty, non-image or truncated PNG input is refused with a non-empty reason.
 */
#include "config/window_icon.hpp"
#include "platform/linux/gtk_window_shell.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop::platform {
namespace {

TEST(WindowIcon, TheEmbeddedIconDecodesAndBrokenBytesGiveAReason) {
    auto icon = load_window_icon(window_icon_png());
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(gdk_pixbuf_get_width(*icon), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(*icon), 64);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(*icon));
    // The test drops the icon's reference itself once it has read the size.
    g_object_unref(*icon);

    for (const std::string_view broken :
         {std::string_view(), std::string_view("not a picture"),
          std::string_view("\x89PNG\r\n\x1a\n garbage after the signature")}) {
        // The input's length tells the three broken cases apart in a failure message: 0, 13 and
        // the longer truncated PNG.
        SCOPED_TRACE(broken.size());
        auto refused = load_window_icon(broken);
        ASSERT_FALSE(refused);
        EXPECT_FALSE(refused.error().empty());
    }
}

} // namespace
} // namespace vextral::desktop::platform
