#pragma once

#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "fakes/recording_event_sink.hpp"
#include "runtime/runtime.hpp"

#include <filesystem>
#include <memory>

namespace vextral::desktop::testing {

// An AppHandle with a registered AppState built from `init`, a small runtime and a recording sink.
class TestApp {
public:
    explicit TestApp(AppStateInit init = {}) : app_(runtime_, events_) {
        auto state = std::make_shared<AppState>(std::move(init), runtime_.executor());
        state_ = state.get();
        register_shared_state(app_, std::move(state));
    }
    ~TestApp() { runtime_.shutdown(); }

    AppHandle& app() { return app_; }
    AppState& state() { return *state_; }
    RecordingEventSink& events() { return events_; }
    Runtime& runtime() { return runtime_; }

private:
    Runtime runtime_{{.workers = 2, .blocking_threads = 1}};
    RecordingEventSink events_;
    AppHandle app_;
    AppState* state_ = nullptr;
};

} // namespace vextral::desktop::testing
