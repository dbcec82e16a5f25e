/*
 * Tests registration of a URL scheme handler on Linux. quote_exec_argument escapes a program path
 * for a desktop entry's Exec line, and set_default_application rewrites the text of a
 * mimeapps.list. The registrar from open_link_scheme_registrar uses both to write a handler
 * desktop file and a default entry into the folders an Environment names. Each Environment is
 * built from a map, so every test sets its own HOME and XDG folders inside a temporary directory.
 * The tests compare the written files byte for byte and also cover fallback folders, refusals and
 * a mimeapps.list reached through a symlink.
 */
#include "platform/link_scheme.hpp"
#include "platform/linux/link_scheme.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace vextral::desktop::platform {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A plain path stays as it is, and a space forces quotes. A single backslash becomes two inside
// the quotes and then four once the key file doubles them, which is eight in this C++ literal.
TEST(ExecQuoting, QuotesReservedCharactersByDesktopEntryRules) {
    struct Case {
        std::string argument;
        // nullopt means quote_exec_argument refuses the argument outright, as the newline and tab
        // cases expect.
        std::optional<std::string> exec;
    } cases[] = {
        {"/opt/skelvane/vextral_desktop", "/opt/skelvane/vextral_desktop"},
        {"/home/a b/vextral_desktop", "\"/home/a b/vextral_desktop\""},
        // Inside quotes ", `, $ and \ take a backslash; the key file then doubles each backslash.
        {"/x/$HOME/a", "\"/x/\\\\$HOME/a\""},
        {"/x/say \"hi\"", "\"/x/say \\\\\"hi\\\\\"\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/`cmd`", "\"/x/\\\\`cmd\\\\`\""},
        {"/x/it's;rm -rf", "\"/x/it's;rm -rf\""},
        // A literal percent would otherwise be read as a field code.
        {"/x/100%/p", "/x/100%%/p"},
        {"/x/a b%u", "\"/x/a b%%u\""},
        {"/x/line\nbreak", std::nullopt},
        {"/x/tab\there", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(quote_exec_argument(c.argument), c.exec);
    }
}

// set_default_application takes the whole file text and returns the new text. An empty file gets a
// fresh section. A file without the section gets it after a blank line. An existing key in Default
// Applications is replaced in place, and a new key goes at the end of that section, just before
// the next header. A second copy of the key, even with spaces around "=", is dropped. The same key
// in another section is left alone.
TEST(MimeAppsList, SetsDefaultKeepingEverythingElse) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"empty file", "", "[Default Applications]\nx-scheme-handler/s=s-handler.desktop\n"},
        {"other section only", "[Added Associations]\ntext/plain=a.desktop\n",
         "[Added Associations]\ntext/plain=a.desktop\n\n[Default "
         "Applications]\nx-scheme-handler/s=s-handler.desktop\n"},
        {"replaces existing entry",
         "[Default Applications]\nx-scheme-handler/s=old.desktop\ntext/html=b.desktop\n",
         "[Default Applications]\nx-scheme-handler/s=s-handler.desktop\ntext/html=b.desktop\n"},
        {"adds before next section",
         "[Default Applications]\ntext/html=b.desktop\n[Added Associations]\ntext/plain=a.desktop\n",
         "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/s=s-handler.desktop\n"
         "[Added Associations]\ntext/plain=a.desktop\n"},
        {"drops a duplicate entry",
         "[Default Applications]\nx-scheme-handler/s=a.desktop\nx-scheme-handler/s = b.desktop\n",
         "[Default Applications]\nx-scheme-handler/s=s-handler.desktop\n"},
        {"same key in another section untouched", "[Added Associations]\nx-scheme-handler/s=a.desktop;\n",
         "[Added Associations]\nx-scheme-handler/s=a.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/s=s-handler.desktop\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets the same key to the same handler, so only `before` varies.
        EXPECT_EQ(set_default_application(c.before, "x-scheme-handler/s", "s-handler.desktop"), c.after);
    }
}

// With HOME and both XDG folders given, the desktop file goes under XDG_DATA_HOME/applications and
// mimeapps.list is read from XDG_CONFIG_HOME. Its name is the scheme plus "-handler.desktop". The
// program path holds a space, so Exec quotes it before the %u field code.
TEST(LinkSchemeRegistrar, WritesDesktopFileAndDefault) {
    TempDir home;
    write_text(home / "config/mimeapps.list", "[Default Applications]\ntext/html=browser.desktop\n");
    const auto environment = Environment::from_map({{"HOME", home.path().string()},
                                                    {"XDG_DATA_HOME", (home / "data").string()},
                                                    {"XDG_CONFIG_HOME", (home / "config").string()}});
    auto registrar =
        open_link_scheme_registrar(environment, "/opt/Skelvane Preview/vextral_desktop", "Skelvane Preview");
    ASSERT_TRUE(registrar->register_scheme("skelvane-preview"));

    EXPECT_EQ(read_text(home / "data/applications/skelvane-preview-handler.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Skelvane Preview\n"
              "Exec=\"/opt/Skelvane Preview/vextral_desktop\" %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/skelvane-preview;\n");
    // The existing text/html default survives, and the new line is appended after it inside the
    // same section.
    EXPECT_EQ(read_text(home / "config/mimeapps.list"),
              "[Default Applications]\ntext/html=browser.desktop\n"
              "x-scheme-handler/skelvane-preview=skelvane-preview-handler.desktop\n");

    // Registering again changes nothing.
    ASSERT_TRUE(registrar->register_scheme("skelvane-preview"));
    // The second registration must leave the file identical, with no duplicate line added.
    EXPECT_EQ(read_text(home / "config/mimeapps.list"),
              "[Default Applications]\ntext/html=browser.desktop\n"
              "x-scheme-handler/skelvane-preview=skelvane-preview-handler.desktop\n");
}

// With only HOME set, data falls back to HOME/.local/share and config to HOME/.config. Only the
// existence of both files is checked.
TEST(LinkSchemeRegistrar, FallsBackToFoldersUnderHome) {
    TempDir home;
    auto registrar = open_link_scheme_registrar(Environment::from_map({{"HOME", home.path().string()}}),
                                                "/p/vextral_desktop", "S");
    ASSERT_TRUE(registrar->register_scheme("skelvane-preview"));
    EXPECT_TRUE(std::filesystem::is_regular_file(
        home / ".local/share/applications/skelvane-preview-handler.desktop"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".config/mimeapps.list"));
}

TEST(LinkSchemeRegistrar, RefusesWhatCannotBeWritten) {
    TempDir home;
    const auto environment = Environment::from_map({{"HOME", home.path().string()}});
    // A scheme with a capital letter and a space is refused, and so is a program path with a
    // newline, which quote_exec_argument cannot quote.
    EXPECT_FALSE(open_link_scheme_registrar(environment, "/p/x", "S")->register_scheme("Bad Scheme"));
    EXPECT_FALSE(open_link_scheme_registrar(environment, "/p/new\nline", "S")->register_scheme("s"));
    // A file where the applications folder should be: the error names it instead of passing.
    write_text(home / ".local/share/applications", "not a folder");
    auto failed = open_link_scheme_registrar(environment, "/p/x", "S")->register_scheme("s");
    ASSERT_FALSE(failed);
    // The result carries an error whose detail text must name the applications folder; it is
    // streamed so a failure shows the actual text.
    EXPECT_NE(failed.error().detail.find("applications"), std::string::npos) << failed.error().detail;
}

// Without an absolute HOME (and no XDG folders) the user's folders are unknown: nothing is written,
// least of all a ".config" or ".local" in the folder the program was started from.
TEST(LinkSchemeRegistrar, WithoutAnAbsoluteHomeWritesNothing) {
    TempDir working;
    const auto previous = std::filesystem::current_path();
    // The working directory is switched to an empty temporary folder, so any write through a
    // relative path lands there and makes is_empty fail.
    std::filesystem::current_path(working.path());
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
    };
    // In the last case XDG_CONFIG_HOME is unset, so the config folder still depends on the
    // relative HOME ".", and one absolute XDG folder does not make registration possible.
    const Case cases[] = {
        {"HOME unset", {}},
        {"HOME empty", {{"HOME", ""}}},
        {"HOME relative", {{"HOME", "home/user"}}},
        {"HOME relative, one XDG folder absolute",
         {{"HOME", "."}, {"XDG_DATA_HOME", working.path().string()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto registered =
            open_link_scheme_registrar(Environment::from_map(c.variables), "/p/vextral_desktop", "S")
                ->register_scheme("skelvane-preview");
        ASSERT_FALSE(registered);
        // Each refusal must name HOME in its detail text.
        EXPECT_NE(registered.error().detail.find("HOME"), std::string::npos) << registered.error().detail;
        EXPECT_TRUE(std::filesystem::is_empty(working.path()));
    }
    std::filesystem::current_path(previous);
}

// A mimeapps.list kept elsewhere and linked into ~/.config is updated where it lives; the link
// stays a link. A link that leads nowhere is left alone.
TEST(LinkSchemeRegistrar, UpdatesALinkedMimeAppsListThroughItsLink) {
    TempDir home;
    const auto environment = Environment::from_map({{"HOME", home.path().string()}});
    const auto link = home / ".config/mimeapps.list";
    const auto kept = home / "dotfiles/mimeapps.list";
    write_text(kept, "[Added Associations]\ntext/plain=editor.desktop\n");
    std::filesystem::create_directories(link.parent_path());
    // .config/mimeapps.list becomes a symlink to the file under dotfiles.
    std::filesystem::create_symlink(kept, link);

    ASSERT_TRUE(open_link_scheme_registrar(environment, "/p/x", "S")->register_scheme("skelvane-preview"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The section was appended after a blank line in the file the link points to, as
    // set_default_application does for a file without it.
    EXPECT_EQ(read_text(kept), "[Added Associations]\ntext/plain=editor.desktop\n\n[Default Applications]\n"
                               "x-scheme-handler/skelvane-preview=skelvane-preview-handler.desktop\n");

    std::filesystem::remove(link);
    // The new link points into a folder that does not exist. Registration must fail without
    // replacing the link or creating that folder.
    std::filesystem::create_symlink(home / "nowhere/mimeapps.list", link);
    auto dangling = open_link_scheme_registrar(environment, "/p/x", "S")->register_scheme("skelvane-preview");
    ASSERT_FALSE(dangling);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(home / "nowhere"));
}

} // namespace
} // namespace vextral::desktop::platform
