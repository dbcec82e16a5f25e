// Start-up of vextral_desktop: everything before the window runs in start_core (shared with the
// headless driver), then the window shell gets its plugins, the application as its command handler
// and the shared state, the built-in configuration is built on its own thread, and the event loop runs.
//
// Two modes beside the window, each first on the command line and with exactly its own arguments
// (packaging/README.md); any other use of their names is refused with the usage line:
//   vextral_desktop --self-check        answers "vextral_desktop <version> can start" and exits 0
//   vextral_desktop --finish-update ... what finishes an update (update/finish_update.hpp)
// A start while an update is being finished opens no window of its own (finish_start_during_update).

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
#include "update/update_trial.hpp"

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

// A start while an update is being finished in this install, from a version other than the one on
// trial (the menu starts the version `current` names, which stays the version before until the
// switch): a second instance would be a rival to the version on trial, and would offer that very
// release again. It says what is going on until the trial is over, then hands its arguments to
// whichever version runs then, and ends.
int finish_start_during_update(Application& application, const AppConfig& config,
                               const std::vector<std::string>& args, const std::filesystem::path& program_dir,
                               const std::string& trial_version) {
    spdlog::info("Skelvane is finishing the update to {}; this start opens no window of its own",
                 trial_version);
    const auto over = [&program_dir] { return !platform::update_being_finished(program_dir); };
    const platform::Notice notice{
        config.window.title, "Skelvane is finishing an update",
        fmt::format("Skelvane {} is starting for the first time. Its window opens by itself in a moment; "
                    "should it not start, Skelvane {} opens again instead.",
                    trial_version, config.version)};
    spdlog::info("{}. {}", notice.heading, notice.text);
    (void)platform::show_notice(notice, over);
    if (over()) {
        platform::SingleInstanceOptions options;
        options.identifier = config.identifier;
        options.environment = application.host().environment();
        std::error_code cwd_error;
        const auto cwd = std::filesystem::current_path(cwd_error);
        if (platform::hand_over_launch(options, {args, cwd.string()})) {
            spdlog::info("handed the arguments to the running instance");
        }
    }
    application.shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    switch (program_mode(args)) {
    case ProgramMode::self_check:
        // Here the dynamic loader has found every library this program links (and, as an update
        // runs the check, bound every symbol): nothing else is touched.
        std::puts(platform::desktop_self_check_answer(build_identity::version()).c_str());
        return 0;
    case ProgramMode::finish_update:
        return finish_update_main(std::span<const std::string>(args).subspan(2));
    case ProgramMode::refused:
        std::fprintf(stderr, "%s\n", program_usage().c_str());
        return 2;
    case ProgramMode::window:
        break;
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

    const auto executable = platform::running_executable_path();
    if (executable) {
        if (const auto trial = platform::update_being_finished(executable->parent_path())) {
            return finish_start_during_update(*application, config, args, executable->parent_path(), *trial);
        }
    }

    // A second launch hands its arguments to the running instance and ends here with status 0.
    auto claim = claim_instance(*application, config, args);
    if (claim.handed_over) {
        application->shutdown();
        return 0;
    }
    std::unique_ptr<platform::SingleInstanceGuard> guard = std::move(claim.guard);

    SetupOptions setup = setup_options(config, args);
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
    // Only now does an update on trial count as confirmed: the player can use this version.
    options.on_running = [&application] { confirm_update_start(application->app()); };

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
