/*
 * Decides admission by rebuilding, on every call, the union of records held by the entries earlier
 * in ticket order and testing a command against it; nothing is cached, so each arrival or release
 * is one pass over the entries in flight. Every public method takes the mutex, and the three
 * release methods, when they change an entry, finish in start_unblocked, which marks freed entries
 * started under the lock and calls their start_later after unlocking.
 */
#include "app/command_order.hpp"

#include <utility>
#include <vector>

namespace vextral::desktop {
namespace {

// The records of earlier entries together.
class Earlier {
public:
    [[nodiscard]] bool blocks(RecordSet reads, RecordSet writes) const {
        // A write clashes with any earlier read or write, a read only with an earlier write, so
        // two readers of servers run side by side.
        return writes.overlaps(reads_ | writes_) || reads.overlaps(writes_);
    }

    void add(RecordSet reads, RecordSet writes) {
        reads_ = reads_ | reads;
        writes_ = writes_ | writes;
    }

private:
    RecordSet reads_;
    RecordSet writes_;
};

// Every earlier entry, and the started ones alone (what a command passing the waiting ones waits for).
struct EarlierEntries {
    Earlier all;
    Earlier started;

    [[nodiscard]] bool block(const CommandAccess& access, RecordSet reads, RecordSet writes) const {
        return (access.passes_waiting ? started : all).blocks(reads, writes);
    }
    void add(RecordSet reads, RecordSet writes, bool is_started) {
        all.add(reads, writes);
        if (is_started) {
            started.add(reads, writes);
        }
    }
};

} // namespace

CommandOrder::Admission CommandOrder::arrive(const CommandAccess& access, Start start_later) {
    std::lock_guard lock(mutex_);
    EarlierEntries earlier;
    // std::map iterates tickets in ascending order, which is arrival order.
    for (const auto& [ticket, entry] : entries_) {
        earlier.add(entry.held.reads, entry.held.writes, entry.started);
    }
    const Ticket ticket = next_++;
    const bool start_now = !earlier.block(access, access.reads, access.writes);
    Entry& entry = entries_[ticket];
    entry.access = access;
    entry.held = Held{access.reads, access.writes};
    entry.started = start_now;
    if (!start_now) {
        entry.start_later = std::move(start_later);
    }
    return Admission{ticket, start_now};
}

void CommandOrder::first_step_done(Ticket ticket) {
    std::unique_lock lock(mutex_);
    const auto found = entries_.find(ticket);
    if (found == entries_.end() || !found->second.access.first_step_only) {
        return;
    }
    // Clearing held frees every record at once; the entry itself stays until ended.
    found->second.held = {};
    start_unblocked(lock);
}

void CommandOrder::let_go(Ticket ticket, RecordSet records) {
    std::unique_lock lock(mutex_);
    const auto found = entries_.find(ticket);
    if (found == entries_.end()) {
        return;
    }
    Held& held = found->second.held;
    held = Held{held.reads.without(records), held.writes.without(records)};
    start_unblocked(lock);
}

void CommandOrder::ended(Ticket ticket) {
    std::unique_lock lock(mutex_);
    if (entries_.erase(ticket) == 0) {
        return;
    }
    start_unblocked(lock);
}

std::size_t CommandOrder::in_flight() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void CommandOrder::start_unblocked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::pair<Ticket, Start>> starts;
    EarlierEntries earlier;
    for (auto& [ticket, entry] : entries_) {
        // Held, not access, is tested, since let_go may have shrunk it; unstarted entries are
        // still added, so they block later ones with what they will need.
        if (!entry.started && !earlier.block(entry.access, entry.held.reads, entry.held.writes)) {
            entry.started = true;
            starts.emplace_back(ticket, std::exchange(entry.start_later, {}));
        }
        earlier.add(entry.held.reads, entry.held.writes, entry.started);
    }
    // Starts run unlocked so that a start may call back into the order without deadlocking on the
    // mutex.
    lock.unlock();
    for (auto& [ticket, start] : starts) {
        start(ticket);
    }
}

} // namespace vextral::desktop
