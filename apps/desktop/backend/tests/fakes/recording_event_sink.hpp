#pragma once

#include "bridge/event_sink.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vextral::desktop::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;
    bool operator==(const RecordedEvent&) const = default;
};

// Records every event in order; safe to emit from any thread.
class RecordingEventSink final : public EventSink {
public:
    void emit(std::string_view event_name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event_name), std::move(payload_json)});
        changed_.notify_all();
    }

    [[nodiscard]] std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until at least `count` events arrived; false on timeout.
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

} // namespace vextral::desktop::testing
