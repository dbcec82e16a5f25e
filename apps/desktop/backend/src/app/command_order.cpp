#include "app/command_order.hpp"

#include <utility>
#include <vector>

namespace vextral::desktop {
namespace {

// What an entry holds against later ones (or, not started yet, what it will need).
struct Held {
    RecordSet reads;
    RecordSet writes;
};

// The records of every earlier entry together.
class Earlier {
public:
    [[nodiscard]] bool blocks(const Held& later) const {
        return later.writes.overlaps(held_.reads | held_.writes) || later.reads.overlaps(held_.writes);
    }

    void add(const Held& held) {
        held_.reads = held_.reads | held.reads;
        held_.writes = held_.writes | held.writes;
    }

private:
    Held held_;
};

Held held_by(const CommandAccess& access, bool first_step_done) {
    if (access.first_step_only && first_step_done) {
        return {};
    }
    return {access.reads, access.writes};
}

} // namespace

CommandOrder::Admission CommandOrder::arrive(const CommandAccess& access, Start start_later) {
    std::lock_guard lock(mutex_);
    Earlier earlier;
    for (const auto& [ticket, entry] : entries_) {
        earlier.add(held_by(entry.access, entry.first_step_done));
    }
    const Ticket ticket = next_++;
    const bool start_now = !earlier.blocks(held_by(access, false));
    Entry& entry = entries_[ticket];
    entry.access = access;
    entry.started = start_now;
    if (!start_now) {
        entry.start_later = std::move(start_later);
    }
    return Admission{ticket, start_now};
}

void CommandOrder::first_step_done(Ticket ticket) {
    std::unique_lock lock(mutex_);
    const auto found = entries_.find(ticket);
    if (found == entries_.end() || !found->second.access.first_step_only || found->second.first_step_done) {
        return;
    }
    found->second.first_step_done = true;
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
    Earlier earlier;
    for (auto& [ticket, entry] : entries_) {
        const Held held = held_by(entry.access, entry.first_step_done);
        if (!entry.started && !earlier.blocks(held)) {
            entry.started = true;
            starts.emplace_back(ticket, std::exchange(entry.start_later, {}));
        }
        earlier.add(held);
    }
    lock.unlock();
    for (auto& [ticket, start] : starts) {
        start(ticket);
    }
}

} // namespace vextral::desktop
