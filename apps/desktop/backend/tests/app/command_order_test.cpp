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
constexpr CommandAccess operation(RecordSet holds = {}) {
    return CommandAccess{{}, holds, true};
}

// The commands an order has started, by ticket, in the order it started them.
class Started {
public:
    CommandOrder::Start recorder() {
        return [this](CommandOrder::Ticket ticket) { tickets.push_back(ticket); };
    }
    std::vector<CommandOrder::Ticket> tickets;
};

// What lets a waiting command go: the earlier command's end, or its operation's admission.
enum class Until { never, admitted, ended };

// Whether a command arriving after `earlier` (started, and for an operation admitted or not)
// may start at once, and if not, what it waits for.
TEST(CommandOrder, ALaterCommandWaitsOnlyForAnEarlierOneItDependsOn) {
    struct Case {
        const char* name;
        CommandAccess earlier;
        bool earlier_admitted;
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
        {"a join before the earlier operation is admitted", operation(installed), false, operation(),
         Until::admitted},
        // The registry refuses it while the earlier one runs: it does not queue behind an operation.
        {"a join after an admitted one", operation(installed), true, operation(), Until::never},
        {"a mod operation during a join", operation(), true, operation(installed), Until::never},
        // A mod operation holds the installed mods: the next one runs after it.
        {"a mod operation after an admitted one", operation(installed), true, operation(installed),
         Until::ended},
        {"the list of installed mods during a mod operation", operation(installed), true, reads(installed),
         Until::ended},
        {"the server list during a join", operation(), true, reads(servers | favorites), Until::never},
        {"the operation status before the operation is admitted", operation(), false, reads(slot),
         Until::admitted},
        {"the operation status once it is admitted", operation(installed), true, reads(slot), Until::never},
        {"an operation while the status is read", reads(slot), false, operation(), Until::ended},
        {"a mod operation while the installed mods are read", reads(installed), false, operation(installed),
         Until::ended},
        {"the settings after a settings save", operation(settings | servers | installed), true,
         reads(settings), Until::ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandOrder order;
        Started started;
        const auto first = order.arrive(c.earlier, started.recorder());
        ASSERT_TRUE(first.start_now);
        if (c.earlier_admitted) {
            order.admitted(first.ticket);
        }
        const auto second = order.arrive(c.later, started.recorder());
        EXPECT_EQ(second.start_now, c.waits == Until::never);
        EXPECT_TRUE(started.tickets.empty()) << "a command that starts now is started by the caller";
        if (c.waits == Until::ended && c.earlier.begins_operation && !c.earlier_admitted) {
            order.admitted(first.ticket);
            EXPECT_TRUE(started.tickets.empty()) << "the admission alone does not let it go";
        }
        if (c.waits == Until::admitted) {
            order.admitted(first.ticket);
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
// commands start in arrival order, each once what it waits for has ended.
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

// An operation is admitted (or refused) in its first step; an ending or admission reported twice,
// or after the end, changes nothing.
TEST(CommandOrder, AdmissionAndEndOfAnUnknownTicketAreIgnored) {
    CommandOrder order;
    Started started;
    const auto update = order.arrive(operation(installed), started.recorder());
    const auto join = order.arrive(operation(), started.recorder());
    const auto status = order.arrive(reads(slot), started.recorder());
    EXPECT_FALSE(join.start_now);
    EXPECT_FALSE(status.start_now);
    order.admitted(update.ticket);
    EXPECT_EQ(started.tickets, std::vector{join.ticket});
    // Refused at once: it ends in its first step, before the order hears of its admission.
    order.ended(join.ticket);
    order.admitted(join.ticket);
    order.ended(join.ticket);
    EXPECT_EQ(started.tickets, (std::vector{join.ticket, status.ticket}));
    order.ended(update.ticket);
    order.ended(status.ticket);
    order.admitted(update.ticket);
    EXPECT_EQ(order.in_flight(), 0U);
}

} // namespace
} // namespace vextral::desktop
