// Start-up of vextral_desktop: everything before the window runs in start_core (shared with the
// headless driver), then the window shell gets its plugins, the command dispatcher and the shared
// state, the built-in configuration is built on its own thread, and the event loop runs.

#include "app/app_handle.hpp"
#include "app/startup.hpp"
#include "assets/embedded_page.hpp"
#include "bridge/dispatcher.hpp"
#include "config/app_config.hpp"
#include "platform/folder_picker.hpp"
#include "platform/known_folders.hpp"
#include "platform/startup_thread.hpp"
#include "platform/window_shell.hpp"
#include "runtime/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace {

using namespace vextral::desktop;

constexpr std::size_t config_thread_stack_bytes = 8 * 1024 * 1024;
constexpr int fatal_exit_status = 101;

// Events raised before the window exists have no page to reach; they are dropped, as the shell
// drops events while no page of the program's own origin is loaded.
class ShellEventSink final : public EventSink {
public:
    void attach(platform::WindowShell* shell) { shell_.store(shell); }

    void emit(std::string_view event_name, std::string payload_json) override {
        if (auto* shell = shell_.load()) {
            shell->emit(std::string(event_name), std::move(payload_json));
        }
    }

private:
    std::atomic<platform::WindowShell*> shell_ = nullptr;
};

class Dispatcher final : public platform::CommandHandler {
public:
    explicit Dispatcher(AppHandle& app) : app_(app) {}

    bool invoke(std::string name, std::string args_json, CommandReply reply) override {
        return invoke_handler(app_, std::move(name), std::move(args_json), std::move(reply));
    }

private:
    AppHandle& app_;
};

// The web view's own storage is machine-bound data: it goes under the local application-data
// folder, beside (not inside) the roaming data folder of the record files.
std::filesystem::path web_storage_dir(const Environment& environment, const std::filesystem::path& data_dir) {
    const auto folders = platform::open_known_folders(environment);
    if (auto local = folders->local_app_data()) {
        return *local / "skelvane" / "SkelvanePreview" / "webview";
    }
    return data_dir / "webview";
}

} // namespace

int main() {
    const auto environment = Environment::from_process();
    Runtime runtime;
    auto state = start_core(CoreStartOptions{environment, LogStream::standard_output}, runtime.executor());
    if (!state) {
        fatal_startup_error(state.error());
    }
    const auto storage_dir = web_storage_dir(environment, (*state)->data_dir);

    ShellEventSink events;
    AppHandle app(runtime, events);
    Dispatcher handler(app);

    platform::WindowShellOptions options;
    // Plugins in their fixed order: single-instance guard, deep-link delivery, folder dialog,
    // self-updater. The guard and the deep-link delivery come with the second-launch and deep-link
    // work, the self-updater with self-update; each goes in its place here.
    options.plugins.push_back(platform::make_folder_dialog_plugin());
    options.handler = &handler;
    options.storage_dir = storage_dir;
    // The setup hook of the running application (update state, deep links, background tasks and
    // the session watcher) is attached here when those parts land.

    register_shared_state(app, std::move(*state));

    std::optional<std::expected<AppConfig, ConfigError>> built;
    const auto started = platform::run_on_thread_with_stack(
        "build-config", config_thread_stack_bytes, [&] { built = build_generated_context(embedded_page_assets()); });
    if (!started) {
        fatal_startup_error(fmt::format("unable to create thread with 8MiB stack: {}", started.error().message()));
    }
    if (!built || !*built) {
        std::fprintf(stderr, "failed to build the built-in configuration during its creation%s%s\n",
                     built ? ": " : "", built ? std::string(describe(built->error())).c_str() : "");
        return fatal_exit_status;
    }
    const AppConfig& config = **built;
    options.config = &config;

    auto shell = platform::open_window_shell(std::move(options));
    if (!shell) {
        fatal_startup_error(fmt::format("error while running Skelvane: {}", platform::describe(shell.error())));
    }
    events.attach(shell->get());
    (*shell)->run();
    events.attach(nullptr);
    runtime.shutdown();
    return 0;
}
