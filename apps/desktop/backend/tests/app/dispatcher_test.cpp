#include "app/dispatcher.hpp"
#include "base/operation_registry.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::TempDir;
using testing::TestApp;

struct Answer {
    bool handled = false;
    bool ok = false;
    std::string json;
    std::thread::id thread;
};

// A call sent as the window sends it, its answer still to come: an unhandled name gets the
// shell's not-found text.
struct Sent {
    bool handled = false;
    std::future<Answer> answer;

    Answer get() {
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto got = answer.get();
        got.handled = handled;
        return got;
    }
};

Sent send(TestApp& test, std::string name, std::string args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    Sent sent{false, answered->get_future()};
    CommandReply reply(name, [answered](bool ok, std::string json) {
        answered->set_value(Answer{true, ok, std::move(json), std::this_thread::get_id()});
    });
    sent.handled = test.dispatcher().invoke(name, std::move(args), reply);
    if (!sent.handled) {
        reply.reject(CommandAnswer::plain_error(command_not_found(name)).json);
    }
    return sent;
}

Answer call(TestApp& test, std::string name, std::string args) {
    return send(test, std::move(name), std::move(args)).get();
}

TEST(CommandTable, ListsTheTwentyEightCommandsTwelveOfThemSynchronous) {
    const auto specs = command_specs();
    ASSERT_EQ(specs.size(), 28U);
    std::set<std::string_view> names;
    std::set<std::string_view> sync;
    for (const auto& spec : specs) {
        names.insert(spec.name);
        if (spec.runs == CommandRuns::synchronously) {
            sync.insert(spec.name);
        }
    }
    EXPECT_EQ(names.size(), 28U);
    // The others take longer than half a frame at the scale the window must stand, or wait on the disk.
    const std::set<std::string_view> expected_sync = {
        "get_update_status",    "check_for_updates", "apply_update",         "cancel_update",
        "get_operation_status", "cancel_operation",  "get_startup_warnings", "take_pending_deep_link",
        "snapshot_info",        "mod_diff",          "play_stats",           "progression"};
    EXPECT_EQ(sync, expected_sync);
}

struct DispatchCase {
    const char* name;
    const char* command;
    const char* args;
    bool handled;
    bool ok;
    std::string json;
};

TEST(Dispatch, MatchesNamesAndDecodesArguments) {
    TestApp test;
    const DispatchCase cases[] = {
        {"known command", "get_startup_warnings", "{}", true, true, "[]"},
        {"extra members change nothing", "get_startup_warnings", R"({"x":1})", true, true, "[]"},
        {"unknown name", "launch_rockets", "{}", false, false, R"("Command launch_rockets not found")"},
        {"letter case differs", "Get_Startup_Warnings", "{}", false, false,
         R"("Command Get_Startup_Warnings not found")"},
        {"trailing blank", "mod_diff ", "{}", false, false, R"("Command mod_diff  not found")"},
        {"leading blank", " mod_diff", "{}", false, false, R"("Command  mod_diff not found")"},
        {"prefix of a name", "mod_dif", "{}", false, false, R"("Command mod_dif not found")"},
        {"empty name", "", "{}", false, false, R"("Command  not found")"},
        {"missing required key", "mod_diff", "{}", true, false,
         R"("invalid args `serverId` for command `mod_diff`: command mod_diff missing required key serverId")"},
        {"wrong type", "mod_diff", R"({"serverId":42})", true, false,
         R"("invalid args `serverId` for command `mod_diff`: invalid type: integer `42`, expected a string")"},
        {"first failing key is named", "search_mods", "{}", true, false,
         R"("invalid args `text` for command `search_mods`: command search_mods missing required key text")"},
        {"limit as a text", "search_mods", R"({"text":"","limit":"5"})", true, false,
         R"("invalid args `limit` for command `search_mods`: invalid type: string \"5\", expected u64")"},
        {"negative limit", "search_mods", R"({"text":"","limit":-1})", true, false,
         R"("invalid args `limit` for command `search_mods`: invalid value: integer `-1`, expected u64")"},
        {"limit with a fraction", "search_mods", R"({"text":"","limit":1.5})", true, false,
         R"("invalid args `limit` for command `search_mods`: invalid type: floating point `1.5`, expected u64")"},
        {"limit past 64 bits", "search_mods", R"({"text":"","limit":100000000000000000000})", true, false,
         R"("invalid args `limit` for command `search_mods`: invalid type: floating point `100000000000000000000.0`, expected u64")"},
        // Faults are reported in the order of the argument record, not of the document.
        {"first key of the record fails first", "search_mods", R"({"limit":"x","text":5})", true, false,
         R"("invalid args `text` for command `search_mods`: invalid type: integer `5`, expected a string")"},
        {"null for a required text", "mod_diff", R"({"serverId":null})", true, false,
         R"("invalid args `serverId` for command `mod_diff`: invalid type: null, expected a string")"},
        {"arguments that are no object", "mod_diff", R"(["1.2.3.4:2302"])", true, false,
         R"("invalid args `serverId` for command `mod_diff`: command mod_diff missing required key serverId")"},
        {"arguments that do not parse", "cancel_operation", R"({"operationId":)", true, false,
         R"("invalid args `operationId` for command `cancel_operation`: EOF while parsing a value at line 1 column 15")"},
        // A key given twice is a decoding error of that key, at the top or inside a record; a
        // repeated key nobody asks for changes nothing.
        {"duplicate key", "cancel_operation", R"({"operationId":"7","operationId":"7"})", true, false,
         R"("invalid args `operationId` for command `cancel_operation`: duplicate field `operationId`")"},
        {"duplicate key inside a record", "query_servers",
         R"({"query":{"text":"a","sort":{"desc":true,"desc":false}}})", true, false,
         R"("invalid args `query` for command `query_servers`: duplicate field `desc`")"},
        {"duplicate key nobody asks for", "get_startup_warnings", R"({"x":1,"x":2})", true, true, "[]"},
        {"no operation yet", "get_operation_status", "{}", true, true, "null"},
        {"no pending link", "take_pending_deep_link", "{}", true, true, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(test, c.command, c.args);
        EXPECT_EQ(answer.handled, c.handled);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.json, c.json);
    }
}

TEST(Dispatch, SynchronousBodyAnswersOnTheCallingThread) {
    TestApp test;
    const auto answer = call(test, "get_startup_warnings", "{}");
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
}

// An asynchronous command decodes inside its task: the dispatcher has already returned handled
// when the argument error is answered, from a runtime worker.
TEST(Dispatch, AsynchronousBadArgumentIsAnsweredByItsTask) {
    TestApp test;
    struct Case {
        const char* name;
        const char* command;
        const char* args;
        std::string json;
    } cases[] = {
        {"join without server", "join_server", R"({"password":"hunter2"})",
         R"("invalid args `serverId` for command `join_server`: command join_server missing required key serverId")"},
        {"password of the wrong type", "join_server", R"({"serverId":"1.2.3.4:2302","password":7})",
         R"("invalid args `password` for command `join_server`: invalid type: integer `7`, expected a string")"},
        {"workshop id given as a number", "update_mods", R"({"workshopIds":["1",2]})",
         R"("invalid args `workshopIds` for command `update_mods`: invalid type: integer `2`, expected a string")"},
        {"workshop ids not a list", "remove_mods", R"({"workshopIds":"1"})",
         R"("invalid args `workshopIds` for command `remove_mods`: invalid type: string \"1\", expected a sequence")"},
        {"validUntil of the wrong type", "open_sponsorship", R"({"campaignId":"c","validUntil":"1"})",
         R"("invalid args `validUntil` for command `open_sponsorship`: invalid type: string \"1\", expected u64")"},
        {"validUntil missing", "open_sponsorship", R"({"campaignId":"c"})",
         R"("invalid args `validUntil` for command `open_sponsorship`: command open_sponsorship missing required key validUntil")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(test, c.command, c.args);
        EXPECT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, c.json);
        EXPECT_NE(answer.thread, std::this_thread::get_id());
    }
}

// The join runs without a password and stops at its first check: no DayZ folder is known.
TEST(Dispatch, PasswordMissingOrNullRunsWithoutOne) {
    TestApp test;
    for (const char* args :
         {R"({"serverId":"1.2.3.4:2302"})", R"({"serverId":"1.2.3.4:2302","password":null})"}) {
        SCOPED_TRACE(args);
        const auto answer = call(test, "join_server", args);
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.json.find("DayZ installation not found"), std::string::npos) << answer.json;
    }
}

TEST(Dispatch, StartupWarningsAreAnsweredInOrderOnEveryCall) {
    AppStateInit init;
    init.warnings = {"first \"one\"", "second"};
    TestApp test(std::move(init));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call(test, "get_startup_warnings", "{}").json, R"(["first \"one\"","second"])");
    }
}

TEST(Dispatch, PendingDeepLinkIsTakenOnce) {
    TestApp test;
    test.state().set_pending_deep_link("1.2.3.4:2302");
    EXPECT_EQ(call(test, "take_pending_deep_link", "{}").json, R"("1.2.3.4:2302")");
    EXPECT_EQ(call(test, "take_pending_deep_link", "{}").json, "null");
}

// A body that throws (here a settings save whose game probe runs out of memory, after the registry
// admitted it) answers its call with an internal error in a player's words, not the text of a lost
// reply, and lets go of what it held: the installed-mod list sent behind it (which waits for the
// save's scan) is answered, the operation ended interrupted, and the next operation is admitted.
TEST(Dispatch, ABodyThatThrowsAnswersAndLetsTheCallsBehindItGo) {
    const TempDir data;
    AppStateInit init;
    init.data_dir = data.path();
    TestApp test(std::move(init));
    test.host().make_probes_throw(true);
    auto thrown = send(test, "save_settings", R"({"patch":{"dayzPath":"/nowhere"}})");
    auto behind = send(test, "list_installed_mods", "{}");
    const auto answer = thrown.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"({"code":"internal_error","message":"Skelvane ran into an internal fault and )"
                           R"(stopped this request part-way. Try again; if it happens again, restart )"
                           R"(Skelvane.","retryable":true})");
    const auto listed = behind.get();
    EXPECT_TRUE(listed.ok) << listed.json;
    const auto status = call(test, "get_operation_status", "{}");
    EXPECT_TRUE(status.ok);
    EXPECT_NE(status.json.find(R"("state":"error")"), std::string::npos) << status.json;
    EXPECT_NE(status.json.find(R"("code":"interrupted")"), std::string::npos) << status.json;

    test.host().make_probes_throw(false);
    EXPECT_TRUE(call(test, "save_settings", R"({"patch":{"profileName":"After"}})").ok);
    EXPECT_EQ(test.state().operations->current()->state, "done");
    EXPECT_EQ(test.state().settings.read()->profile_name, "After");
    EXPECT_TRUE(std::filesystem::exists(data.path() / "settings.json"));
}

bool answered_already(Sent& sent) {
    return sent.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A star whose save of state.json waits for another writer of the record files (held here, as a
// slow disk sync holds it), the query of the favourites behind the star, and a settings save
// behind the query: the status and the cancel of the running operation are answered on the
// calling thread before the dispatcher returns, and the cancel reaches the operation. Once the
// write lets go, the star, the query and the save follow in order, the save refused as busy.
TEST(Dispatch, StatusAndCancelAnswerAtOnceWhileARecordWriteIsHeld) {
    const TempDir data;
    AppStateInit init;
    init.data_dir = data.path();
    TestApp test(std::move(init));
    const std::uint64_t mods[] = {100};
    auto download = begin_operation(test.state().operations, "update", std::nullopt, mods);
    ASSERT_TRUE(download);
    const std::string id = test.state().operations->current()->operation_id;

    std::unique_lock slow_write(test.state().persist_lock);
    auto star = send(test, "toggle_favorite", R"({"serverId":"192.0.2.10:2302"})");
    auto query = send(test, "query_servers", R"({"query":{"favoritesOnly":true}})");
    auto save = send(test, "save_settings", R"({"patch":{"profileName":"Later"}})");
    auto status = send(test, "get_operation_status", "{}");
    auto cancel = send(test, "cancel_operation", R"({"operationId":")" + id + R"("})");
    ASSERT_TRUE(answered_already(status)) << "the status waited";
    ASSERT_TRUE(answered_already(cancel)) << "the cancel waited";
    const auto running = status.get();
    EXPECT_EQ(running.thread, std::this_thread::get_id());
    EXPECT_NE(running.json.find(R"("operationId":")" + id + R"(")"), std::string::npos) << running.json;
    EXPECT_EQ(cancel.get().json, "null");
    EXPECT_FALSE(check_cancelled(*download)) << "the cancel reached the download";
    EXPECT_FALSE(answered_already(star));
    EXPECT_FALSE(answered_already(query));
    EXPECT_FALSE(answered_already(save));

    slow_write.unlock();
    EXPECT_EQ(star.get().json, "true");
    EXPECT_TRUE(query.get().ok);
    const auto refused = save.get();
    EXPECT_NE(refused.json.find(R"("code":"operation_busy")"), std::string::npos) << refused.json;
    EXPECT_EQ(test.state().settings.read()->profile_name, "");
    finish_operation_guard(*download, std::unexpected(operation_cancelled_error()));
}

TEST(CommandErrorRecord, SerialisesItsThreeMembersInOrder) {
    EXPECT_EQ(CommandAnswer::failure(command_error("operation_failed", "unknown server x")).json,
              R"({"code":"operation_failed","message":"unknown server x","retryable":true})");
    EXPECT_EQ(core::write_json(CommandError{"update_not_cancellable", "No.", false}),
              R"({"code":"update_not_cancellable","message":"No.","retryable":false})");
    EXPECT_EQ(storage_error_from(IoError{{}, "disk full"}),
              (CommandError{"storage_error", "Could not save or read local data: disk full", true}));
}

} // namespace
} // namespace vextral::desktop
