/*
 * Tests the get_operation_status and cancel_operation dispatcher commands, and the status
 * forwarder that turns registry changes into operation-status events. The call helper sends a
 * command with JSON arguments through the TestApp dispatcher and blocks until the reply callback
 * fills a promise. Each test begins and finishes operations directly on the app's registry, then
 * checks the JSON the commands return or the events the forwarder records. Expected strings pin
 * the exact member order and error objects the page receives.
 */
#include "app/dispatcher.hpp"
#include "base/operation_registry.hpp"
#include "operations/operation_status_forwarder.hpp"
#include "support/test_app.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// A default Answer (not ok, empty json) is also what call returns when no reply arrives in time,
// so a timeout fails any later comparison as well.
struct Answer {
    bool ok = false;
    std::string json;
};

// Calls the dispatcher with JSON, as the page does.
Answer call(TestApp& test, std::string name, std::string args) {
    // The reply callback fulfils this promise, and call blocks on the matching future, which turns
    // an asynchronous reply into a plain return value.
    std::promise<Answer> answered;
    auto future = answered.get_future();
    CommandReply reply(name, [&answered](bool ok, std::string json) {
        answered.set_value(Answer{ok, std::move(json)});
    });
    // A true result only means the dispatcher took the command; the answer itself comes later
    // through the reply callback.
    EXPECT_TRUE(test.dispatcher().invoke(name, std::move(args), reply));
    // Ten seconds bounds the wait so a command that never answers fails the test instead of
    // hanging it.
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return future.get();
}

TEST(OperationCommands, StatusAndCancelThroughTheDispatcher) {
    TestApp test;
    auto& registry = test.state().operations;
    // With nothing begun, the registry has no status and the command writes JSON null.
    EXPECT_EQ(call(test, "get_operation_status", "{}").json, "null");

    // The first begin gets id "1" and starts in stage checking, cancellable, with empty progress
    // and no error, as the next expectation spells out.
    auto guard = begin_operation(registry, operation_kind::join, "1.2.3.4:2302", {});
    ASSERT_TRUE(guard);
    const auto running = call(test, "get_operation_status", "{}");
    EXPECT_TRUE(running.ok);
    EXPECT_EQ(running.json, R"({"operationId":"1","kind":"join","serverId":"1.2.3.4:2302","workshopIds":[],)"
                            R"("state":"running","stage":"checking","message":"Checking requirements",)"
                            R"("cancellable":true,"progress":[],"error":null})");

    // Accepting a cancel answers null, and cancelling the same id again is accepted again; a wrong
    // id is reported as already finished, and a numeric id is refused by argument parsing before
    // the registry is reached.
    struct Row {
        const char* name;
        const char* args;
        bool ok;
        std::string json;
    } rows[] = {
        {"accepted", R"({"operationId":"1"})", true, "null"},
        {"accepted again", R"({"operationId":"1"})", true, "null"},
        {"other id", R"({"operationId":"2"})", false,
         R"({"code":"operation_not_found","message":"This operation has already finished.","retryable":false})"},
        {"id as a number", R"({"operationId":1})", false,
         R"("invalid args `operationId` for command `cancel_operation`: invalid type: integer `1`, expected a string")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = call(test, "cancel_operation", row.args);
        EXPECT_EQ(answer.ok, row.ok);
        EXPECT_EQ(answer.json, row.json);
    }
    // After the accepted cancel, check_cancelled reports a failure to the operation's owner,
    // although the status JSON above did not change.
    EXPECT_FALSE(check_cancelled(*guard));

    // Finishing with the cancel error moves the state to cancelled, and from then on id "1" counts
    // as finished for cancel.
    finish_operation_guard(*guard, std::unexpected(operation_cancelled_error()));
    const auto finished = call(test, "get_operation_status", "{}");
    EXPECT_NE(finished.json.find(R"("state":"cancelled")"), std::string::npos) << finished.json;
    EXPECT_EQ(
        call(test, "cancel_operation", R"({"operationId":"1"})").json,
        R"({"code":"operation_not_found","message":"This operation has already finished.","retryable":false})");

    // Ids keep counting after a finished operation, so this one is "2"; settings operations are
    // never cancellable, so the cancel is refused with not_cancellable.
    auto settings = begin_operation(registry, operation_kind::settings, std::nullopt, {});
    ASSERT_TRUE(settings);
    EXPECT_EQ(
        call(test, "cancel_operation", R"({"operationId":"2"})").json,
        R"({"code":"not_cancellable","message":"This operation has reached a stage that cannot be cancelled.","retryable":false})");
}

TEST(OperationStatusForwarder, SendsNothingBeforeTheFirstOperation) {
    TestApp test;
    start_operation_status_forwarder(test.app());
    // The forwarder publishes nothing while the registry is empty; 50 ms is enough to see that no
    // event was sent.
    EXPECT_FALSE(test.events().wait_for_count(1, 50ms));
}

// Each change goes out as operation-status; bursts may merge, but the last event always carries
// the newest status.
TEST(OperationStatusForwarder, SendsTheNewestStatusAfterEveryChange) {
    TestApp test;
    start_operation_status_forwarder(test.app());
    auto& registry = test.state().operations;

    auto guard = begin_operation(registry, operation_kind::update, std::nullopt, {});
    ASSERT_TRUE(guard);
    // The begin alone produces the first event, whose payload is exactly the JSON of the current
    // status.
    ASSERT_TRUE(test.events().wait_for_count(1));
    EXPECT_EQ(test.events().events().front().name, "operation-status");
    EXPECT_EQ(test.events().events().front().payload, core::write_json(registry->current()));

    // One hundred progress reports followed by a finish give 101 further changes that the
    // forwarder may merge.
    for (std::uint64_t done = 1; done <= 100; ++done) {
        record_operation_progress(*guard, "450814997", done, 100);
    }
    finish_operation_guard(*guard, OperationResult(std::in_place, "1 mod updated"));
    const std::string newest = core::write_json(registry->current());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls until the last recorded event carries the newest status or ten seconds pass, waiting
    // up to 100 ms for each further event.
    while (test.events().events().back().payload != newest && std::chrono::steady_clock::now() < deadline) {
        (void)test.events().wait_for_count(test.events().events().size() + 1, 100ms);
    }
    const auto events = test.events().events();
    EXPECT_EQ(events.back().payload, newest);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "operation-status");
    }
    // At most one event per change: the begin, 100 progress reports and the finish make 102.
    EXPECT_LE(events.size(), 102U);
}

} // namespace
} // namespace vextral::desktop
