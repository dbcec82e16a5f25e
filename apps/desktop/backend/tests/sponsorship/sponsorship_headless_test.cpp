#include "fakes/http_test_server.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace vextral::desktop {
namespace {

using nlohmann::json;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::HeadlessClient;
using testing::TempDir;

// A user whose default handler for https addresses is a fake browser: a script that writes its
// argument count and arguments, one per line, to `record`.
void install_fake_browser(const TempDir& home, const std::filesystem::path& record) {
    const auto script = home / "bin" / "fake-browser";
    testing::write_text(
        script,
        "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
            record.string() + ".tmp\" && mv \"" + record.string() + ".tmp\" \"" + record.string() + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testing::write_text(home / "data" / "applications" / "fake-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + script.string() +
                            " %u\nMimeType=x-scheme-handler/https;\n");
    testing::write_text(home / "config" / "mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
    std::filesystem::create_directories(home / "no-system-data");
}

// The page's two sponsorship calls in the built program: the campaign comes from a loopback HTTPS
// feed, and the call to action hands the normalised address to the user's default https handler
// through the system opener as one untouched argument, shell characters and all.
TEST(SponsorshipHeadless, ShowsTheCampaignAndOpensItsAddressAsOneArgument) {
    const auto certificate = testing::make_test_certificate();
    ASSERT_TRUE(certificate) << certificate.error();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string feed = json{{"schemaVersion", 1},
                                  {"enabled", true},
                                  {"campaign",
                                   {{"id", "spring-2"},
                                    {"advertiser", "Hollow Pines"},
                                    {"title", "Build your own base"},
                                    {"body", "Weekly events."},
                                    {"cta", "Visit"},
                                    {"destination", "https://Hollow.Example.COM/a'b$(x);|&"},
                                    {"startsAt", now - 60},
                                    {"endsAt", now + 86'400}}}}
                                 .dump();
    auto server = FakeHttpServer::start_tls(
        [&feed](const FakeHttpRequest&) {
            return FakeHttpResponse::with_status(200)
                .with_header("Content-Type", "application/json")
                .with_body(feed);
        },
        *certificate);
    ASSERT_TRUE(server);

    TempDir home;
    const auto ca_file = home / "ca.pem";
    testing::write_text(ca_file, certificate->certificate_pem);
    const auto record = home / "opened.txt";
    install_fake_browser(home, record);

    HeadlessClient driver({{"HOME", home.path().string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_DATA_DIRS", (home / "no-system-data").string()}},
                          std::nullopt, {server->url("/sponsorships/current.json"), ca_file.string()});
    ASSERT_TRUE(driver.started());

    const auto shown = driver.call("get_sponsorship");
    ASSERT_EQ(shown["ok"], true) << shown.dump();
    const json& view = shown["value"];
    ASSERT_TRUE(view.is_object()) << shown.dump();
    EXPECT_EQ(view["id"], "spring-2");
    EXPECT_EQ(view["destinationHost"], "hollow.example.com");
    EXPECT_EQ(view["preview"], false);
    EXPECT_EQ(server->requests().size(), 1U);

    const auto stale = driver.call("open_sponsorship", {{"campaignId", "spring-2"}, {"validUntil", 1}});
    ASSERT_EQ(stale["ok"], false) << stale.dump();
    EXPECT_EQ(stale["error"]["code"], "sponsor_unavailable");

    const auto opened =
        driver.call("open_sponsorship", {{"campaignId", "spring-2"}, {"validUntil", view["validUntil"]}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_TRUE(opened["value"].is_null());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(testing::read_text(record), "1\nhttps://hollow.example.com/a'b$(x);|&\n");
    EXPECT_EQ(driver.call("get_sponsorship")["value"], view) << "answered from the store";
    EXPECT_EQ(server->requests().size(), 1U);
}

} // namespace
} // namespace vextral::desktop
