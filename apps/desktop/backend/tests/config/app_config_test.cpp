/*
 * Checks the AppConfig that build_generated_context produces for the linux-x86_64 target: the one
 * main window, the content security policy, product identity and version, the deep-link scheme,
 * the updater and the capability granted to the window. The fixture builds the context anew in
 * SetUp for each test and stops the test if building fails. A separate table test checks
 * parse_semantic_version on well-formed and malformed version texts.
 */
#include "config/app_config.hpp"
#include "config/build_identity.hpp"
#include "config/build_settings.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

class AppConfigTest : public ::testing::Test {
protected:
    // A fatal failure here ends the setup, and gtest then skips the test body, so no test reads a
    // config that was never built.
    void SetUp() override {
        auto built = build_generated_context({}, "linux-x86_64");
        ASSERT_TRUE(built.has_value()) << describe(built.error());
        config = std::move(*built);
    }
    AppConfig config;
};

TEST_F(AppConfigTest, DescribesTheOneWindow) {
    EXPECT_EQ(config.window.label, "main");
    EXPECT_EQ(config.window.url, "index.html");
    EXPECT_EQ(config.window.title, "Skelvane Preview");
    EXPECT_EQ(config.window.width, 1280);
    EXPECT_EQ(config.window.height, 800);
    EXPECT_EQ(config.window.min_width, 1000);
    EXPECT_EQ(config.window.min_height, 640);
    EXPECT_TRUE(config.window.resizable);
}

// The policy is compared as one whole string, so directive order and spacing matter. The image
// host comes from build_settings, and with no script-src directive, scripts fall back to
// default-src 'self'.
TEST_F(AppConfigTest, PolicyHasFourDirectivesAndNoScriptSource) {
    EXPECT_EQ(config.content_security_policy,
              std::string("default-src 'self'; img-src 'self' data: https://") +
                  build_settings::steam_image_host +
                  "; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost");
}

TEST_F(AppConfigTest, IdentityAndPackage) {
    EXPECT_EQ(config.product_name, "SkelvanePreview");
    // The one version: the build identity's, which CMake's project version gives.
    EXPECT_EQ(config.version, build_identity::version());
    // The package version must match the parsed version in major, minor and patch; pre-release and
    // build parts are not compared.
    const auto parsed = parse_semantic_version(config.version);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(config.identifier, "app.skelvane.launcher.preview");
    EXPECT_EQ(config.package.version.major, parsed->major);
    EXPECT_EQ(config.package.version.minor, parsed->minor);
    EXPECT_EQ(config.package.version.patch, parsed->patch);
    EXPECT_EQ(config.package.name, "vextral-desktop");
    EXPECT_TRUE(config.package.authors.empty());
}

TEST_F(AppConfigTest, PluginsAndPermissions) {
    EXPECT_EQ(config.deep_link.schemes, std::vector<std::string>{"skelvane-preview"});
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    // The endpoint path ends in the platform name that SetUp passes to build_generated_context.
    EXPECT_EQ(config.updater.endpoints[0],
              std::string("https://") + build_settings::update_host + "/updates/preview/linux-x86_64.json");
    EXPECT_TRUE(config.updater.require_signed_version);
    EXPECT_EQ(config.updater.windows_install_mode, "passive");
    EXPECT_EQ(config.capability.window_label, "main");
    EXPECT_EQ(config.capability.plugin_commands, std::vector<std::string>{"plugin:dialog|open"});
}

// Rejected forms include a leading zero (01.0.0), an empty pre-release or build part after - or +,
// an empty dot-separated part (a..b) and a leading blank. The last check shows pre-release and
// build stored without their - and + signs.
TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
    const struct {
        std::string_view text;
        bool ok;
    } cases[] = {
        {"0.1.4", true},          {"10.20.30", true}, {"1.0.0-rc.1", true}, {"1.0.0+build.5", true},
        {"1.0.0-beta+exp", true}, {"1.0", false},     {"1.0.0.0", false},   {"01.0.0", false},
        {"1.0.x", false},         {"", false},        {"1.0.0-", false},    {"1.0.0+", false},
        {"-1.0.0", false},        {"1..0", false},    {" 1.0.0", false},    {"1.0.0-a..b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.ok);
    }
    const auto version = parse_semantic_version("2.3.4-rc.1+abc");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->pre_release, "rc.1");
    EXPECT_EQ(version->build, "abc");
}

} // namespace
} // namespace vextral::desktop
