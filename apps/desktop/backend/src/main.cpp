// Start-up of vextral_desktop: everything before the window runs in start_core (shared with the
// headless driver), then the window shell gets its plugins, the application as its command handler
// and the shared state, the built-in configuration is built on its own thread, and the event loop runs.
//
// Two modes beside the window, each first on the command line (packaging/README.md):
//   vextral_desktop --self-check        answers "vextral_desktop <version> can start" and exits 0
//   vextral_desktop --finish-update ... what finishes an update (update/finish_update.hpp)

#include "app/application.hpp"
#include "app/deep_links.hpp"
#include "app/setup_hook.hpp"
#include "app/startup.hpp"
#include "assets/embedded_page.hpp"
#include "base/app_handle.hpp"
#include "config/app_config.hpp"
#include "config/build_identity.hpp"
#include "platform/automation.hpp"
#include "platform/folder_picker.hpp"
#include "platform/known_folders.hpp"
#include "platform/link_scheme.hpp"
#include "platform/memory.hpp"
#include "platform/program_location.hpp"
#include "platform/single_instance.hpp"
#include "platform/startup_thread.hpp"
#include "platform/update_installer.hpp"
#include "platform/window_shell.hpp"
#include "update/finish_update.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <spdlog/spdlog.h>

namespace {

using namespace vextral::desktop;

constexpr std::size_t config_thread_stack_bytes = std::size_t{8} * 1024 * 1024;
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

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && args[1] == platform::self_check_option) {
        // Here the dynamic loader has found every library this program links (and, as an update
        // runs the check, bound every symbol): nothing else is touched.
        std::puts(platform::desktop_self_check_answer(build_identity::version()).c_str());
        return 0;
    }
    if (args.size() >= 2 && args[1] == finish_update_option) {
        return finish_update_main(std::span<const std::string>(args).subspan(2));
    }
    platform::limit_allocator_pools();
    const auto environment = Environment::from_process();
    const bool automated = platform::take_automation_request(args);
    ShellEventSink events;
    const auto application = assemble_application(
        {environment, LogStream::standard_output, SponsorshipConfig{}, shipped_join_timings}, events);
    const auto storage_dir = web_storage_dir(environment, application->state().data_dir);

    platform::WindowShellOptions options;
    // Plugins in their fixed order: single-instance guard, deep-link delivery, folder dialog,
    // self-updater. The guard and the deep-link delivery are claimed below, once the configuration
    // names the schemes; the self-updater comes with self-update.
    options.plugins.push_back(platform::make_folder_dialog_plugin());
    options.handler = application.get();
    options.storage_dir = storage_dir;
    options.automated = automated;

    std::optional<std::expected<AppConfig, ConfigError>> built;
    const auto started = platform::run_on_thread_with_stack("build-config", config_thread_stack_bytes, [&] {
        built = build_generated_context(embedded_page_assets(), platform::update_target());
    });
    if (!started) {
        fatal_startup_error(
            fmt::format("unable to create thread with 8MiB stack: {}", started.error().message()));
    }
    if (!built || !*built) {
        std::fprintf(stderr, "failed to build the built-in configuration during its creation%s%s\n",
                     built ? ": " : "", built ? std::string(describe(built->error())).c_str() : "");
        return fatal_exit_status;
    }
    const AppConfig& config = **built;
    options.config = &config;

    // A second launch hands its arguments to the running instance and ends here with status 0.
    auto claim = claim_instance(*application, config, args);
    if (claim.handed_over) {
        application->shutdown();
        return 0;
    }
    std::unique_ptr<platform::SingleInstanceGuard> guard = std::move(claim.guard);

    SetupOptions setup = setup_options(config, args);
    const auto executable = platform::running_executable_path();
    // Installed, the scheme's handler names the program through `current`, which stays valid when an
    // update switches versions and removes old ones.
    std::filesystem::path handler_program =
        executable ? *executable : std::filesystem::path(args.empty() ? "" : args.front());
    if (setup.program_dir) {
        if (const auto root = platform::install_root_of(*setup.program_dir)) {
            handler_program = platform::stable_program_path(*root);
        }
    }
    spdlog::info("Skelvane {} started from {}", config.version,
                 executable ? executable->string() : std::string("an unknown path"));
    auto registrar = platform::open_link_scheme_registrar(environment, handler_program, config.window.title);
    setup.registrar = registrar.get();
    options.setup_hook = [&application, &events, &setup](platform::WindowShell& shell) {
        events.attach(&shell);
        application->app().store().manage(
            std::make_shared<MainWindow>(MainWindow{[&shell] { shell.present(); }}));
        application->setup(setup);
    };

    auto shell = platform::open_window_shell(std::move(options));
    if (!shell) {
        fatal_startup_error(
            fmt::format("error while running Skelvane: {}", platform::describe(shell.error())));
    }
    events.attach(shell->get());
    (*shell)->run();
    events.attach(nullptr);
    // The window is gone: blocking work still running (a fetch, a scan, a probe) must not keep a
    // windowless process alive, holding the guard, for its whole time limit.
    end_process(*application, guard);
}
