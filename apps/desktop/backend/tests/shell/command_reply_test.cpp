#include "shell/command_reply.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace vextral::desktop {
namespace {

struct Answer {
    bool ok;
    std::string json;
};

// Collects what the page would receive.
struct PageSide {
    std::mutex mutex;
    std::vector<Answer> answers;

    CommandReply::Sink sink() {
        return [this](bool ok, std::string json) {
            std::lock_guard lock(mutex);
            answers.push_back({ok, std::move(json)});
        };
    }
};

TEST(CommandReply, FirstAnswerWinsAcrossCopies) {
    PageSide page;
    {
        CommandReply reply("echo", page.sink());
        CommandReply copy = reply;
        copy.resolve(R"({"a":1})");
        reply.reject(R"("late")");
        copy.resolve("2");
    }
    ASSERT_EQ(page.answers.size(), 1u);
    EXPECT_TRUE(page.answers[0].ok);
    EXPECT_EQ(page.answers[0].json, R"({"a":1})");
}

// A body that drops its reply must not leave the page's promise pending for ever.
TEST(CommandReply, DroppedWithoutAnswerRejectsNamingTheCommand) {
    PageSide page;
    {
        CommandReply reply("refresh_servers", page.sink());
        CommandReply copy = reply;
    }
    ASSERT_EQ(page.answers.size(), 1u);
    EXPECT_FALSE(page.answers[0].ok);
    EXPECT_EQ(page.answers[0].json, R"("Command refresh_servers ended without an answer")");
}

TEST(CommandReply, ConcurrentAnswersDeliverExactlyOne) {
    PageSide page;
    {
        CommandReply reply("join_server", page.sink());
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([reply, i] { reply.resolve(std::to_string(i)); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(page.answers.size(), 1u);
}

TEST(CommandReply, PlainErrorIsAJsonString) {
    EXPECT_EQ(plain_error_json("invalid args `serverId` for command `mod_diff`: \"x\""),
              R"("invalid args `serverId` for command `mod_diff`: \"x\"")");
}

} // namespace
} // namespace vextral::desktop
