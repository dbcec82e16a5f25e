// Start-up of vextral_desktop: for now the window alone, on the embedded page, with every command
// answered "not available yet". The application core replaces this body with the full start-up.

#include "assets/embedded_page.hpp"
#include "config/app_config.hpp"
#include "platform/folder_picker.hpp"
#include "platform/startup_thread.hpp"
#include "platform/window_shell.hpp"
#include "shell/js_string.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace {

using namespace vextral::desktop;

constexpr std::size_t config_thread_stack_bytes = 8 * 1024 * 1024;
constexpr int fatal_exit_status = 101;

class NotAvailableYet final : public platform::CommandHandler {
public:
    bool invoke(std::string name, std::string, CommandReply reply) override {
        reply.reject(fmt::format(R"({{"code":"not_available","message":{},"retryable":false}})",
                                 js_string_literal(fmt::format("Command {} is not available yet.", name))));
        return true;
    }
};

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(fatal_exit_status);
}

// Stand-in for the data folder that the application core resolves.
std::filesystem::path web_storage_dir() {
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && *data_home != '\0') {
        return std::filesystem::path(data_home) / "skelvane" / "SkelvanePreview" / "data" / "webview";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".local" / "share" / "skelvane" / "SkelvanePreview" / "data" / "webview";
    }
    return std::filesystem::path(".") / "webview";
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::info);

    std::optional<std::expected<AppConfig, ConfigError>> built;
    const auto started = platform::run_on_thread_with_stack(
        "build-config", config_thread_stack_bytes, [&] { built = build_generated_context(embedded_page_assets()); });
    if (!started) {
        fatal(fmt::format("unable to create thread with 8MiB stack: {}", started.error().message()));
    }
    if (!built || !*built) {
        std::fprintf(stderr, "failed to build the built-in configuration during its creation%s%s\n",
                     built ? ": " : "", built ? std::string(describe(built->error())).c_str() : "");
        return fatal_exit_status;
    }
    const AppConfig& config = **built;

    NotAvailableYet handler;
    platform::WindowShellOptions options;
    options.config = &config;
    options.handler = &handler;
    // Plugins in their fixed order. The single-instance guard and the deep-link delivery come with
    // the second-launch and deep-link work, the self-updater with self-update; each goes in its
    // place here.
    options.plugins.push_back(platform::make_folder_dialog_plugin());
    options.storage_dir = web_storage_dir();

    auto shell = platform::open_window_shell(std::move(options));
    if (!shell) {
        fatal(fmt::format("error while running Skelvane: {}", platform::describe(shell.error())));
    }
    (*shell)->run();
    return 0;
}
