#include "vextral/core/shared_text.hpp"
#include "vextral/core/snapshot.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vextral::core {
namespace {

TEST(SharedText, CopiesShareOneBlockAndCompareAsText) {
    const SharedText name("Community Framework");
    const SharedText copy = name;
    EXPECT_TRUE(copy.shares(name));
    EXPECT_EQ(copy.view(), "Community Framework");

    const SharedText equal(std::string("Community Framework"));
    EXPECT_FALSE(equal.shares(name));
    EXPECT_EQ(equal, name);
    EXPECT_EQ(name, "Community Framework");
    EXPECT_EQ(name, std::string_view("Community Framework"));
    EXPECT_LT(SharedText("A"), SharedText("B"));
    EXPECT_EQ(fmt::format("[{}]", name), "[Community Framework]");

    SharedText source = name;
    SharedText moved = std::move(source);
    EXPECT_TRUE(moved.shares(name));
    EXPECT_TRUE(source.empty()); // NOLINT(bugprone-use-after-move): a moved-from text is empty
    moved = SharedText();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved, "");
    EXPECT_EQ(SharedText(""), SharedText());
}

// Copies made and dropped on several threads at once must neither free the block early nor leak
// it (the sanitizer build catches both).
TEST(SharedText, CopiesOnSeveralThreadsAtOnce) {
    const SharedText name(std::string(100, 'n'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&name] {
            for (int i = 0; i < 20'000; ++i) {
                SharedText copy = name;
                SharedText other = copy;
                copy = SharedText();
                ASSERT_EQ(other.size(), 100U);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(name, std::string(100, 'n'));
}

JsonResult<SharedText> read_text(std::string_view json) {
    JsonReader reader(json);
    SharedText text;
    if (auto read = JsonCodec<SharedText>::read(reader, text); !read) {
        return std::unexpected(read.error());
    }
    return text;
}

TEST(SharedTextInterning, SharesEqualTextsReadWhileItLivesAndNoLonger) {
    std::optional<SharedText> kept;
    {
        const SharedTextInterning interning;
        const auto first = read_text(R"("Dabs Framework")");
        const auto again = read_text(R"("Dabs \u0046ramework")"); // escaped, equal once read
        ASSERT_TRUE(first && again);
        EXPECT_TRUE(first->shares(*again));
        kept = *first;
    }
    const auto after = read_text(R"("Dabs Framework")");
    const auto after_again = read_text(R"("Dabs Framework")");
    ASSERT_TRUE(after && after_again);
    EXPECT_FALSE(after->shares(*after_again));
    EXPECT_EQ(*kept, "Dabs Framework"); // outlives the table it came from
}

// Copies handed out while the table holds the text end before it, with it and after it, on this
// thread and another: the text must stay readable while any copy lives and be freed once (the
// sanitizer build checks both).
TEST(SharedTextInterning, CopiesEndingBeforeAndAfterTheTableFreeTheTextOnce) {
    std::vector<SharedText> after;
    {
        const SharedTextInterning interning;
        for (int i = 0; i < 100; ++i) {
            const auto read = read_text(R"("Community Framework")");
            ASSERT_TRUE(read);
            if (i % 10 == 0) {
                after.push_back(*read);
            }
        }
        // Pushes the text out of its slot while copies live: the count it kept must come back.
        for (int i = 0; i < 5'000; ++i) {
            ASSERT_TRUE(read_text(fmt::format("\"other {}\"", i)));
        }
        const auto again = read_text(R"("Community Framework")");
        ASSERT_TRUE(again);
        after.push_back(*again);
    }
    std::thread elsewhere([moved = std::vector<SharedText>(after.begin(), after.begin() + 5)]() mutable {
        for (const SharedText& text : moved) {
            EXPECT_EQ(text, "Community Framework");
        }
        moved.clear();
    });
    elsewhere.join();
    for (const SharedText& text : after) {
        EXPECT_EQ(text, "Community Framework");
    }
}

// Thousands of distinct texts fight over the table's slots: every one must still read as itself.
TEST(SharedTextInterning, TextsMeetingInOneSlotStayApart) {
    const SharedTextInterning interning;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10'000; ++i) {
            const std::string text = fmt::format("mod {} of the pool", i);
            const auto read = read_text(fmt::format("\"{}\"", text));
            ASSERT_TRUE(read);
            ASSERT_EQ(*read, text);
        }
    }
}

// A remembered text comes back only under its own key, and only when the bytes given start with the
// very source it was read from.
TEST(SharedTextInterning, RecallsATextOnlyUnderItsKeyFromItsSource) {
    const SharedTextInterning interning;
    const SharedText text = SharedTextInterning::share("A\"B");
    SharedTextInterning::remember(7, R"(A\"B)", text);
    struct Case {
        const char* name;
        std::uint64_t key;
        std::string_view written;
        bool recalled;
    } cases[] = {
        {"the source alone", 7, R"(A\"B)", true},
        {"the source before more bytes", 7, R"(A\"B"},{)", true},
        {"another key", 8, R"(A\"B)", false},
        {"a shorter text", 7, R"(A\")", false},
        {"another source of the same text", 7, R"(A\u0022B)", false},
        {"nothing", 7, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedText out;
        std::size_t size = 0;
        EXPECT_EQ(SharedTextInterning::recall(c.key, c.written, out, size), c.recalled);
        if (c.recalled) {
            EXPECT_TRUE(out.shares(text));
            EXPECT_EQ(size, 4U);
        }
    }
}

// A key remembered again holds its latest text only; without an interning nothing is remembered.
TEST(SharedTextInterning, RemembersOneTextPerKeyWhileItLives) {
    SharedText out;
    std::size_t size = 0;
    SharedTextInterning::remember(1, "A", SharedText("A"));
    EXPECT_FALSE(SharedTextInterning::recall(1, "A", out, size));
    const SharedTextInterning interning;
    SharedTextInterning::remember(1, "A", SharedText("A"));
    SharedTextInterning::remember(1, "B", SharedText("B"));
    EXPECT_FALSE(SharedTextInterning::recall(1, "A", out, size));
    ASSERT_TRUE(SharedTextInterning::recall(1, "B", out, size));
    EXPECT_EQ(out, "B");
    const std::string long_source(200, 'n');
    SharedTextInterning::remember(2, long_source, SharedText(long_source));
    EXPECT_FALSE(SharedTextInterning::recall(2, long_source, out, size)); // too long to keep
}

// Thousands of keys fight over the sets: a key recalled must give its own text, never another's,
// and every text must be freed once (the sanitizer build checks that).
TEST(SharedTextInterning, KeysMeetingInOneSetStayApart) {
    std::vector<SharedText> kept;
    {
        const SharedTextInterning interning;
        for (std::uint64_t key = 1; key <= 5'000; ++key) {
            const std::string text = fmt::format("mod {}", key);
            SharedTextInterning::remember(key, text, SharedTextInterning::share(text));
        }
        for (int round = 0; round < 2; ++round) {
            for (std::uint64_t key = 1; key <= 5'000; ++key) {
                const std::string text = fmt::format("mod {}", key);
                SharedText out;
                std::size_t size = 0;
                if (SharedTextInterning::recall(key, text, out, size)) {
                    ASSERT_EQ(out, text);
                    ASSERT_EQ(size, text.size());
                    kept.push_back(out);
                }
            }
        }
        EXPECT_FALSE(kept.empty());
    }
    for (const SharedText& text : kept) {
        EXPECT_TRUE(text.view().starts_with("mod "));
    }
}

TEST(SharedTextInterning, AListDocumentHoldsEachModNameOnce) {
    const std::string document = R"({"schema":2,"generatedAt":1,"servers":[
        {"ip":"127.0.0.1","gamePort":2302,"queryPort":27016,"name":"a","map":"m","players":0,
         "maxPlayers":60,"version":"1.26","firstPersonOnly":false,"battlEye":true,"password":false},
        {"ip":"127.0.0.2","gamePort":2302,"queryPort":27016,"name":"b","map":"m","players":0,
         "maxPlayers":60,"version":"1.26","firstPersonOnly":false,"battlEye":true,"password":false}],
        "modSets":[[{"workshopId":"1559212036","name":"Community Framework"}],
                   [{"workshopId":"1559212036","name":"Community Framework"},
                    {"workshopId":"1564026768","name":"Community Online Tools"}]],
        "serverModSets":[0,1]})";
    const auto wire = parse_wire_document(document);
    ASSERT_TRUE(wire) << wire.error().message;
    ASSERT_EQ(wire->servers.size(), 2U);
    const SharedModList& first = wire->servers[0].mods;
    const SharedModList& second = wire->servers[1].mods;
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_TRUE(first[0].name.shares(second[0].name));
    EXPECT_EQ(second[1].name, "Community Online Tools");
}

} // namespace
} // namespace vextral::core
