#pragma once

#include "bridge/command_error.hpp"
#include "bridge/event_sink.hpp"
#include "bridge/events.hpp"
#include "runtime/runtime.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

// The shared-state store: one object per type, registered once and owned for the life of the
// program. Lookups lock the map only for the search.
class StateStore {
public:
    // False (and nothing changes) when an object of this type is already registered.
    template <class T> bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    // The registered object of type T, or null.
    template <class T> [[nodiscard]] T* find() const {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// The application as the assembly holds it: the shared-state store, the runtime and the way out
// to the page. Parts take what they use of it (AppState&, Runtime&, const EventSender&), not
// the handle.
class AppHandle {
public:
    AppHandle(Runtime& runtime, EventSink& events) : runtime_(runtime), events_(events) {}
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    [[nodiscard]] StateStore& store() { return store_; }
    [[nodiscard]] const StateStore& store() const { return store_; }
    [[nodiscard]] Runtime& runtime() const { return runtime_; }

    [[nodiscard]] const EventSender& events() const { return events_; }
    // Sends an event to every window (EventSender::emit); callable from any thread.
    template <const std::string_view& Event> void emit(const events::Payload<Event>& payload) const {
        events_.emit<Event>(payload);
    }

private:
    StateStore store_;
    Runtime& runtime_;
    EventSender events_;
};

// The registered AppState, or null.
[[nodiscard]] AppState* app_state(const AppHandle& app);

// The registered AppState. Start-up registers it before anything can ask, so a missing one is
// a programming error: the process reports the missing type and ends with status 101.
[[nodiscard]] AppState& require_app_state(const AppHandle& app);

// Sends storage-error with the error as payload; for failed saves where no command waits.
void emit_storage_error(const EventSender& sender, const CommandError& error);

} // namespace vextral::desktop
