/*
 * Runs the real program through HeadlessClient and calls get_operation_status, cancel_operation
 * and save_settings as the page would. The tests check both the JSON answers and the events the
 * program publishes. Each test starts from an empty temporary HOME and ends by asking the driver
 * to finish, expecting exit code 0.
 */
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::HeadlessClient;
using testing::TempDir;

// The two operation commands as the page reaches them, through the real program's dispatcher.
TEST(OperationCommandsHeadless, NoOperationBeforeTheFirstBegin) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    ASSERT_TRUE(driver.started());
    // Before any operation has begun, the status value is null.
    EXPECT_EQ(driver.call("get_operation_status"),
              (nlohmann::json{{"id", 1}, {"ok", true}, {"value", nullptr}}));

    // An unknown id gives a structured error object, while an argument of the wrong type or a
    // missing one fails in decoding with a plain string naming the command and the key.
    struct Row {
        const char* name;
        nlohmann::json args;
        nlohmann::json error;
    } rows[] = {
        {"no operation has that id",
         {{"operationId", "1"}},
         {{"code", "operation_not_found"},
          {"message", "This operation has already finished."},
          {"retryable", false}}},
        {"id given as a number",
         {{"operationId", 1}},
         "invalid args `operationId` for command `cancel_operation`: invalid type: integer `1`, expected a "
         "string"},
        {"id missing", nlohmann::json::object(),
         "invalid args `operationId` for command `cancel_operation`: command cancel_operation missing "
         "required key "
         "operationId"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer = driver.call("cancel_operation", row.args);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["error"], row.error);
    }
    EXPECT_EQ(driver.finish(), 0);
    // None of these calls begins an operation, so no operation-status event may appear among
    // everything the driver collected.
    for (const auto& event : driver.events()) {
        EXPECT_NE(event["event"], "operation-status") << event.dump();
    }
}

// A settings change is an operation of its own: it is published, stays readable after it ended,
// and takes the next id; being finished (and never cancellable) it cannot be cancelled.
TEST(OperationCommandsHeadless, SettingsChangeRunsAsAnOperation) {
    TempDir home;
    HeadlessClient driver({{"HOME", home.path().string()}});
    ASSERT_TRUE(driver.started());
    ASSERT_EQ(driver.call("save_settings", {{"patch", {{"profileName", "Survivor"}}}})["ok"], true);

    nlohmann::json last;
    // Waits through operation-status events until one reports done; a null event means the wait
    // ran out without one.
    while (last.is_null() || last["payload"]["state"] != "done") {
        last = driver.wait_for_event("operation-status");
        ASSERT_FALSE(last.is_null()) << "no operation-status event with state done";
    }
    const auto status = driver.call("get_operation_status");
    // The status read afterwards equals that last event's payload, so a finished operation stays
    // readable.
    EXPECT_EQ(status["value"], last["payload"]);
    EXPECT_EQ(status["value"]["operationId"], "1");
    EXPECT_EQ(status["value"]["kind"], "settings");
    EXPECT_EQ(status["value"]["cancellable"], false);
    EXPECT_EQ(status["value"]["error"], nullptr);
    EXPECT_EQ(driver.call("cancel_operation", {{"operationId", "1"}})["error"]["code"],
              "operation_not_found");

    ASSERT_EQ(driver.call("save_settings", {{"patch", {{"extraLaunchArgs", "-cpuCount=4"}}}})["ok"], true);
    // The second settings change takes id 2.
    EXPECT_EQ(driver.call("get_operation_status")["value"]["operationId"], "2");
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace vextral::desktop
