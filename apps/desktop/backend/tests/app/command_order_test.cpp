#include "app/command_order.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace vextral::desktop {
namespace {

constexpr RecordSet servers{Record::servers};
constexpr RecordSet favorites{Record::favorites};
constexpr RecordSet installed{Record::installed_mods};
constexpr RecordSet slot{Record::operation_slot};
constexpr RecordSet settings{Record::settings};

constexpr CommandAccess none{};
constexpr CommandAccess reads(RecordSet records) {
    return CommandAccess{}.reading(records);
}
constexpr CommandAccess writes(RecordSet records) {
    return CommandAccess{}.writing(records);
}
// As the command table's rows: an operation writes the slot, and what it changes before it
// first waits, through its first step; a refresh reads the list's source in its first step.
constexpr CommandAccess operation(RecordSet first_writes = {}) {
    return CommandAccess{{}, slot | first_writes, true};
}
constexpr CommandAccess starts_from(RecordSet records) {
    return CommandAccess{records, {}, true};
}
// A settings save, which lets go of each of its records itself once what it changes there is in
// place; and the status and the cancel, which pass whatever still waits its turn.
constexpr CommandAccess settings_save = CommandAccess{{}, slot | settings | servers | installed, false};
constexpr CommandAccess status_or_cancel = reads(slot).passing_waiting();

// The commands an order has started, by ticket, in the order it started them.
class Started {
public:
    CommandOrder::Start recorder() {
        return [this](CommandOrder::Ticket ticket) { tickets.push_back(ticket); };
    }
    std::vector<CommandOrder::Ticket> tickets;
};

// What lets a waiting command go: the earlier command's first step, or its end.
enum class Until { never, first_step, ended };

// Whether a command arriving after `earlier` (started, its first step done or not) may start at
// once, and if not, what it waits for.
TEST(CommandOrder, ALaterCommandWaitsOnlyForAnEarlierOneItDependsOn) {
    struct Case {
        const char* name;
        CommandAccess earlier;
        bool earlier_first_step_done;
        CommandAccess later;
        Until waits;
    };
    const Case cases[] = {
        {"a read after a write of its record", writes(favorites), false, reads(servers | favorites),
         Until::ended},
        {"a read after a read", reads(servers | favorites), false, reads(servers), Until::never},
        {"a write after a read of its record", reads(servers | favorites), false, writes(favorites),
         Until::ended},
        {"a write after a write of its record", writes(favorites), false, writes(favorites), Until::ended},
        {"records apart", writes(favorites), false, reads(settings), Until::never},
        {"a command touching nothing", writes(favorites | servers), false, none, Until::never},
        // An ordinary command holds its records to its end, whatever its steps.
        {"a read after a write whose first step is done", writes(favorites), true, reads(favorites),
         Until::ended},
        // The registry admits or refuses the later one once the earlier one has been admitted.
        {"a join before the earlier operation is admitted", operation(installed), false, operation(),
         Until::first_step},
        // Refused by the registry at once while the earlier one runs: no operation waits for another.
        {"a join after an admitted one", operation(installed), true, operation(), Until::never},
        {"a mod operation during a join", operation(), true, operation(installed), Until::never},
        {"a mod operation after an admitted one", operation(installed), true, operation(installed),
         Until::never},
        // The marks a mod operation makes before it first waits are seen; the rest comes by events.
        {"the installed mods before a mod operation has marked its mods", operation(installed), false,
         reads(installed), Until::first_step},
        {"the installed mods during a mod operation", operation(installed), true,
         reads(servers | favorites | installed), Until::never},
        {"a star during a mod operation", operation(installed), true, writes(favorites), Until::never},
        {"the server list during a join", operation(), true, reads(servers | favorites), Until::never},
        {"the operation status before the operation is admitted", operation(), false, reads(slot),
         Until::first_step},
        {"the operation status once it is admitted", operation(installed), true, reads(slot), Until::never},
        {"an operation while the status is read", reads(slot), false, operation(), Until::ended},
        {"a mod operation while the installed mods are read", reads(installed), false, operation(installed),
         Until::ended},
        {"the settings before a save has put them in place", operation(settings | servers), false,
         reads(settings), Until::first_step},
        {"the settings during a save's mod scan", operation(settings | servers), true, reads(settings),
         Until::never},
        {"a refresh before a save has put the list's source in place", operation(settings | servers), false,
         starts_from(servers), Until::first_step},
        // Fetching takes up to 20 s: a save sent meanwhile changes the source and the refresh fetches again.
        {"a save while a refresh fetches", starts_from(servers), true, operation(settings | servers),
         Until::never},
        {"a save before a refresh has read its source", starts_from(servers), false,
         operation(settings | servers), Until::first_step},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOrder order;
        Started started;
        const auto first = order.arrive(c.earlier, started.recorder());
        ASSERT_TRUE(first.start_now);
        if (c.earlier_first_step_done) {
            order.first_step_done(first.ticket);
        }
        const auto second = order.arrive(c.later, started.recorder());
        EXPECT_EQ(second.start_now, c.waits == Until::never);
        EXPECT_TRUE(started.tickets.empty()) << "a command that starts now is started by the caller";
        if (c.waits == Until::ended && !c.earlier_first_step_done) {
            order.first_step_done(first.ticket);
            EXPECT_TRUE(started.tickets.empty()) << "the first step alone does not let it go";
        }
        if (c.waits == Until::first_step) {
            order.first_step_done(first.ticket);
        } else if (c.waits == Until::ended) {
            order.ended(first.ticket);
        }
        if (c.waits != Until::never) {
            EXPECT_EQ(started.tickets, std::vector{second.ticket});
        }
    }
}

// A command waits for an earlier command that is itself still waiting when they depend on each
// other, even if nothing running blocks it: no command overtakes one it depends on. Waiting
// commands start in arrival order, each once what it waits for has let go.
TEST(CommandOrder, WaitingCommandsStartInArrivalOrderWithoutOvertaking) {
    CommandOrder order;
    Started started;
    const auto toggle = order.arrive(writes(favorites), started.recorder());
    const auto query = order.arrive(reads(servers | favorites), started.recorder());
    const auto second_toggle = order.arrive(writes(favorites), started.recorder());
    const auto info = order.arrive(reads(servers), started.recorder());
    const auto settings_read = order.arrive(reads(settings), started.recorder());
    EXPECT_TRUE(toggle.start_now);
    EXPECT_FALSE(query.start_now);
    EXPECT_FALSE(second_toggle.start_now);
    EXPECT_TRUE(info.start_now) << "reads of the list run beside a waiting read of it";
    EXPECT_TRUE(settings_read.start_now);
    EXPECT_EQ(order.in_flight(), 5U);

    order.ended(info.ticket);
    order.ended(settings_read.ticket);
    EXPECT_TRUE(started.tickets.empty());
    order.ended(toggle.ticket);
    EXPECT_EQ(started.tickets, std::vector{query.ticket});
    order.ended(query.ticket);
    EXPECT_EQ(started.tickets, (std::vector{query.ticket, second_toggle.ticket}));
    order.ended(second_toggle.ticket);
    EXPECT_EQ(order.in_flight(), 0U);
}

// The Mods screen's sequence during a download: an update, the screen's reload of the installed
// mods, then a star, which the reload also reads (the favourites it counts). The reload waits only
// for the update's marks and the star only for the reload; neither waits for the update's end.
TEST(CommandOrder, ARunningOperationHoldsUpNoChainOfReadsAndWrites) {
    CommandOrder order;
    Started started;
    const auto update = order.arrive(operation(installed), started.recorder());
    const auto reload = order.arrive(reads(servers | favorites | installed), started.recorder());
    const auto star = order.arrive(writes(favorites), started.recorder());
    const auto query = order.arrive(reads(servers | favorites), started.recorder());
    ASSERT_TRUE(update.start_now);
    EXPECT_FALSE(reload.start_now) << "the reload must see the update's marks";
    EXPECT_FALSE(star.start_now) << "the reload must not see a star sent after it";
    EXPECT_FALSE(query.start_now);

    order.first_step_done(update.ticket);
    EXPECT_EQ(started.tickets, std::vector{reload.ticket});
    order.ended(reload.ticket);
    EXPECT_EQ(started.tickets, (std::vector{reload.ticket, star.ticket}));
    order.ended(star.ticket);
    EXPECT_EQ(started.tickets, (std::vector{reload.ticket, star.ticket, query.ticket}));
    order.ended(query.ticket);
    // The download goes on; a second operation is not held back by it either.
    const auto save = order.arrive(operation(settings | servers), started.recorder());
    EXPECT_TRUE(save.start_now);
    EXPECT_EQ(order.in_flight(), 2U);
    order.ended(save.ticket);
    order.ended(update.ticket);
    EXPECT_EQ(order.in_flight(), 0U);
}

// A star whose save waits on the disk, the query of the favourites behind it and a settings save
// behind the query: the status and the cancel of the running download pass them, since the save
// holds no operation yet; a second operation still waits its turn behind the save, and the status
// still waits for an operation being admitted right now.
TEST(CommandOrder, TheStatusAndTheCancelPassWhatWaitsBehindAnotherCommandsWrite) {
    CommandOrder order;
    Started started;
    const auto download = order.arrive(operation(installed), started.recorder());
    order.first_step_done(download.ticket);
    const auto star = order.arrive(writes(favorites), started.recorder());
    const auto query = order.arrive(reads(servers | favorites), started.recorder());
    const auto save = order.arrive(settings_save, started.recorder());
    const auto status_read = order.arrive(status_or_cancel, started.recorder());
    const auto cancel = order.arrive(status_or_cancel, started.recorder());
    const auto repair = order.arrive(operation(), started.recorder());
    EXPECT_TRUE(star.start_now);
    EXPECT_FALSE(query.start_now);
    EXPECT_FALSE(save.start_now);
    EXPECT_TRUE(status_read.start_now) << "the save has not begun an operation";
    EXPECT_TRUE(cancel.start_now);
    EXPECT_FALSE(repair.start_now) << "operations are admitted in the order sent";
    order.ended(status_read.ticket);
    order.ended(cancel.ticket);

    order.ended(star.ticket);
    order.ended(query.ticket);
    EXPECT_EQ(started.tickets, (std::vector{query.ticket, save.ticket}));
    // Now the save is being admitted: a status sent now comes after it.
    const auto behind_admission = order.arrive(status_or_cancel, started.recorder());
    EXPECT_FALSE(behind_admission.start_now);
    order.let_go(save.ticket, slot);
    EXPECT_EQ(started.tickets, (std::vector{query.ticket, save.ticket, repair.ticket}));
    order.first_step_done(repair.ticket);
    EXPECT_EQ(started.tickets,
              (std::vector{query.ticket, save.ticket, repair.ticket, behind_admission.ticket}));
}

// A settings save lets go of each record once it is in place: the slot once admitted, the settings
// and the list's source once saved, the installed mods once the new game folder's scan has replaced
// their table; whatever it has not let go of it holds until its end.
TEST(CommandOrder, ASaveLetsGoOfEachRecordOnceItIsInPlace) {
    CommandOrder order;
    Started started;
    const auto save = order.arrive(settings_save, started.recorder());
    const auto installed_list = order.arrive(reads(servers | favorites | installed), started.recorder());
    const auto settings_read = order.arrive(reads(settings), started.recorder());
    const auto join = order.arrive(operation(), started.recorder());
    ASSERT_TRUE(save.start_now);
    EXPECT_FALSE(installed_list.start_now);
    EXPECT_FALSE(settings_read.start_now);
    EXPECT_FALSE(join.start_now);
    order.first_step_done(save.ticket);
    EXPECT_TRUE(started.tickets.empty()) << "it lets go by itself, not at its first wait";
    order.let_go(save.ticket, slot);
    EXPECT_EQ(started.tickets, std::vector{join.ticket});
    order.let_go(save.ticket, settings | servers);
    EXPECT_EQ(started.tickets, (std::vector{join.ticket, settings_read.ticket}));
    order.let_go(save.ticket, installed);
    EXPECT_EQ(started.tickets, (std::vector{join.ticket, settings_read.ticket, installed_list.ticket}));
    order.ended(save.ticket);
    order.let_go(save.ticket, installed);
    EXPECT_EQ(order.in_flight(), 3U);
}

// A first step reported for a command that holds its records to its end, twice, or after the
// end, and an end reported twice, change nothing.
TEST(CommandOrder, FirstStepAndEndOfAnUnknownTicketAreIgnored) {
    CommandOrder order;
    Started started;
    const auto toggle = order.arrive(writes(favorites), started.recorder());
    const auto update = order.arrive(operation(installed), started.recorder());
    const auto join = order.arrive(operation(), started.recorder());
    const auto query = order.arrive(reads(servers | favorites), started.recorder());
    const auto status = order.arrive(reads(slot), started.recorder());
    EXPECT_TRUE(update.start_now);
    EXPECT_FALSE(join.start_now);
    EXPECT_FALSE(query.start_now);
    EXPECT_FALSE(status.start_now);
    order.first_step_done(toggle.ticket);
    EXPECT_TRUE(started.tickets.empty()) << "a star holds the favourites until it has answered";
    order.first_step_done(update.ticket);
    EXPECT_EQ(started.tickets, std::vector{join.ticket});
    // Refused at once: it ends in its first step, before the order hears that the step is done.
    order.ended(join.ticket);
    order.first_step_done(join.ticket);
    order.ended(join.ticket);
    EXPECT_EQ(started.tickets, (std::vector{join.ticket, status.ticket}));
    order.ended(toggle.ticket);
    EXPECT_EQ(started.tickets, (std::vector{join.ticket, status.ticket, query.ticket}));
    order.ended(update.ticket);
    order.ended(status.ticket);
    order.ended(query.ticket);
    order.first_step_done(update.ticket);
    EXPECT_EQ(order.in_flight(), 0U);
}

} // namespace
} // namespace vextral::desktop
