/*
 * Exercises the shared application state that each TestApp builds: copy-on-write catalog
 * snapshots, the game path copy, saving favourites and sessions to state.json with a backup, and
 * storage errors raised from worker threads. It also covers the compile-time binding of each event
 * to one payload record, the StateStore that finds one object per type, and the error text
 * shared_state returns for an object that was never registered. Each test reads state through
 * test.state(), the runtime through test.runtime(), and emitted events through test.events(),
 * which records what reached the sink.
 */
#include "app/dispatcher.hpp"
#include "base/app_state.hpp"
#include "base/operation_registry.hpp"
#include "base/snapshot_status.hpp"
#include "bridge/events.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

namespace vextral::desktop {
namespace {

using testing::TempDir;
using testing::TestApp;

// A copy taken before a change keeps the old favourites: the change copied the index first.
TEST(CatalogSnapshot, CopyKeepsTheOldIndexWhenFavoritesChange) {
    TestApp test;
    // This snapshot still shares the local index, so the first make_local_index_mut below must
    // hand back a copy instead of the object `before` points at.
    const Catalog before = catalog_snapshot(test.state());
    {
        // The write guard lives until the end of this block, so the change and the revision bump
        // happen under one lock.
        auto catalog = test.state().catalog.write();
        make_local_index_mut(*catalog).favorites.insert("1.2.3.4:2302");
        // The revision is bumped by hand here; the expectations show a fresh TestApp starts at 1,
        // so it is 2 afterwards.
        ++catalog->list_revision;
    }
    EXPECT_TRUE(before.local_index->favorites.empty());
    EXPECT_EQ(before.list_revision, 1U);
    const Catalog after = catalog_snapshot(test.state());
    EXPECT_EQ(after.local_index->favorites, Favorites{"1.2.3.4:2302"});
    EXPECT_EQ(after.list_revision, 2U);
    // Different pointers show that the change went to a copy, not to the index the first snapshot
    // holds.
    EXPECT_NE(before.local_index, after.local_index);
}

// A copy handed out since the last change may still be read: the next change copies. With no
// copy taken since, the index is changed where it is.
TEST(CatalogSnapshot, IndexIsChangedInPlaceWhileNoCopyWasTakenSinceTheLastChange) {
    TestApp test;
    // The snapshot is a temporary that is gone at the end of this statement, yet the next call
    // still copies: what counts is that a snapshot was taken, not that it is still alive.
    const LocalIndex* handed_out = catalog_snapshot(test.state()).local_index.get();
    auto catalog = test.state().catalog.write();
    LocalIndex* changed = &make_local_index_mut(*catalog);
    EXPECT_NE(changed, handed_out);
    // A second call under the same write finds no snapshot taken since the copy, so it returns the
    // same object.
    EXPECT_EQ(&make_local_index_mut(*catalog), changed);
}

TEST(CatalogSnapshot, SharesTheServerListInsteadOfCopyingIt) {
    TestApp test;
    const Catalog a = catalog_snapshot(test.state());
    const Catalog b = catalog_snapshot(test.state());
    // Both snapshots point at one server list; taking a snapshot copies that pointer, not the
    // list.
    EXPECT_EQ(a.servers.get(), b.servers.get());
}

TEST(GamePathsCopy, NoneWithoutAKnownFolder) {
    TestApp test;
    // A default TestApp has no game folder set, so there is nothing to copy.
    EXPECT_FALSE(clone_game_paths(test.state()).has_value());
}

TEST(SaveState, WritesFavoritesAndSessionsAndKeepsTheLastGoodInTheBackup) {
    TempDir dir;
    AppStateInit init;
    // The data folder does not exist yet; save_state creates it along with state.json.
    init.data_dir = dir / "data";
    make_local_index_mut(init.catalog).favorites = {"a:1"};
    // The session fields run in this order: server id, server name, startedAt, endedAt, gameSeen,
    // as the JSON below shows.
    init.sessions = {{"a:1", "A", 5, 5, true}};
    TestApp test(std::move(init));
    ASSERT_TRUE(save_state(test.state()).has_value());
    const auto first = testing::read_text(dir / "data/state.json");
    // The output is compact, with keys in a fixed order and no whitespace, so it can be compared
    // byte for byte.
    EXPECT_EQ(first, R"({"favorites":["a:1"],"sessions":[{"serverId":"a:1","serverName":"A","startedAt":5,)"
                     R"("endedAt":5,"gameSeen":true}]})");
    // An open session has no end time; this second save moves the first file's exact text into
    // state.json.bak.
    test.state().sessions.write()->push_back({"a:1", "A", 9, std::nullopt, true});
    ASSERT_TRUE(save_state(test.state()).has_value());
    EXPECT_EQ(testing::read_text(dir / "data/state.json.bak"), first);
}

TEST(SaveState, FailureBecomesAStorageError) {
    TempDir dir;
    // A plain file at the data folder's path makes creating the folder, and so the save, fail.
    testing::write_text(dir / "data", "a file where the folder should be");
    AppStateInit init;
    init.data_dir = dir / "data";
    TestApp test(std::move(init));
    const auto saved = save_state(test.state());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "storage_error");
    EXPECT_TRUE(saved.error().message.starts_with("Could not save or read local data: "))
        << saved.error().message;
    // The storage error is marked retryable, so the caller may try the save again.
    EXPECT_TRUE(saved.error().retryable);
}

// The session watcher and the join report failed saves from worker threads: the event reaches
// the sink once, with the error object as its payload.
TEST(StorageErrorEvent, EmittedFromAWorkerReachesTheSinkOnceWithItsPayload) {
    TestApp test;
    // Spawning on the task executor runs the emit on a worker thread rather than on the test
    // thread.
    asio::co_spawn(
        test.runtime().task_executor(),
        [&]() -> Task<void> {
            emit_storage_error(test.app().events(),
                               storage_error_from(IoError{{}, "No space left on device (os error 28)"}));
            co_return;
        },
        asio::detached);
    ASSERT_TRUE(test.events().wait_for_count(1));
    // The short wait gives a duplicate delivery time to arrive before the events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = test.events().events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, events::storage_error);
    EXPECT_EQ(
        events[0].payload,
        R"json({"code":"storage_error","message":"Could not save or read local data: No space left on device (os error 28)","retryable":true})json");
}

// An event takes only the record bridge/events.hpp binds to it: JSON text, or the record of
// another event, does not compile.
template <const std::string_view& Event, class Payload>
constexpr bool emits = requires(const AppHandle& app, const Payload& payload) {
    // This requires-expression holds only when emit<Event> accepts that payload type, so each
    // static_assert below checks which record an event binds to.
    app.emit<Event>(payload);
};
// storage_error takes a CommandError; a std::string is refused even when it holds JSON, and the
// two snapshot events refuse each other's records.
static_assert(emits<events::storage_error, CommandError>);
static_assert(!emits<events::storage_error, std::string>);
static_assert(emits<events::operation_status, std::optional<OperationStatus>>);
static_assert(!emits<events::snapshot_status, SnapshotUpdated>);
static_assert(!emits<events::snapshot_updated, SnapshotStatus>);

TEST(StateStore, FindsByTypeAndRefusesASecondRegistration) {
    // The store keys objects by type; an empty store answers nullptr.
    StateStore store;
    EXPECT_EQ(store.find<int>(), nullptr);
    EXPECT_TRUE(store.manage(std::make_shared<int>(3)));
    // A second object of the same type is refused, and the first one, holding 3, stays in the
    // store.
    EXPECT_FALSE(store.manage(std::make_shared<int>(4)));
    ASSERT_NE(store.find<int>(), nullptr);
    EXPECT_EQ(*store.find<int>(), 3);
}

// No code ever registers this type, so looking it up must fail.
struct NeverRegistered {};

TEST(SharedStateParameter, MissingObjectAnswersATextNamingParameterAndCommand) {
    TestApp test;
    // TestApp registers AppState, so the lookup for play_stats succeeds.
    ASSERT_TRUE(shared_state<AppState>(test.app(), "play_stats").has_value());
    const auto missing = shared_state<NeverRegistered>(test.app(), "get_update_status");
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().ok);
    // The error's json is a quoted JSON string that names the field `state` and the command that
    // asked for it.
    EXPECT_EQ(missing.error().json,
              R"("state not managed for field `state` on command `get_update_status`")");
}

} // namespace
} // namespace vextral::desktop
