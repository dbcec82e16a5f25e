#include "catalog/snapshot_fetch.hpp"
#include "fakes/http_test_server.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace vextral::desktop {
namespace {

using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::HeadlessClient;
using testing::TempDir;

TEST(HeadlessDriver, FreshHomeHasNoStartupWarningsAndStaysEmpty) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    ASSERT_TRUE(driver.started());
    EXPECT_EQ(driver.call("get_startup_warnings"),
              (nlohmann::json{{"id", 1}, {"ok", true}, {"value", nlohmann::json::array()}}));
    EXPECT_EQ(driver.finish(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(HeadlessDriver, DamagedStateFileShowsAsAWarning) {
    TempDir home;
    testing::write_text(home / ".config/skelvane/SkelvanePreview/data/state.json", "{");
    HeadlessClient driver({{"HOME", home.path().string()}});
    const auto answer = driver.call("get_startup_warnings");
    ASSERT_TRUE(answer["ok"].get<bool>());
    ASSERT_EQ(answer["value"].size(), 1U);
    EXPECT_EQ(
        answer["value"][0],
        "Could not recover saved favorites and sessions: EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(driver.finish(), 0);
}

TEST(HeadlessDriver, AnswersErrorsAsValuesAndKeepsGoing) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    EXPECT_EQ(driver.call("no_such_command")["error"], "Command no_such_command not found");
    EXPECT_EQ(
        driver.call("mod_diff")["error"],
        "invalid args `serverId` for command `mod_diff`: command mod_diff missing required key serverId");
    // Asynchronous: answered by its task, matched by id. No DayZ folder is known in this HOME.
    const auto join = driver.call("join_server", {{"serverId", "1.2.3.4:2302"}, {"password", "secret"}});
    EXPECT_FALSE(join["ok"].get<bool>());
    EXPECT_EQ(join["error"]["code"], "operation_failed") << join.dump();
    driver.send_raw("this is not json");
    const auto refused = driver.next_answer();
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("invalid request line: ")) << refused.dump();
    EXPECT_EQ(driver.call("get_operation_status")["value"]["state"], "error");
    EXPECT_EQ(driver.finish(), 0);
}

// A line longer than any request is refused by its size, dropped past the bound unread, with the id
// its beginning names; the driver reads on. (A 200 MB line once ended it, its memory capped.)
TEST(HeadlessDriver, ALineOverTheBoundIsRefusedAndTheDriverReadsOn) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    std::string line = R"({"id":7,"cmd":"import_servers","args":{"text":")";
    line.append(std::size_t{17} * 1024 * 1024, 'a');
    line += R"("}})";
    driver.send_raw(line);
    const auto refused = driver.next_answer(std::chrono::seconds(60));
    EXPECT_EQ(refused["id"], 7) << refused.dump();
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(
        refused["error"],
        (nlohmann::json{{"code", "request_too_large"},
                        {"message", "This request is larger than the 16 MiB Skelvane takes in one request, "
                                    "so it was not read."},
                        {"retryable", false}}));
    EXPECT_EQ(driver.call("get_startup_warnings")["ok"], true);
    EXPECT_EQ(driver.finish(), 0);
}

// The exact bytes of answer lines: the id is echoed as sent, whatever its JSON type; a line
// that is no request is answered without an id unless it named one.
TEST(HeadlessDriver, AnswerLinesEchoTheIdAsSent) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    const auto line_after = [&](const std::string& request) {
        driver.send_raw(request);
        return driver.process().read_line().value_or("(no line)");
    };
    EXPECT_EQ(line_after(R"({"id":"a\u0041","cmd":"get_startup_warnings"})"),
              R"({"id":"aA","ok":true,"value":[]})");
    EXPECT_EQ(line_after(R"({"cmd":"get_startup_warnings","args":{},"id":[1, {"x":null}]})"),
              R"({"id":[1,{"x":null}],"ok":true,"value":[]})");
    EXPECT_EQ(line_after(R"({"id":null,"cmd":"no_such_command"})"),
              R"({"id":null,"ok":false,"error":"Command no_such_command not found"})");
    EXPECT_EQ(line_after(R"({"cmd":"get_startup_warnings"})"), R"({"ok":true,"value":[]})");
    EXPECT_EQ(line_after(R"({"id":2,"cmd":5})"),
              R"({"id":2,"ok":false,"error":"invalid request line: \"cmd\" must be a text"})");
    EXPECT_EQ(line_after(R"({"id":3})"),
              R"({"id":3,"ok":false,"error":"invalid request line: \"cmd\" must be a text"})");
    EXPECT_EQ(line_after(R"([1])"),
              R"({"ok":false,"error":"invalid request line: a request is a JSON object"})");
    EXPECT_EQ(line_after(R"({"id":4,"cmd":"x",})"),
              R"({"id":4,"ok":false,"error":"invalid request line: trailing comma at line 1 column 19"})");
    EXPECT_EQ(line_after(R"({"id":5,"id":6,"cmd":"get_startup_warnings"})"),
              R"({"id":6,"ok":true,"value":[]})");
    EXPECT_EQ(driver.finish(), 0);
}

// A line that is no request is still answered with its id whenever the id can be read, whatever
// the rest of the line holds: a caller matching answers by id would otherwise wait for ever.
TEST(HeadlessDriver, AnswersEveryLineWhoseIdCanBeReadWithThatId) {
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    struct Case {
        const char* name;
        std::string line;
        const char* id; // as the answer echoes it; null: the answer has none
    } cases[] = {
        {"a number out of range after the id", R"({"id":1,"cmd":"get_startup_warnings","args":{"n":1e400}})",
         "1"},
        {"a number out of range before the id", R"({"args":{"n":1e400},"cmd":"get_startup_warnings","id":2})",
         "2"},
        {"a command not UTF-8", "{\"id\":3,\"cmd\":\"\xff\"}", "3"},
        {"a text not UTF-8 before the id", "{\"args\":\"\xc3(\",\"id\":4}", "4"},
        {"a key not UTF-8 before the id", "{\"\xff\":1,\"id\":5}", "5"},
        {"nesting too deep after the id", R"({"id":6,"args":)" + deep + "}", "6"},
        {"nesting too deep before the id", R"({"args":)" + deep + R"(,"id":7})", "7"},
        {"a lone surrogate", R"({"id":8,"cmd":"\ud800"})", "8"},
        {"a control character in a text", "{\"id\":9,\"cmd\":\"a\tb\"}", "9"},
        {"a trailing comma", R"({"id":10,"cmd":"x",})", "10"},
        {"text after the object", R"({"id":11,"cmd":"x"} x)", "11"},
        {"cut short", R"({"id":12,"cmd":"get_startup_)", "12"},
        {"an id of any kind", R"({"id":[1,{"x":null}],"args":1e400})", R"([1,{"x":null}])"},
        {"an id written with an escape", R"({"id":"a\u0041","args":1e400})", R"("aA")"},
        {"the id's key written with an escape", R"({"\u0069d":15,"args":1e400})", "15"},
        {"an id given twice", R"({"id":16,"id":17,"args":1e400})", "17"},
        {"a text id of brackets and quotes", R"({"args":[1e400],"id":"]}\"{["})", R"("]}\"{[")"},
        {"white space everywhere", R"( { "id" : 18 , "args" : 1e400 } )", "18"},
        {"an id out of range", R"({"id":1e400,"cmd":"x"})", nullptr},
        {"an id not UTF-8", "{\"id\":\"\xff\"}", nullptr},
        {"no object", R"([{"id":1})", nullptr},
        {"a member that breaks off before the id", R"({"args":"open,"id":1})", nullptr},
        {"no id", R"({"cmd":"x",})", nullptr},
    };
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.send_raw(c.line);
        const auto answer = driver.process().read_line().value_or("(no line)");
        const std::string start = c.id != nullptr ? std::string(R"({"id":)") + c.id + "," : "{";
        EXPECT_TRUE(answer.starts_with(start + R"("ok":false,"error":"invalid request line: )")) << answer;
    }
    EXPECT_EQ(driver.finish(), 0);
}

// The end of input ends the driver as closing ends the window, whatever is in flight. Waiting for a
// snapshot fetch the server never answers would take at least the fetch's own time limit, which
// began before the input closed.
TEST(HeadlessDriver, EndsBeforeAHangingFetchCouldTimeOut) {
    std::promise<void> asked;
    std::once_flag first;
    auto server = FakeHttpServer::start([&](const FakeHttpRequest&) {
        std::call_once(first, [&] { asked.set_value(); });
        return FakeHttpResponse::with_status(200).with_framing(FakeHttpResponse::Framing::no_answer);
    });
    ASSERT_TRUE(server);
    TempDir home;
    HeadlessClient driver(
        {{"HOME", home.path().string()}, {"SKELVANE_SNAPSHOT_URL", server->url("/v1/snapshot")}});
    ASSERT_TRUE(driver.started());
    (void)driver.send("refresh_servers");
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.finish(), 0);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_LT(took, FetchOptions{}.timeout)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A command gets its argument text exactly as the line holds it, as from the window: a key given
// twice there is refused as the dispatcher refuses it, not lost to a parsed copy of the line.
TEST(HeadlessDriver, HandsTheArgumentTextOnAsReceived) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    struct Case {
        const char* name;
        const char* request;
        const char* answer;
    } cases[] = {
        {"key given twice", R"({"id":1,"cmd":"toggle_favorite","args":{"serverId":"a","serverId":"b"}})",
         R"({"id":1,"ok":false,"error":"invalid args `serverId` for command `toggle_favorite`: duplicate field `serverId`"})"},
        {"key given twice, once escaped, among blanks",
         R"({"id":2,"cmd":"toggle_favorite","args": { "serverId" : "a" , "serverId":"a" } })",
         R"({"id":2,"ok":false,"error":"invalid args `serverId` for command `toggle_favorite`: duplicate field `serverId`"})"},
        {"key given twice inside a record",
         R"({"id":3,"cmd":"query_servers","args":{"query":{"sort":{"key":"name","desc":true,"desc":false}}}})",
         R"({"id":3,"ok":false,"error":"invalid args `query` for command `query_servers`: duplicate field `desc`"})"},
        {"repeated key nobody asks for", R"({"id":4,"cmd":"get_startup_warnings","args":{"x":1,"x":2}})",
         R"({"id":4,"ok":true,"value":[]})"},
        {"the last of two argument members counts",
         R"({"id":5,"cmd":"mod_diff","args":{"serverId":"a","serverId":"b"},"args":{}})",
         R"({"id":5,"ok":false,"error":"invalid args `serverId` for command `mod_diff`: command mod_diff missing required key serverId"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.send_raw(c.request);
        EXPECT_EQ(driver.process().read_line().value_or("(no line)"), c.answer);
    }
    EXPECT_EQ(driver.finish(), 0);
}

// The most verbose log level still never shows the join password or any other argument.
TEST(HeadlessDriver, LogsNeverShowCommandArguments) {
    TempDir home;
    TempDir logs;
    const auto log_file = logs / "driver.log";
    {
        HeadlessClient driver({{"HOME", home.path().string()}, {"SKELVANE_LOG", "trace"}}, log_file);
        driver.call("join_server", {{"serverId", "1.2.3.4:2302"}, {"password", "pw-7f3a9c"}});
        driver.call("join_server", {{"serverId", 5}, {"password", "pw-7f3a9c"}});
        EXPECT_EQ(driver.finish(), 0);
    }
    const auto log = testing::read_text(log_file);
    EXPECT_NE(log.find("command join_server"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw-7f3a9c"), std::string::npos) << log;
}

// End of input gives the answers still owed by asynchronous commands their grace: quick ones all
// come before the driver ends.
TEST(HeadlessDriver, EndOfInputWaitsForPendingAnswers) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    for (int i = 0; i < 20; ++i) {
        driver.send_raw(R"({"id":)" + std::to_string(i) + R"(,"cmd":"repair_mods"})");
    }
    driver.process().close_input();
    int answers = 0;
    while (driver.next_answer(std::chrono::seconds(10)).is_object()) {
        ++answers;
    }
    EXPECT_EQ(answers, 20);
    EXPECT_EQ(driver.process().wait(), 0);
}

} // namespace
} // namespace vextral::desktop
