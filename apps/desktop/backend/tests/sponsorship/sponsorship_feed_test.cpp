#include "sponsorship/destination_policy.hpp"
#include "sponsorship/sponsorship_feed.hpp"
#include "sponsorship/sponsorship_fetch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace vextral::desktop {
namespace {

using nlohmann::json;

constexpr std::uint64_t now = 1'800'000'000;

json campaign_object() {
    return json{{"id", "spring-Sale-2"},
                {"advertiser", "Hollow Pines"},
                {"title", "Build your own base"},
                {"body", "A survival server with weekly events."},
                {"cta", "Visit"},
                {"destination", "https://hollowpines.example.com/join"},
                {"startsAt", now - 10},
                {"endsAt", now + 86'400}};
}

json feed_with(const json& campaign) {
    return json{{"schemaVersion", 1}, {"enabled", true}, {"campaign", campaign}};
}

json campaign_with(const std::string& key, const json& value) {
    json campaign = campaign_object();
    campaign[key] = value;
    return campaign;
}

std::string repeat(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(SponsorshipFeed, ReadsTheCampaignInBothFormsExactlyAsSent) {
    const json object_campaign = campaign_with("advertiser", " Hollow Pines ");
    json positional = json::array();
    for (const char* key :
         {"id", "advertiser", "title", "body", "cta", "destination", "startsAt", "endsAt"}) {
        positional.push_back(object_campaign[key]);
    }
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"objects", feed_with(object_campaign).dump()},
        {"positional feed", json::array({1, true, object_campaign}).dump()},
        {"positional campaign", feed_with(positional).dump()},
        {"both positional, white space around", "\n " + json::array({1, true, positional}).dump() + " \t"},
        {"keys in another order",
         R"({"campaign":)" + object_campaign.dump() + R"(,"enabled":true,"schemaVersion":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto campaign = parse_sponsorship_feed(c.body, now);
        ASSERT_TRUE(campaign);
        ASSERT_TRUE(*campaign);
        EXPECT_EQ((*campaign)->id, "spring-Sale-2");
        EXPECT_EQ((*campaign)->advertiser, " Hollow Pines ");
        EXPECT_EQ((*campaign)->destination, "https://hollowpines.example.com/join");
        EXPECT_EQ((*campaign)->starts_at, now - 10);
        EXPECT_EQ((*campaign)->ends_at, now + 86'400);
    }
}

TEST(SponsorshipFeed, DisabledOrOutOfItsWindowIsNoCampaign) {
    struct Case {
        const char* name;
        json feed;
    } cases[] = {
        {"disabled", json{{"schemaVersion", 1}, {"enabled", false}, {"campaign", campaign_object()}}},
        // A disabled feed's campaign must have the campaign's shape, but its rules are not checked.
        {"disabled with a campaign breaking the rules",
         json{{"schemaVersion", 1}, {"enabled", false}, {"campaign", campaign_with("id", "")}}},
        {"disabled without campaign", json{{"schemaVersion", 1}, {"enabled", false}}},
        {"not started", feed_with(campaign_with("startsAt", now + 1))},
        {"ended", feed_with(campaign_with("endsAt", now))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto campaign = parse_sponsorship_feed(c.feed.dump(), now);
        ASSERT_TRUE(campaign);
        EXPECT_FALSE(*campaign);
    }
    auto started = parse_sponsorship_feed(feed_with(campaign_with("startsAt", now)).dump(), now);
    ASSERT_TRUE(started);
    EXPECT_TRUE(*started);
}

TEST(SponsorshipFeed, RefusesEveryFaultOfTheDocumentAndTheCampaign) {
    json extra_campaign_key = campaign_object();
    extra_campaign_key["image"] = "x";
    json missing_campaign_key = campaign_object();
    missing_campaign_key.erase("cta");
    const std::string campaign_text = campaign_object().dump();
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"not JSON", "<html>"},
        {"empty", ""},
        {"trailing bytes", feed_with(campaign_object()).dump() + "x"},
        {"two documents", feed_with(campaign_object()).dump() + "{}"},
        {"schema 2", json{{"schemaVersion", 2}, {"enabled", false}}.dump()},
        {"schema 256", json{{"schemaVersion", 256}, {"enabled", false}}.dump()},
        {"schema -1", R"({"schemaVersion":-1,"enabled":false})"},
        {"schema as text", R"({"schemaVersion":"1","enabled":false})"},
        {"schema missing", R"({"enabled":false})"},
        {"extra feed key", R"({"schemaVersion":1,"enabled":false,"preview":true})"},
        {"repeated feed key", R"({"schemaVersion":1,"enabled":false,"enabled":false})"},
        {"positional feed of four", json::array({1, false, nullptr, 1}).dump()},
        {"enabled without campaign", R"({"schemaVersion":1,"enabled":true})"},
        {"enabled with null campaign", R"({"schemaVersion":1,"enabled":true,"campaign":null})"},
        {"disabled with a campaign of another shape",
         R"({"schemaVersion":1,"enabled":false,"campaign":"x"})"},
        {"extra campaign key", feed_with(extra_campaign_key).dump()},
        {"missing campaign key", feed_with(missing_campaign_key).dump()},
        {"repeated campaign key", R"({"schemaVersion":1,"enabled":true,"campaign":)" +
                                      campaign_text.substr(0, campaign_text.size() - 1) +
                                      R"(,"id":"other"}})"},
        {"id with underscore", feed_with(campaign_with("id", "spring_sale")).dump()},
        {"empty id", feed_with(campaign_with("id", "")).dump()},
        {"65-byte id", feed_with(campaign_with("id", std::string(65, 'a'))).dump()},
        {"advertiser only spaces", feed_with(campaign_with("advertiser", "   ")).dump()},
        {"title of 65 characters", feed_with(campaign_with("title", repeat("\xC3\xA9", 65))).dump()},
        {"body with a line break", feed_with(campaign_with("body", "two\nlines")).dump()},
        {"body with a tab", feed_with(campaign_with("body", "a\tb")).dump()},
        {"body with U+202E", feed_with(campaign_with("body", "abc\xE2\x80\xAE"
                                                             "def"))
                                 .dump()},
        {"body with U+2066", feed_with(campaign_with("body", "abc\xE2\x81\xA6"
                                                             "def"))
                                 .dump()},
        {"body with an angle bracket", feed_with(campaign_with("body", "<b>bold</b>")).dump()},
        {"cta of 25 characters", feed_with(campaign_with("cta", std::string(25, 'x'))).dump()},
        {"starts at its end", feed_with(campaign_with("startsAt", now + 86'400)).dump()},
        {"negative start", feed_with(campaign_with("startsAt", -1)).dump()},
        {"fractional end", feed_with(campaign_with("endsAt", 1.5)).dump()},
        {"end as text", feed_with(campaign_with("endsAt", "1900000000")).dump()},
        {"http destination",
         feed_with(campaign_with("destination", "http://hollowpines.example.com/")).dump()},
        {"IP destination", feed_with(campaign_with("destination", "https://10.0.0.1/")).dump()},
        {"65,537 bytes", feed_with(campaign_object()).dump() + std::string(65'537, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto campaign = parse_sponsorship_feed(c.body, now);
        ASSERT_FALSE(campaign);
        EXPECT_EQ(campaign.error(), sponsor_unavailable_error());
    }
}

TEST(SponsorshipFeed, BodyOfExactlyTheLimitIsRead) {
    std::string body = feed_with(campaign_object()).dump();
    body.resize(max_sponsorship_feed_bytes, ' ');
    auto campaign = parse_sponsorship_feed(body, now);
    ASSERT_TRUE(campaign);
    EXPECT_TRUE(*campaign);
}

TEST(DisplayText, CountsCharactersAndRefusesControlsBidiAndMarkup) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        bool display;
    } cases[] = {
        {"plain", "Hollow Pines", 48, true},
        {"64 two-byte characters", repeat("\xC3\xA9", 64), 64, true},
        {"65 two-byte characters", repeat("\xC3\xA9", 65), 64, false},
        {"emoji counts once", repeat("\xF0\x9F\x8C\xB2", 24), 24, true},
        {"spaces count", " " + std::string(23, 'x') + " ", 24, false},
        {"spaces around kept", " Pines ", 24, true},
        {"no-break space inside", "Hollow\xC2\xA0Pines", 24, true},
        {"only spaces", "   ", 24, false},
        {"only ideographic space", "\xE3\x80\x80", 24, false},
        {"empty", "", 24, false},
        {"NUL", std::string("a\0b", 3), 24, false},
        {"carriage return", "a\rb", 24, false},
        {"DEL", "a\x7F", 24, false},
        {"C1 control", "a\xC2\x9F", 24, false},
        {"U+202A", "a\xE2\x80\xAA", 24, false},
        {"U+2069", "a\xE2\x81\xA9", 24, false},
        {"U+200F mark is allowed", "a\xE2\x80\x8F", 24, true},
        {"less than", "1 < 2", 24, false},
        {"greater than", "2 > 1", 24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_display_text(c.text, c.max), c.display);
    }
}

TEST(SponsorshipFetch, ContentTypeMustBeJsonInAnyCaseWithParameters) {
    struct Case {
        const char* value;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"APPLICATION/JSON", true},
        {" application/json ;charset=utf-8", true},
        {"application/json\t", true},
        {"text/json", false},
        {"application/json5", false},
        {"application/jsonx; a=b", false},
        {"application/ld+json", false},
        {"", false},
        {"application/json; name=\xC3\xA9", false},
        {"application/json\x01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_json_content_type(c.value), c.json);
    }
}

TEST(SponsorshipFetch, ShippedSettings) {
    const SponsorshipFetchOptions options;
    EXPECT_EQ(options.timeout, std::chrono::milliseconds(5'000));
    EXPECT_EQ(options.max_body_bytes, 65'536U);
    EXPECT_EQ(options.test_trust, nullptr);
    const HttpRequestOptions request = sponsorship_request_options(options);
    EXPECT_EQ(request.max_redirects, 0);
    EXPECT_EQ(request.protocols, "https");
    EXPECT_FALSE(request.accept_gzip);
    EXPECT_EQ(request.headers,
              (std::vector<std::string>{"Accept: application/json", "Cache-Control: no-cache"}));
    const std::string url = default_sponsorship_feed_url();
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/sponsorships/current.json")) << url;
}

} // namespace
} // namespace vextral::desktop
