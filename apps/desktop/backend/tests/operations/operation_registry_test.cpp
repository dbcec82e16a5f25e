/*
 * Unit tests for OperationRegistry, which holds one operation at a time and reports it through
 * current(), subscribers and JSON. begin_operation either refuses with operation_busy or returns
 * an OperationGuard; the guard's owner sets stages, records progress and finishes it, and a guard
 * dropped unfinished ends the operation as interrupted. cancel_operation accepts by id only while
 * the operation is running and cancellable; acceptance changes no status field and is seen by the
 * owner through check_cancelled or wait_cancelled. enter_final_stage ends cancellability, and it
 * and cancel are raced to show exactly one of them wins. The last tests pin the JSON of statuses
 * and outcomes.
 */
#include "base/operation_registry.hpp"
#include "support/run_task.hpp"

#include <array>
#include <atomic>
#include <barrier>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::run_task;

// Workshop ids are passed as integers; the registry stores them as decimal strings in the given
// order.
constexpr std::array<std::uint64_t, 2> two_mods = {450814997, 1559212036};

// begin_operation takes the registry as a shared_ptr, so every test creates its own this way.
std::shared_ptr<OperationRegistry> make_registry() {
    return std::make_shared<OperationRegistry>();
}

// The process aborts on a refused begin because there is no guard to return; the failure is
// recorded first so the reason is reported.
OperationGuard begin_or_fail(const std::shared_ptr<OperationRegistry>& registry, std::string_view kind,
                             std::optional<std::string> server_id = std::nullopt) {
    auto guard = begin_operation(registry, kind, std::move(server_id), {});
    if (!guard) {
        ADD_FAILURE() << "begin refused: " << guard.error().message;
        std::abort();
    }
    return std::move(*guard);
}

// Yields no code both when there is no status and when the status has no error, so table rows
// compare a single optional.
std::optional<std::string> error_code(const std::optional<OperationStatus>& status) {
    if (!status || !status->error) {
        return std::nullopt;
    }
    return status->error->code;
}

using Kept = std::optional<OperationGuard>;

// Each row drives a fresh registry from empty into one state of the slot, keeping the guard it
// returns alive while the status is checked.
TEST(OperationRegistry, StateTable) {
    struct Expected {
        std::string operation_id;
        std::string state;
        std::string stage;
        std::string message;
        bool cancellable;
        std::optional<std::string> error;
    };
    struct Row {
        const char* name;
        // The returned Kept holds the guard alive while the status is read; returning nullopt lets
        // the guard be destroyed before the check.
        std::function<Kept(const std::shared_ptr<OperationRegistry>&)> drive;
        Expected expected;
    };
    // Builds a successful OperationResult carrying the message that becomes the final status
    // message.
    const auto ok = [](std::string message) { return OperationResult(std::in_place, std::move(message)); };
    const Row rows[] = {
        {"begin",
         [](const auto& r) -> Kept { return begin_or_fail(r, operation_kind::verify); },
         {"1", "running", "checking", "Checking requirements", true, std::nullopt}},
        {"settings begins not cancellable",
         [](const auto& r) -> Kept { return begin_or_fail(r, operation_kind::settings); },
         {"1", "running", "checking", "Checking requirements", false, std::nullopt}},
        {"stage change",
         [](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::join, "1.2.3.4:2302");
             // set_operation_stage returns a truthy result when the stage change is accepted;
             // stage and message both replace the checking defaults.
             EXPECT_TRUE(set_operation_stage(guard, operation_stage::linking, "Linking mods"));
             return guard;
         },
         {"1", "running", "linking", "Linking mods", true, std::nullopt}},
        {"final stage ends cancellability",
         [](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::join, "1.2.3.4:2302");
             // enter_final_stage is called on the registry, not on the guard, so it acts on
             // whatever operation is current; the launching stage makes it not cancellable.
             EXPECT_TRUE(enter_final_stage(*r, operation_stage::launching, "Starting DayZ"));
             return guard;
         },
         {"1", "running", "launching", "Starting DayZ", false, std::nullopt}},
        {"accepted cancel changes no field",
         [](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::update);
             EXPECT_TRUE(set_stage_downloading(guard, "Downloading 2 mods"));
             // The accepted cancel leaves stage, message and cancellable untouched; only
             // check_cancelled, which now reports a failure, shows it to the owner.
             EXPECT_TRUE(cancel_operation(*r, guard.operation_id()));
             EXPECT_FALSE(check_cancelled(guard));
             return guard;
         },
         {"1", "running", "downloading", "Downloading 2 mods", true, std::nullopt}},
        {"join success",
         [ok](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::join, "1.2.3.4:2302");
             EXPECT_TRUE(enter_final_stage(*r, operation_stage::launching, "Starting DayZ"));
             // A successful join that reached launching is reported in stage gameRunning, whereas
             // other kinds keep their last stage on success.
             finish_operation_guard(guard, ok("DayZ is running."));
             return guard;
         },
         {"1", "done", "gameRunning", "DayZ is running.", false, std::nullopt}},
        {"success of another kind keeps its stage",
         [ok](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::update);
             EXPECT_TRUE(set_stage_downloading(guard, "Downloading"));
             finish_operation_guard(guard, ok("2 mods updated"));
             return guard;
         },
         {"1", "done", "downloading", "2 mods updated", false, std::nullopt}},
        {"finish with the cancel error",
         [](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::update);
             EXPECT_TRUE(cancel_operation(*r, guard.operation_id()));
             // The error check_cancelled returns after a cancel is the cancel error, which gives
             // state cancelled, code cancelled and the message about Steam's own queue.
             finish_operation_guard(guard, std::unexpected(check_cancelled(guard).error()));
             return guard;
         },
         {"1", "cancelled", "checking",
          "Preparation cancelled. Steam may continue downloads in its own queue.", false, "cancelled"}},
        {"finish with another error",
         [](const auto& r) -> Kept {
             auto guard = begin_or_fail(r, operation_kind::remove);
             // Any other error gives state error, and the status message is the error's message.
             finish_operation_guard(guard, std::unexpected(command_error("helper_failed", "Steam said no.")));
             return guard;
         },
         {"1", "error", "checking", "Steam said no.", false, "helper_failed"}},
        {"guard dropped unfinished",
         [](const auto& r) -> Kept {
             (void)begin_or_fail(r, operation_kind::verify);
             // The guard is discarded before this returns, so its destructor ends the operation as
             // interrupted with a retryable error.
             return std::nullopt;
         },
         {"1", "error", "checking", "Operation interrupted; you can retry.", false, "interrupted"}},
        {"finished slot takes the next operation",
         [ok](const auto& r) -> Kept {
             auto first = begin_or_fail(r, operation_kind::repair);
             finish_operation_guard(first, ok("Links repaired"));
             // A finished operation frees the slot, and the next begin gets the following id, "2".
             return begin_or_fail(r, operation_kind::verify);
         },
         {"2", "running", "checking", "Checking requirements", true, std::nullopt}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto registry = make_registry();
        // kept outlives the checks below so the guard's destructor cannot change the status
        // mid-check.
        const Kept kept = row.drive(registry);
        const auto status = registry->current();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->operation_id, row.expected.operation_id);
        EXPECT_EQ(status->state, row.expected.state);
        EXPECT_EQ(status->stage, row.expected.stage);
        EXPECT_EQ(status->message, row.expected.message);
        EXPECT_EQ(status->cancellable, row.expected.cancellable);
        EXPECT_EQ(error_code(status), row.expected.error);
        // Every error recorded in a status carries the same message as the status and is
        // retryable, including the cancel error.
        if (status->error) {
            EXPECT_EQ(status->error->message, status->message);
            EXPECT_TRUE(status->error->retryable);
        }
    }
}

TEST(OperationRegistry, EmptyUntilTheFirstBegin) {
    auto registry = make_registry();
    EXPECT_FALSE(registry->current().has_value());
    // An empty status serialises as JSON null.
    EXPECT_EQ(core::write_json(registry->current()), "null");
}

TEST(OperationRegistry, BeginRecordsKindServerAndWorkshopIds) {
    auto registry = make_registry();
    auto guard = begin_operation(registry, operation_kind::update, std::nullopt, two_mods);
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->operation_id(), "1");
    const auto status = registry->current();
    EXPECT_EQ(status->kind, "update");
    EXPECT_EQ(status->server_id, std::nullopt);
    EXPECT_EQ(status->workshop_ids, (std::vector<std::string>{"450814997", "1559212036"}));
    // Progress starts empty; entries appear only once record_operation_progress is called.
    EXPECT_TRUE(status->progress.empty());
}

// A refused begin must not touch the running operation, publish anything or use up an id.
TEST(OperationRegistry, BusyRefusalChangesNothing) {
    // A runtime is needed only for the executor that subscribe takes.
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    auto registry = make_registry();
    auto running = begin_or_fail(registry, operation_kind::join, "1.2.3.4:2302");
    record_operation_progress(running, "450814997", 10, 100);
    const auto before = registry->current();
    // Subscribing after the begin means has_changed can only become true through a later change.
    auto receiver = registry->subscribe(runtime.executor());

    struct Attempt {
        const char* name;
        std::string_view kind;
        std::optional<std::string> server_id;
    } attempts[] = {
        {"same kind", operation_kind::join, "5.6.7.8:2302"},
        {"settings", operation_kind::settings, std::nullopt},
        {"application update", operation_kind::application_update, std::nullopt},
    };
    for (auto& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        // Every kind is refused while one runs, whatever its server id, including settings and
        // application updates.
        auto refused = begin_operation(registry, attempt.kind, attempt.server_id, two_mods);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  command_error("operation_busy",
                                "Another operation is running. Wait for it to finish or cancel it."));
    }
    // The status, including its progress entry, is unchanged after all three refusals.
    EXPECT_EQ(registry->current(), before);
    EXPECT_FALSE(receiver.has_changed());
    // check_cancelled succeeds, so the running operation was not cancelled by the refusals.
    EXPECT_TRUE(check_cancelled(running));

    finish_operation_guard(running, OperationResult(std::in_place, "done"));
    auto next = begin_or_fail(registry, operation_kind::verify);
    // The refused begins used no ids, so the next operation is "2" rather than "5".
    EXPECT_EQ(next.operation_id(), "2");
}

TEST(OperationRegistry, StaleOrForeignCallsChangeNothing) {
    auto registry = make_registry();
    auto old = begin_or_fail(registry, operation_kind::verify);
    finish_operation_guard(old, OperationResult(std::in_place, "Installed mods checked"));
    auto current = begin_or_fail(registry, operation_kind::update);
    const auto before = registry->current();

    // Finishing by the id of a finished operation or an unknown id is ignored.
    finish_operation(*registry, "1", std::unexpected(command_error("late", "A late finish.")));
    finish_operation(*registry, "77", OperationResult(std::in_place, "Unknown id."));
    // A guard of a finished operation still gets a truthy answer from set_operation_stage, yet
    // neither that call nor its progress or finish below alters the current operation.
    EXPECT_TRUE(set_operation_stage(old, operation_stage::linking, "Not mine"));
    record_operation_progress(old, "450814997", 1, 2);
    finish_operation_guard(old, std::unexpected(command_error("late", "A late finish.")));
    EXPECT_EQ(registry->current(), before);
}

// Reports update the matching entry in place, and new mods are appended, so the order is that of
// first report, not of the begin's workshop ids.
TEST(OperationRegistry, ProgressKeepsOneEntryPerModInOrderOfFirstReport) {
    auto registry = make_registry();
    auto guard = begin_operation(registry, operation_kind::update, std::nullopt, two_mods);
    ASSERT_TRUE(guard);
    record_operation_progress(*guard, "1559212036", 5, 50);
    record_operation_progress(*guard, "450814997", 1, 10);
    record_operation_progress(*guard, "1559212036", 40, 50);
    EXPECT_EQ(registry->current()->progress, (std::vector<OperationProgress>{
                                                 {"1559212036", 40, 50},
                                                 {"450814997", 1, 10},
                                             }));
}

TEST(OperationRegistry, CancelOperationAnswers) {
    struct Row {
        const char* name;
        std::function<std::string(const std::shared_ptr<OperationRegistry>&, Kept&)> drive; // answers the id
        std::optional<std::string> first; // error code of the first cancel, none for accepted
        // Error code of the second cancel of the same id, none for accepted.
        std::optional<std::string> second;
    };
    const Row rows[] = {
        {"running and cancellable, twice",
         [](const auto& r, Kept& kept) {
             kept = begin_or_fail(r, operation_kind::update);
             return kept->operation_id();
         },
         std::nullopt, std::nullopt},
        {"settings",
         [](const auto& r, Kept& kept) {
             kept = begin_or_fail(r, operation_kind::settings);
             return kept->operation_id();
         },
         "not_cancellable", "not_cancellable"},
        {"past the point of no return",
         [](const auto& r, Kept& kept) {
             kept = begin_or_fail(r, operation_kind::application_update);
             // application_update becomes not cancellable once it enters its installing final
             // stage.
             EXPECT_TRUE(enter_final_stage(*r, operation_stage::installing, "Installing"));
             return kept->operation_id();
         },
         "not_cancellable", "not_cancellable"},
        {"finished",
         [](const auto& r, Kept& kept) {
             kept = begin_or_fail(r, operation_kind::update);
             finish_operation_guard(*kept, OperationResult(std::in_place, "ok"));
             return kept->operation_id();
         },
         "operation_not_found", "operation_not_found"},
        {"unknown id",
         [](const auto& r, Kept& kept) {
             kept = begin_or_fail(r, operation_kind::update);
             // An operation is running, but "2" was never issued, so the answer is the same as for
             // a finished one.
             return std::string("2");
         },
         "operation_not_found", "operation_not_found"},
        {"nothing begun", [](const auto&, Kept&) { return std::string("1"); }, "operation_not_found",
         "operation_not_found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto registry = make_registry();
        Kept kept;
        const std::string id = row.drive(registry, kept);
        // Taken after the row's setup: no cancel answer, accepted or refused, may change the
        // status.
        const auto before = registry->current();
        // Each id is cancelled twice; an accepted cancel stays accepted on repeat, and each
        // refusal repeats the same code.
        for (const auto& expected : {row.first, row.second}) {
            const auto answer = cancel_operation(*registry, id);
            if (!expected) {
                EXPECT_TRUE(answer);
                continue;
            }
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().code, *expected);
            // Cancel refusals are never retryable, unlike errors recorded in a status.
            EXPECT_FALSE(answer.error().retryable);
        }
        EXPECT_EQ(registry->current(), before);
    }
}

TEST(OperationRegistry, CancelErrorsCarryTheirMessages) {
    auto registry = make_registry();
    auto settings = begin_or_fail(registry, operation_kind::settings);
    EXPECT_EQ(cancel_operation(*registry, "1").error().message,
              "This operation has reached a stage that cannot be cancelled.");
    // An id that was never issued gets the same already-finished message as a finished operation.
    EXPECT_EQ(cancel_operation(*registry, "9").error().message, "This operation has already finished.");
}

// After an accepted cancel the operation can no longer enter its final stage or change stage.
TEST(OperationRegistry, AcceptedCancelBlocksStageChanges) {
    auto registry = make_registry();
    auto guard = begin_or_fail(registry, operation_kind::join, "1.2.3.4:2302");
    ASSERT_TRUE(set_operation_stage(guard, operation_stage::linking, "Linking mods"));
    ASSERT_TRUE(cancel_operation(*registry, guard.operation_id()));
    const auto before = registry->current();
    // The refusal is operation_cancelled_error, whose code the race test below sees as
    // "cancelled".
    EXPECT_EQ(enter_final_stage(*registry, operation_stage::launching, "Starting DayZ").error(),
              operation_cancelled_error());
    EXPECT_EQ(set_operation_stage(guard, operation_stage::launching, "Starting DayZ").error(),
              operation_cancelled_error());
    EXPECT_EQ(set_stage_downloading(guard, "Downloading").error(), operation_cancelled_error());
    // The refused calls left the stage at linking.
    EXPECT_EQ(registry->current(), before);
}

// Cancel and the point of no return meet under the registry lock: for every operation exactly
// one wins, and the status agrees with the winner.
TEST(OperationRegistry, CancelAgainstFinalStageHasExactlyOneWinner) {
    // Each iteration begins a fresh join, releases both threads at once, and then checks which of
    // cancel and final stage won.
    constexpr int iterations = 3000;
    auto registry = make_registry();
    // Three parties take part: the test thread and both workers. Arriving at end after writing
    // results lets the test thread read the plain variables without a data race.
    std::barrier start(3);
    std::barrier end(3);
    std::string operation_id;
    bool cancel_won = false;
    bool final_won = false;
    std::optional<std::string> cancel_refusal;
    std::optional<std::string> final_refusal;
    // Checked by the workers right after start, so setting it and arriving once more lets both
    // threads return.
    std::atomic<bool> stop = false;

    std::thread canceller([&] {
        for (;;) {
            start.arrive_and_wait();
            if (stop) {
                return;
            }
            auto answer = cancel_operation(*registry, operation_id);
            cancel_won = answer.has_value();
            cancel_refusal = answer ? std::nullopt : std::optional(answer.error().code);
            end.arrive_and_wait();
        }
    });
    std::thread owner([&] {
        for (;;) {
            start.arrive_and_wait();
            if (stop) {
                return;
            }
            auto answer = enter_final_stage(*registry, operation_stage::launching, "Starting DayZ");
            final_won = answer.has_value();
            final_refusal = answer ? std::nullopt : std::optional(answer.error().code);
            end.arrive_and_wait();
        }
    });

    int cancels = 0;
    int finals = 0;
    for (int i = 0; i < iterations; ++i) {
        // Each previous guard was finished below, so this begin is never refused as busy.
        auto guard = begin_or_fail(registry, operation_kind::join, "1.2.3.4:2302");
        operation_id = guard.operation_id();
        start.arrive_and_wait();
        end.arrive_and_wait();
        const auto status = registry->current();
        // Both winning or neither winning is the failure this test exists to catch.
        if (cancel_won == final_won) {
            ADD_FAILURE() << "iteration " << i << ": cancel " << cancel_won << ", final stage " << final_won;
            break;
        }
        if (cancel_won) {
            ++cancels;
            // When cancel wins, the final stage is refused with the cancel code and the status
            // still shows checking and cancellable.
            EXPECT_EQ(final_refusal, "cancelled");
            EXPECT_TRUE(status->cancellable);
            EXPECT_EQ(status->stage, "checking");
            EXPECT_FALSE(check_cancelled(guard));
            finish_operation_guard(guard, std::unexpected(operation_cancelled_error()));
            EXPECT_EQ(registry->current()->state, "cancelled");
        } else {
            ++finals;
            // When the final stage wins, the cancel is refused as not cancellable and the status
            // shows launching.
            EXPECT_EQ(cancel_refusal, "not_cancellable");
            EXPECT_FALSE(status->cancellable);
            EXPECT_EQ(status->stage, "launching");
            EXPECT_TRUE(check_cancelled(guard));
            finish_operation_guard(guard, OperationResult(std::in_place, "DayZ is running."));
            EXPECT_EQ(registry->current()->state, "done");
        }
    }
    stop = true;
    start.arrive_and_wait();
    canceller.join();
    owner.join();
    // Every iteration ends with exactly one winner.
    EXPECT_EQ(cancels + finals, iterations);
    ::testing::Test::RecordProperty("cancel_wins", cancels);
    ::testing::Test::RecordProperty("final_stage_wins", finals);
}

TEST(OperationRegistry, WaitCancelledCompletesOnCancelFromAnotherThread) {
    // Two workers let both waits run while the cancel comes from another thread.
    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    auto registry = make_registry();
    auto guard = begin_or_fail(registry, operation_kind::update);
    // Two waits of one operation at once (helper output and the owner's own wait) both wake.
    auto first = asio::co_spawn(runtime.task_executor(), wait_cancelled(guard), asio::use_future);
    // Both waits observe the same operation.
    auto second = asio::co_spawn(runtime.task_executor(), wait_cancelled(guard), asio::use_future);
    // Before any cancel, the wait does not complete within 30 ms.
    EXPECT_EQ(first.wait_for(30ms), std::future_status::timeout);
    // The cancel is issued from a separate thread and must still wake both waits.
    std::thread([&] { ASSERT_TRUE(cancel_operation(*registry, "1")); }).join();
    EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
    // An already cancelled operation's wait completes at once.
    run_task(runtime, wait_cancelled(guard));
}

// A wait of a finished operation whose flag a newer begin replaced must not hang its owner.
TEST(OperationRegistry, WaitCancelledEndsWhenANewerOperationReplacesTheFlag) {
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    auto registry = make_registry();
    auto old = begin_or_fail(registry, operation_kind::verify);
    // This wait never sees a cancel of its own operation.
    auto waiting = asio::co_spawn(runtime.task_executor(), wait_cancelled(old), asio::use_future);
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
    finish_operation_guard(old, OperationResult(std::in_place, "ok"));
    // The newer begin replaces the old operation's flag, which ends the old wait without
    // cancelling the newer operation.
    auto newer = begin_or_fail(registry, operation_kind::verify);
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // Once replaced, a new wait of the old guard completes at once.
    run_task(runtime, wait_cancelled(old));
    EXPECT_TRUE(check_cancelled(newer));
}

// The owner's task raced against a cancel: the cancel wins, the owner finishes with the cancel
// error and the long wait is abandoned.
TEST(OperationRegistry, OwnerRacingItsWorkAgainstCancelStopsCancelled) {
    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    auto registry = make_registry();
    auto guard = begin_or_fail(registry, operation_kind::update);
    auto owner = asio::co_spawn(
        runtime.task_executor(),
        [&]() -> Task<void> {
            // This one-hour timer does not expire during the test, so only the cancel can end the
            // race.
            asio::steady_timer helper_run(co_await asio::this_coro::executor, 1h);
            // The || operator completes with whichever side finishes first, cancelling the other;
            // index 1 is the wait_cancelled side.
            auto winner = co_await (helper_run.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                                    wait_cancelled(guard));
            EXPECT_EQ(winner.index(), 1U);
            finish_operation_guard(guard, std::unexpected(check_cancelled(guard).error()));
        },
        asio::use_future);
    // Issued from the test thread while the owner is suspended in the race.
    ASSERT_TRUE(cancel_operation(*registry, "1"));
    ASSERT_EQ(owner.wait_for(10s), std::future_status::ready);
    // The owner finished with the cancel error, so the state is cancelled.
    EXPECT_EQ(registry->current()->state, "cancelled");
}

// A task dropped before it finished (here the losing side of a race) drops its guard, and the
// operation ends as interrupted instead of staying "running" for ever.
TEST(OperationRegistry, TaskDroppedMidwayEndsItsOperationInterrupted) {
    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    auto registry = make_registry();
    auto owner = [&]() -> Task<void> {
        auto guard = begin_or_fail(registry, operation_kind::join, "1.2.3.4:2302");
        EXPECT_TRUE(set_operation_stage(guard, operation_stage::downloading, "Downloading"));
        // Throws operation_aborted when the race cancels it, unwinding the frame and the guard.
        asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
        // The timer never expires during the test; the race below cancels this wait, and the guard
        // is destroyed while the frame unwinds.
        co_await forever.async_wait(asio::use_awaitable);
        finish_operation_guard(guard, OperationResult(std::in_place, "never reached"));
    };
    // The 20 ms timer wins, so the owner coroutine is cancelled before it can finish its
    // operation.
    run_task(runtime, [&]() -> Task<void> {
        asio::steady_timer soon(co_await asio::this_coro::executor, 20ms);
        (void)co_await (owner() || soon.async_wait(asio::as_tuple(asio::use_awaitable)));
    }());
    const auto status = registry->current();
    EXPECT_EQ(status->state, "error");
    // An interrupted operation keeps the stage it had reached.
    EXPECT_EQ(status->stage, "downloading");
    EXPECT_EQ(status->error, command_error("interrupted", "Operation interrupted; you can retry."));
    // The interrupted slot accepts a new begin.
    EXPECT_TRUE(begin_operation(registry, operation_kind::join, std::nullopt, {}));
}

TEST(OperationRegistry, MovedGuardInterruptsOnlyOnce) {
    auto registry = make_registry();
    std::optional<OperationGuard> moved;
    {
        // Moving the guard out leaves a moved-from guard whose destructor must not interrupt the
        // operation.
        auto guard = begin_or_fail(registry, operation_kind::verify);
        moved.emplace(std::move(guard));
    }
    // Still running after the moved-from guard was destroyed at the end of the block.
    EXPECT_EQ(registry->current()->state, "running");
    finish_operation_guard(*moved, OperationResult(std::in_place, "Installed mods checked"));
    moved.reset();
    // Destroying a finished guard does not overwrite done with interrupted.
    EXPECT_EQ(registry->current()->state, "done");
}

// Every change reaches a subscriber, and a receiver that wakes late sees the newest status.
TEST(OperationRegistry, PublishesEveryChangeNewestLast) {
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    auto registry = make_registry();
    auto receiver = registry->subscribe(runtime.executor());
    auto guard = begin_or_fail(registry, operation_kind::update);
    // The begin is published to the receiver.
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_EQ(receiver.borrow_and_update(), registry->current());
    record_operation_progress(guard, "450814997", 1, 2);
    ASSERT_TRUE(set_stage_downloading(guard, "Downloading"));
    finish_operation_guard(guard, OperationResult(std::in_place, "1 mod updated"));
    // Progress, stage and finish follow with no read between them; the receiver sees only the
    // newest, done with one progress entry.
    EXPECT_TRUE(receiver.has_changed());
    const auto last = receiver.borrow_and_update();
    EXPECT_EQ(last->state, "done");
    EXPECT_EQ(last->progress.size(), 1U);
}

TEST(OperationStatusJson, WritesMembersInRecordOrder) {
    OperationStatus status;
    status.operation_id = "3";
    status.kind = "update";
    status.workshop_ids = {"450814997"};
    status.state = "error";
    status.stage = "downloading";
    status.message = "Steam said \"no\".";
    // The largest 64-bit value must be written exactly as an integer.
    status.progress = {{"450814997", 7, 18446744073709551615ULL}};
    status.error = command_error("helper_failed", "Steam said \"no\".");
    EXPECT_EQ(
        core::write_json(status),
        R"({"operationId":"3","kind":"update","serverId":null,"workshopIds":["450814997"],"state":"error",)"
        R"("stage":"downloading","message":"Steam said \"no\".","cancellable":false,)"
        R"("progress":[{"workshopId":"450814997","bytesDone":7,"bytesTotal":18446744073709551615}],)"
        R"("error":{"code":"helper_failed","message":"Steam said \"no\".","retryable":true}})");
    // A bracketed IPv6 server id is written as a plain string, and a cleared error becomes null as
    // the last member.
    status.server_id = "[::1]:2302";
    status.error.reset();
    EXPECT_NE(core::write_json(status).find(R"("serverId":"[::1]:2302")"), std::string::npos);
    EXPECT_TRUE(core::write_json(status).ends_with(R"("error":null})"));
}

TEST(OperationStatusJson, WritesOutcome) {
    // An empty outcome writes empty arrays and an empty message rather than omitting members.
    EXPECT_EQ(core::write_json(OperationOutcome{}), R"({"done":[],"failed":[],"message":""})");
    EXPECT_EQ(
        core::write_json(OperationOutcome{{"1", "2"}, {{"3", "No longer on Steam."}}, "2 of 3 mods updated"}),
        R"({"done":["1","2"],"failed":[{"workshopId":"3","message":"No longer on Steam."}],)"
        R"("message":"2 of 3 mods updated"})");
}

} // namespace
} // namespace vextral::desktop
