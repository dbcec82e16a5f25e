#pragma once

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "fakes/fake_host.hpp"
#include "fakes/recording_event_sink.hpp"
#include "runtime/runtime.hpp"

#include <filesystem>
#include <memory>

namespace vextral::desktop::testing {

// An AppHandle with a registered AppState built from `init`, the one fake host, a small runtime,
// a recording sink and the dispatcher of the page's calls.
class TestApp {
public:
    explicit TestApp(AppStateInit init = {}) : app_(runtime_, events_) {
        auto state = std::make_shared<AppState>(std::move(init), runtime_.executor());
        state_ = state.get();
        register_shared_state(app_, std::move(state));
        register_host(app_, host_);
    }
    ~TestApp() { runtime_.shutdown(); }

    AppHandle& app() { return app_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    AppState& state() { return *state_; }
    FakeHost& host() { return *host_; }
    RecordingEventSink& events() { return events_; }
    Runtime& runtime() { return runtime_; }

private:
    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    Runtime runtime_{{.workers = 2, .blocking_threads = 1}};
    RecordingEventSink events_;
    AppHandle app_;
    Dispatcher dispatcher_{app_};
    AppState* state_ = nullptr;
};

} // namespace vextral::desktop::testing
