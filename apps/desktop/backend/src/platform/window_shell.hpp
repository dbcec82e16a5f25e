#pragma once

#include "bridge/event_sink.hpp"
#include "config/app_config.hpp"
#include "shell/command_reply.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop::platform {

enum class PlatformError {
    no_display,
    scheme_registration_failed,
    channel_registration_failed,
    plugin_setup_failed,
};

[[nodiscard]] std::string_view describe(PlatformError error);

// Receives every call of the page to one of the program's own commands (the dispatcher).
class CommandHandler {
public:
    virtual ~CommandHandler() = default;

    // Runs on the window's event-loop thread. Answers false for a name it does not know, without
    // touching `reply`; the shell then rejects the call with "Command <name> not found". Answers
    // true once the call is answered or a task that will answer it has been started; `reply` may
    // be called from any thread.
    virtual bool invoke(std::string name, std::string args_json, CommandReply reply) = 0;
};

class WindowShell;

// A part of the shell with its own set-up, run in registration order when the shell is built
// (single-instance guard, deep-link delivery, folder dialog, self-updater). A plugin may serve
// commands of the form "plugin:<name>|<command>"; the capability decides whether the page may
// call them.
class ShellPlugin {
public:
    virtual ~ShellPlugin() = default;

    [[nodiscard]] virtual std::string_view name() const = 0;

    // Fails the shell's start when the plugin cannot work.
    [[nodiscard]] virtual std::expected<void, PlatformError> setup(WindowShell& shell) = 0;

    // Answers false when the plugin serves no such command. Runs on the event-loop thread.
    virtual bool invoke(std::string_view command, const std::string& args_json, CommandReply reply) = 0;
};

struct WindowShellOptions {
    const AppConfig* config = nullptr;                 // read-only, outlives the shell
    CommandHandler* handler = nullptr;                 // outlives the shell
    std::vector<std::unique_ptr<ShellPlugin>> plugins; // set up in this order
    std::filesystem::path storage_dir;                 // the web view's persistent data (local storage)
    std::function<void(WindowShell&)> setup_hook;      // once, after the window exists, before the loop
    bool automated = false;                            // take_automation_request's answer (test builds)
    // Once, on the event-loop thread, when the program truly runs: the window shown on the screen,
    // the program's page loaded in it, and the answer to the page's first command delivered to it.
    std::function<void()> on_running;
};

// The one window with the embedded page. Every method may be called from any thread unless noted;
// work is moved onto the event-loop thread.
//
// emit (from EventSink) hands `payload_json` to every listener of the event on the page, as the
// payload alone; events are dropped while no page of the program's own origin is shown.
class WindowShell : public EventSink {
public:
    ~WindowShell() override = default;

    // Runs `task` on the event-loop thread.
    virtual void dispatch(std::function<void()> task) = 0;

    // Brings the window to the front (a second launch, a deep link).
    virtual void present() = 0;

    // Ends the event loop; run() then returns.
    virtual void quit() = 0;

    // Runs the event loop until the window is closed or quit() is called. Event-loop thread only.
    virtual void run() = 0;

    [[nodiscard]] virtual const AppConfig& config() const = 0;
};

// A message of the program shown in a small window of its own, for a start that opens no program
// window.
struct Notice {
    std::string window_title;
    std::string heading;
    std::string text;
};

// Shows `notice` with a Close button until the player closes it or `over` answers true (asked
// every 250 ms, on this thread). Fails with no_display when there is no display.
[[nodiscard]] std::expected<void, PlatformError> show_notice(const Notice& notice,
                                                             const std::function<bool()>& over);

// Builds the application: the plugins' set-up in order, the window "main" on the page, then the
// setup hook. Call on the thread that will run the event loop.
[[nodiscard]] std::expected<std::unique_ptr<WindowShell>, PlatformError>
open_window_shell(WindowShellOptions options);

} // namespace vextral::desktop::platform
