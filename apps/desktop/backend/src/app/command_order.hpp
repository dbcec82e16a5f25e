#pragma once

// The order in which the page's commands take effect. Each command says which of the records
// below it reads and which it writes; a command starts only once every earlier command it depends
// on has let go of them: an earlier one that writes what it reads, or reads or writes what it
// writes. So every answer is the one a run of the commands one at a time, in the order they
// arrived, would give, while commands on different records (and reads of one record) run side by
// side, and no command waits for a later one.
//
// A command holds its records until it has answered, but for two kinds that hold them only through
// their first step (up to their first wait, which is soon after they start):
// - A long operation (a join, a mod batch, a repair, a check of the installed mods, a settings
//   save, an application update) writes the operation slot, which the registry gives it or refuses
//   it in that step. What it changes before it first waits is in place by then: a mod batch's marks
//   on its mods, a save's settings, game folders and list source. What it changes later reaches the
//   page by its events (mods-updated, operation-status), as a join's downloads always did. So a
//   running operation holds up nothing: the server list, the installed mods, the status and the
//   cancel answer at once, and a second operation is refused at once by the registry.
// - A refresh of the list reads its source in that step; the list lands when the network answers,
//   as the background refresh's does, and a change of source meanwhile makes it fetch again.
// A body may also let go of some of its records itself, each once what it changes of them is in
// place (a settings save: the slot once admitted, the settings and the list's source once saved,
// the installed mods once its scan of a new game folder has replaced their table).
//
// The operation status and the cancel pass every command still waiting its turn: an operation that
// has not started holds no operation yet, so they wait at most for one being admitted right now,
// never for another command's write that such an operation waits behind.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vextral::desktop {

// What commands read and write, as far as their order goes. The list's background refresh, a
// live check, the session watcher and a running operation change the list, the sessions and the
// installed mods without taking a turn: the page hears of those changes by events.
enum class Record : std::uint8_t {
    servers,        // the server list, its status and its source
    favorites,      // the favourite server ids
    installed_mods, // the table of installed mods
    settings,       // settings.json and the game folders
    operation_slot, // which long operation runs
    update_status,  // the self-update's status and its attempt
};

class RecordSet {
public:
    constexpr RecordSet() = default;
    template <class... Records> constexpr explicit RecordSet(Records... records) {
        ((bits_ |= bit(records)), ...);
    }

    [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
    [[nodiscard]] constexpr bool contains(Record record) const { return (bits_ & bit(record)) != 0; }
    [[nodiscard]] constexpr bool overlaps(RecordSet other) const { return (bits_ & other.bits_) != 0; }
    [[nodiscard]] constexpr RecordSet operator|(RecordSet other) const {
        return from_bits(bits_ | other.bits_);
    }
    [[nodiscard]] constexpr RecordSet operator&(RecordSet other) const {
        return from_bits(bits_ & other.bits_);
    }
    [[nodiscard]] constexpr RecordSet without(RecordSet other) const {
        return from_bits(bits_ & static_cast<std::uint8_t>(~other.bits_));
    }
    constexpr bool operator==(const RecordSet&) const = default;

private:
    static constexpr std::uint8_t bit(Record record) {
        return static_cast<std::uint8_t>(1U << static_cast<unsigned>(record));
    }
    static constexpr RecordSet from_bits(std::uint8_t bits) {
        RecordSet set;
        set.bits_ = bits;
        return set;
    }
    std::uint8_t bits_ = 0;
};

struct CommandAccess {
    RecordSet reads;
    RecordSet writes;
    // Holds its records only until its first step is done (a long operation, a refresh), not until
    // it answers.
    bool first_step_only = false;
    // Waits only for earlier commands that have started, passing those still waiting their turn
    // (which hold nothing yet); no earlier command waits for it.
    bool passes_waiting = false;

    // Such a command can neither wait for another nor hold one up.
    [[nodiscard]] constexpr bool touches_nothing() const { return reads.empty() && writes.empty(); }

    [[nodiscard]] constexpr CommandAccess reading(RecordSet more) const {
        return {reads | more, writes, first_step_only, passes_waiting};
    }
    [[nodiscard]] constexpr CommandAccess writing(RecordSet more) const {
        return {reads, writes | more, first_step_only, passes_waiting};
    }
    [[nodiscard]] constexpr CommandAccess passing_waiting() const {
        return {reads, writes, first_step_only, true};
    }
};

// Keeps the commands in flight, in arrival order. Thread-safe: commands arrive on one thread (the
// window's, or the headless driver's reader) and end on any. A waiting command's `start_later` gets
// its ticket, without the lock held, on the thread that ended the last command it waited for, so it
// must only hand the command to the runtime, never run it there.
class CommandOrder {
public:
    using Ticket = std::uint64_t;

    struct Admission {
        Ticket ticket;
        // Nothing earlier conflicts: the caller starts the command itself, now.
        bool start_now;
    };

    // Puts a command behind every command that arrived before it.
    using Start = std::function<void(Ticket)>;

    [[nodiscard]] Admission arrive(const CommandAccess& access, Start start_later);
    // A command that holds its records only through its first step has done that step (an
    // operation: admitted or refused). Ignored for any other command, and after its end.
    void first_step_done(Ticket ticket);
    // The command holds `records` no longer: what it changes of them is in place. Ignored after
    // its end.
    void let_go(Ticket ticket, RecordSet records);
    // The command has done everything it does; what it answers is decided.
    void ended(Ticket ticket);

    // How many commands have arrived and not ended (for tests).
    [[nodiscard]] std::size_t in_flight() const;

private:
    // What an entry holds against later ones (or, not started yet, what it will need).
    struct Held {
        RecordSet reads;
        RecordSet writes;
    };
    struct Entry {
        CommandAccess access;
        Held held;
        bool started = false;
        Start start_later;
    };

    void start_unblocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::map<Ticket, Entry> entries_;
    Ticket next_ = 0;
};

// A command's place in the order, handed to a body that lets go of some of its records before it
// answers. Empty (letting go of nothing) for a command outside the order.
class OrderPlace {
public:
    OrderPlace() = default;
    OrderPlace(std::shared_ptr<CommandOrder> order, CommandOrder::Ticket ticket)
        : order_(std::move(order)), ticket_(ticket) {}

    void let_go(RecordSet records) const {
        if (order_) {
            order_->let_go(ticket_, records);
        }
    }

private:
    std::shared_ptr<CommandOrder> order_;
    CommandOrder::Ticket ticket_ = 0;
};

} // namespace vextral::desktop
