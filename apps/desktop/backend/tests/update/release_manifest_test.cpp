/*
 * Tests validate_release_manifest. It takes a parsed JSON manifest, the running version, an
 * attempt id and a ReleaseLocation, and returns either an error or an optional Release that is
 * filled only when the manifest offers something newer. Manifests are assembled from
 * ManifestParts, so each case swaps or drops one raw JSON fragment of an otherwise valid manifest.
 * Every rule is checked even when nothing is offered, and a refusal carries one of two codes, each
 * with a fixed message. The file also checks the manifest address and semantic-version precedence.
 */
#include "config/semantic_version.hpp"
#include "update/release_manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

// Every accepted download address must match this origin, channel and suffix. good_url shows the
// shape: origin, /downloads/, channel, version, then a file name ending in the suffix.
const ReleaseLocation location{"https://updates.example.invalid", "linux-x86_64", "preview", ".tar.gz"};
constexpr std::string_view good_url =
    "https://updates.example.invalid/downloads/preview/1.2.0/skelvane-1.2.0.tar.gz";

// Raw JSON fragments of a manifest; an empty optional leaves the key out.
struct ManifestParts {
    // Each value is raw JSON, so strings keep their quotes and the size is a bare number. The
    // defaults form a manifest that is offered to 1.1.9.
    std::optional<std::string> version = R"("1.2.0")";
    std::optional<std::string> notes = R"("Fixes.")";
    std::optional<std::string> pub_date = R"("2026-12-01T10:00:00Z")";
    std::optional<std::string> url = fmt::format(R"("{}")", good_url);
    std::optional<std::string> signature = R"("c2lnbmF0dXJl")";
    std::optional<std::string> size = "1000";
};

// Builds the platform entry from url, signature and size, then the top level from version, notes,
// pub_date and a platforms object keyed only by linux-x86_64. The defaults give
// {"version":"1.2.0",…,"platforms":{"linux-x86_64":{"url":…,"size":1000}}}.
std::string manifest_text(const ManifestParts& parts) {
    std::string entry;
    const auto add = [](std::string& into, std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            // A comma precedes every key except the first, so leaving any key out still yields
            // valid JSON.
            into += fmt::format("{}\"{}\":{}", into.empty() ? "" : ",", key, *value);
        }
    };
    add(entry, "url", parts.url);
    add(entry, "signature", parts.signature);
    add(entry, "size", parts.size);
    std::string top;
    add(top, "version", parts.version);
    add(top, "notes", parts.notes);
    add(top, "pub_date", parts.pub_date);
    // Doubled braces are fmt's escapes for literal braces. platforms is always written, even
    // around an empty entry.
    add(top, "platforms", fmt::format(R"({{"linux-x86_64":{{{}}}}})", entry));
    return "{" + top + "}";
}

// Replaces only the address, quoting it as a JSON string; every other part keeps its default.
ManifestParts with_url(std::string url) {
    ManifestParts parts;
    parts.url = fmt::format(R"("{}")", url);
    return parts;
}

// A JSON string of exactly this many 'a' characters. For example, quoted(16'384) is 16'386
// characters of JSON text but 16'384 characters of content, which is what the limits count.
std::string quoted(std::size_t bytes) {
    return "\"" + std::string(bytes, 'a') + "\"";
}

// invalid and outside are the two codes a manifest can fail with. offered and current are outcomes
// of this test only, meaning a release is or is not returned.
constexpr std::string_view invalid = "update_manifest_invalid";
constexpr std::string_view outside = "update_url_invalid";
constexpr std::string_view offered = "offered";
constexpr std::string_view current = "current";

// A running 1.2.0-rc.1 is offered 1.2.0 because a pre-release ranks below its release. A manifest
// version with its own pre-release or build part is refused outright. The address rules are exact:
// port 443 written out passes, while an empty query or fragment, upper-case suffix, percent sign
// or sub folder does not. Notes that are a number are tolerated, but a size given as text is not.
// The size limit 536870912 is 512 MiB.
TEST(ReleaseManifest, EachRuleDecidesWithItsOwnError) {
    const std::string base = "https://updates.example.invalid/downloads/preview/1.2.0/";
    struct Case {
        const char* name;
        std::string manifest; // JSON text
        std::string running;
        std::string_view outcome; // an error code, `offered` or `current`
    } cases[] = {
        {"newer release", manifest_text({}), "1.1.9", offered},
        {"same version", manifest_text({}), "1.2.0", current},
        {"older release", manifest_text({}), "1.3.0", current},
        {"running a pre-release of it", manifest_text({}), "1.2.0-rc.1", offered},
        {"not an object", R"(["1.2.0"])", "1.1.9", invalid},
        {"version missing", manifest_text({.version = std::nullopt}), "1.1.9", invalid},
        {"version a number", manifest_text({.version = "120"}), "1.1.9", invalid},
        {"version with a leading zero", manifest_text({.version = R"("1.02.0")"}), "1.1.9", invalid},
        {"version with a v", manifest_text({.version = R"("v1.2.0")"}), "1.1.9", invalid},
        {"version pre-release", manifest_text({.version = R"("1.2.3-rc.1")"}), "1.1.9", invalid},
        {"version build metadata", manifest_text({.version = R"("1.2.3+abc")"}), "1.1.9", invalid},
        {"running version unparsable", manifest_text({}), "dev", invalid},
        {"notes at the limit", manifest_text({.notes = quoted(16'384)}), "1.1.9", offered},
        {"notes one over", manifest_text({.notes = quoted(16'385)}), "1.1.9", invalid},
        {"notes a number", manifest_text({.notes = "5"}), "1.1.9", offered},
        {"no entry for this platform", R"({"version":"1.2.0","platforms":{"windows-x86_64":{}}})", "1.1.9",
         invalid},
        {"platforms an array", R"({"version":"1.2.0","platforms":[]})", "1.1.9", invalid},
        {"url missing", manifest_text({.url = std::nullopt}), "1.1.9", invalid},
        {"url not an address", manifest_text({.url = R"("not an address")"}), "1.1.9", invalid},
        {"http", manifest_text(with_url("http://updates.example.invalid/downloads/preview/1.2.0/a.tar.gz")),
         "1.1.9", outside},
        {"another host",
         manifest_text(with_url("https://cdn.example.invalid/downloads/preview/1.2.0/a.tar.gz")), "1.1.9",
         outside},
        {"port 8443",
         manifest_text(with_url("https://updates.example.invalid:8443/downloads/preview/1.2.0/a.tar.gz")),
         "1.1.9", outside},
        {"port 443 written out",
         manifest_text(with_url("https://updates.example.invalid:443/downloads/preview/1.2.0/a.tar.gz")),
         "1.1.9", offered},
        {"user name",
         manifest_text(with_url("https://me@updates.example.invalid/downloads/preview/1.2.0/a.tar.gz")),
         "1.1.9", outside},
        {"empty query", manifest_text(with_url(base + "a.tar.gz?")), "1.1.9", outside},
        {"empty fragment", manifest_text(with_url(base + "a.tar.gz#")), "1.1.9", outside},
        {"version written otherwise in the path",
         manifest_text(with_url("https://updates.example.invalid/downloads/preview/1.2.00/a.tar.gz")),
         "1.1.9", outside},
        {"another channel",
         manifest_text(with_url("https://updates.example.invalid/downloads/stable/1.2.0/a.tar.gz")), "1.1.9",
         outside},
        {"plain file name", manifest_text(with_url(base + "Skelvane_1.2.0-x64.tar.gz")), "1.1.9", offered},
        {"only the suffix", manifest_text(with_url(base + ".tar.gz")), "1.1.9", offered},
        {"suffix in upper case", manifest_text(with_url(base + "a.TAR.GZ")), "1.1.9", outside},
        {"the Windows package", manifest_text(with_url(base + "setup.exe")), "1.1.9", outside},
        {"sub folder", manifest_text(with_url(base + "sub/a.tar.gz")), "1.1.9", outside},
        {"percent sign", manifest_text(with_url(base + "a%20b.tar.gz")), "1.1.9", outside},
        {"suffix cut short", manifest_text(with_url(base + ".tar.g")), "1.1.9", outside},
        {"signature missing", manifest_text({.signature = std::nullopt}), "1.1.9", invalid},
        {"signature empty", manifest_text({.signature = R"("")"}), "1.1.9", invalid},
        {"signature at the limit", manifest_text({.signature = quoted(4'096)}), "1.1.9", offered},
        {"signature one over", manifest_text({.signature = quoted(4'097)}), "1.1.9", invalid},
        {"signature a number", manifest_text({.signature = "7"}), "1.1.9", invalid},
        {"size absent", manifest_text({.size = std::nullopt}), "1.1.9", offered},
        {"size null", manifest_text({.size = "null"}), "1.1.9", offered},
        {"size at the limit", manifest_text({.size = "536870912"}), "1.1.9", offered},
        {"size one over", manifest_text({.size = "536870913"}), "1.1.9", invalid},
        {"size 0", manifest_text({.size = "0"}), "1.1.9", invalid},
        {"size negative", manifest_text({.size = "-5"}), "1.1.9", invalid},
        {"size with a fraction", manifest_text({.size = "10.5"}), "1.1.9", invalid},
        {"size as text", manifest_text({.size = R"("1000")"}), "1.1.9", invalid},
        // Every rule applies although nothing newer is offered.
        {"older release with a bad address",
         manifest_text(with_url("https://cdn.example.invalid/downloads/preview/1.2.0/a.tar.gz")), "1.3.0",
         outside},
        {"older release with a bad size", manifest_text({.size = "0"}), "1.3.0", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases test the validator, not the parser, so each manifest must first parse as JSON.
        const auto parsed = core::parse_json_value(c.manifest);
        ASSERT_TRUE(parsed) << core::describe(parsed.error());
        // The attempt id "7" is passed through. An offered release's id joins it to the version,
        // as the next test shows.
        const auto result = validate_release_manifest(*parsed, c.running, "7", location);
        if (c.outcome == offered || c.outcome == current) {
            // A success holds an optional: filled for offered, empty for current.
            ASSERT_TRUE(result) << result.error().code;
            EXPECT_EQ(result->has_value(), c.outcome == offered);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, c.outcome);
            EXPECT_EQ(result.error().message,
                      c.outcome == invalid ? manifest_invalid_message : url_invalid_message);
            // Every refusal in these cases is retryable.
            EXPECT_TRUE(result.error().retryable);
        }
    }
}

TEST(ReleaseManifest, OfferedReleaseCarriesTheAttemptIdAndTheManifestsValues) {
    const auto full = core::parse_json_value(manifest_text({}));
    ASSERT_TRUE(full);
    const auto release = validate_release_manifest(*full, "1.1.9", "7", location);
    ASSERT_TRUE(release && *release);
    // The release id is the attempt id, a colon and the version, here "7:1.2.0".
    EXPECT_EQ(**release, (Release{"7:1.2.0", "1.2.0", "2026-12-01T10:00:00Z", "Fixes.", 1000}));

    // A pub_date that is not a string becomes empty instead of refusing the manifest. Missing
    // notes become an empty string, and a missing size stays empty.
    const auto bare =
        core::parse_json_value(manifest_text({.notes = std::nullopt, .pub_date = "3", .size = std::nullopt}));
    ASSERT_TRUE(bare);
    const auto plain = validate_release_manifest(*bare, "1.1.9", "12", location);
    ASSERT_TRUE(plain && *plain);
    EXPECT_EQ(**plain, (Release{"12:1.2.0", "1.2.0", std::nullopt, "", std::nullopt}));
}

TEST(ReleaseManifest, ManifestAddressNamesChannelAndPlatform) {
    // The manifest address is origin + /updates/ + channel + / + platform + .json.
    EXPECT_EQ(manifest_url(location), "https://updates.example.invalid/updates/preview/linux-x86_64.json");
}

TEST(SemanticVersion, PrecedenceFollowsTheStandardsOrder) {
    // Each version is lower than the next (the example list of Semantic Versioning 2.0.0, item 11).
    const std::vector<std::string_view> ordered = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                                   "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                                   "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                                   "1.1.0",       "1.10.0",        "2.0.0"};
    // Each neighbouring pair is compared in both directions. This covers numeric identifiers
    // compared as numbers (beta.2 < beta.11, 1.1.0 < 1.10.0), a shorter pre-release list ranking
    // lower, and any pre-release ranking below its release.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        SCOPED_TRACE(fmt::format("{} < {}", ordered[i], ordered[i + 1]));
        const auto lower = read_semantic_version(ordered[i]);
        const auto higher = read_semantic_version(ordered[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less);
        EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater);
    }
    // Build metadata is ignored for precedence but kept in the canonical text.
    const auto with_build = read_semantic_version("1.0.0+build.5");
    const auto without = read_semantic_version("1.0.0");
    ASSERT_TRUE(with_build && without);
    EXPECT_EQ(compare_precedence(*with_build, *without), std::strong_ordering::equal);
    EXPECT_EQ(canonical_version_text(*with_build), "1.0.0+build.5");
}

} // namespace
} // namespace vextral::desktop
