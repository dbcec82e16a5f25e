// Opens the real window shell on the fixture page with a tiny command table, for the window tests:
//
//   window_test_host --storage <dir> [--screenshot <file.png>] [--folder <dir>]
//
// --folder is what the folder dialog is answered with (default: the storage folder).
//
// Prints one line per event on standard output: "CALL <command>" for every call the command handler
// receives, "REPORT <json>" for every report of the page, "SCREENSHOT <error or ok>", "FINISHED".
// Exits 0 when the page called "finish", 3 when it did not within the time limit.

#include "assets/embedded_page.hpp"
#include "config/app_config.hpp"
#include "platform/folder_picker.hpp"
#include "platform/linux/gtk_window_shell.hpp"
#include "platform/update_installer.hpp"
#include "platform/window_shell.hpp"

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vextral::desktop;

// After this many seconds main quits the shell whatever the page did. It is shorter than the
// tests' 90-second limit, so they see exit code 3 rather than having to stop the host.
constexpr guint page_time_limit_seconds = 60;

// Worker threads and the main loop both print, so the lock keeps each line whole. The flush after
// each line lets the reading test see it at once, because standard output to a pipe is
// block-buffered.
std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// Answers the fixture page's commands and prints a CALL line for each. It lives on main's stack,
// and main joins its workers before resetting the shell.
class TestCommands final : public platform::CommandHandler {
public:
    TestCommands(std::string screenshot, std::string folder)
        : screenshot_(std::move(screenshot)), folder_(std::move(folder)) {}

    TestCommands(const TestCommands&) = delete;
    TestCommands& operator=(const TestCommands&) = delete;

    // joinable() turns this into nothing when main has already joined the workers.
    ~TestCommands() override { join_workers(); }

    // Before the shell goes: the workers call it.
    void join_workers() {
        for (auto& worker : workers_) {
            if (worker.joinable()) {
                worker.join();
            }
        }
    }

    // Sends an event at once, as the program's setup hook does: the page and its bridge do not
    // exist yet.
    void attach(platform::WindowShell& shell) {
        // shell_ must be set before any command arrives, because emit_from_worker, resize_window
        // and finish dereference it.
        shell_ = &shell;
        shell.emit("early-event", "{}");
        // The icon report is printed here, before the page loads, and it holds null when the
        // window has no icon.
        if (GtkWindow* window = platform::gtk_window_of(shell); window != nullptr) {
            GdkPixbuf* icon = gtk_window_get_icon(window);
            const nlohmann::json size = icon == nullptr
                                            ? nlohmann::json(nullptr)
                                            : nlohmann::json{{"width", gdk_pixbuf_get_width(icon)},
                                                             {"height", gdk_pixbuf_get_height(icon)}};
            print_line("REPORT " + nlohmann::json{{"check", "window-icon"}, {"value", size}}.dump());
        }
    }

    bool invoke(std::string name, std::string args_json, CommandReply reply) override {
        print_line("CALL " + name);
        if (name == "echo") {
            // The arguments go back unchanged, so any change on the way shows up in the page's
            // comparison.
            reply.resolve(std::move(args_json));
            return true;
        }
        if (name == "report") {
            print_line("REPORT " + args_json);
            reply.resolve("null");
            return true;
        }
        if (name == "fail") {
            reply.reject(R"({"code":"test_failure","message":"The test command failed.","retryable":false})");
            return true;
        }
        // The reply is copied into the thread, which emits and resolves off the main thread. The
        // thread is joined only at shutdown.
        if (name == "emit_from_worker") {
            const auto args = nlohmann::json::parse(args_json, nullptr, false);
            if (args.is_discarded() || !args.contains("event") || !args["event"].is_string()) {
                reply.reject(R"("emit_from_worker needs an event")");
                return true;
            }
            workers_.emplace_back([shell = shell_, event = args["event"].get<std::string>(),
                                   payload = args.value("payload", nlohmann::json()).dump(), reply] {
                shell->emit(event, payload);
                reply.resolve("null");
            });
            return true;
        }
        if (name == "resize_window") {
            const auto args = nlohmann::json::parse(args_json, nullptr, false);
            GtkWindow* window = platform::gtk_window_of(*shell_);
            if (args.is_discarded() || window == nullptr) {
                reply.reject(R"("resize_window needs a width and a height")");
                return true;
            }
            // A missing width or height falls back to 1.
            gtk_window_resize(window, args.value("width", 1), args.value("height", 1));
            reply.resolve("null");
            return true;
        }
        if (name == "answer_folder_dialog") {
            const auto args = nlohmann::json::parse(args_json, nullptr, false);
            // Broken arguments, or a missing "accept", mean cancel.
            answer_folder_dialog(!args.is_discarded() && args.value("accept", false), std::move(reply));
            return true;
        }
        if (name == "drop_reply") {
            return true; // handled, but the reply goes out of scope unanswered
        }
        if (name == "finish") {
            reply.resolve("null");
            finish();
            return true;
        }
        // Returning false makes the shell reject the call with its not-found text.
        return false;
    }

    [[nodiscard]] bool finished() const { return finished_; }

private:
    // Plays the user in front of the folder chooser: without a desktop portal, GTK shows its own
    // dialog as a top-level window of this process, which can be found and answered.
    void answer_folder_dialog(bool accept, CommandReply reply) {
        // This is the state of one polling run, owned by the timeout source. Each path that ends
        // the source answers the reply and then deletes it.
        struct Attempt {
            TestCommands* self;
            bool accept;
            CommandReply reply;
            // At the 50 ms interval, 100 tries give the dialog about 5 s to appear. The same
            // counter also bounds the wait for the chosen folder.
            int tries_left = 100;
            bool chosen = false;
            bool announced = false;
        };
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* attempt = static_cast<Attempt*>(data);
                GList* windows = gtk_window_list_toplevels();
                GtkWidget* dialog = nullptr;
                for (GList* item = windows; item != nullptr; item = item->next) {
                    auto* widget = GTK_WIDGET(item->data);
                    // When several visible choosers exist, the last one in the list is used.
                    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) {
                        dialog = widget;
                    }
                }
                g_list_free(windows);
                if (dialog == nullptr) {
                    if (--attempt->tries_left > 0) {
                        return G_SOURCE_CONTINUE;
                    }
                    attempt->reply.reject(R"("no folder dialog appeared")");
                    delete attempt;
                    return G_SOURCE_REMOVE;
                }
                // The title is printed only on the first tick that sees the dialog.
                if (!attempt->announced) {
                    attempt->announced = true;
                    print_line(std::string("DIALOG ") + gtk_window_get_title(GTK_WINDOW(dialog)));
                }
                if (!attempt->accept) {
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                    attempt->reply.resolve("null");
                    delete attempt;
                    return G_SOURCE_REMOVE;
                }
                // The chooser loads folders asynchronously: choose, then accept once it has.
                if (!attempt->chosen) {
                    attempt->chosen = true;
                    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                                        attempt->self->folder_.c_str());
                    return G_SOURCE_CONTINUE;
                }
                gchar* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                // The dialog is ready once the chooser's current file name equals the folder. When
                // the tries run out, it is accepted anyway.
                const bool ready = current != nullptr && attempt->self->folder_ == current;
                g_free(current);
                if (!ready && --attempt->tries_left > 0) {
                    return G_SOURCE_CONTINUE;
                }
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
                // This reply resolves with null, and the chosen path is not sent through it.
                attempt->reply.resolve("null");
                delete attempt;
                return G_SOURCE_REMOVE;
            },
            new Attempt{this, accept, std::move(reply)});
    }

    void finish() {
        // This is set first, so main can tell a finished page from the time limit even when the
        // screenshot fails.
        finished_ = true;
        if (screenshot_.empty()) {
            print_line("FINISHED");
            shell_->quit();
            return;
        }
        // Until the callback has printed and quit, the main loop keeps running while the snapshot
        // is written.
        platform::save_snapshot_png(*shell_, screenshot_, [this](std::string error) {
            print_line("SCREENSHOT " + (error.empty() ? std::string("ok") : error));
            print_line("FINISHED");
            shell_->quit();
        });
    }

    std::string screenshot_;
    std::string folder_; // what the folder dialog is answered with
    platform::WindowShell* shell_ = nullptr;
    std::vector<std::thread> workers_;
    bool finished_ = false;
};

} // namespace

int main(int argc, char** argv) {
    std::string storage;
    std::string screenshot;
    std::string folder;
    // Options come in pairs. An unknown option's value is skipped, and a trailing option without a
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--storage") {
            storage = argv[i + 1];
        } else if (option == "--screenshot") {
            screenshot = argv[i + 1];
        } else if (option == "--folder") {
            folder = argv[i + 1];
        }
    }
    // Without --storage the host exits with status 2.
    if (storage.empty()) {
        std::fprintf(stderr,
                     "usage: window_test_host --storage <dir> [--screenshot <file.png>] [--folder <dir>]\n");
        return 2;
    }
    spdlog::set_level(spdlog::level::info);

    auto config = build_generated_context(embedded_page_assets(), platform::update_target());
    if (!config) {
        std::fprintf(stderr, "%s\n", std::string(describe(config.error())).c_str());
        return 1;
    }
    // Without --folder the dialog is answered with the storage folder.
    TestCommands commands(screenshot, folder.empty() ? storage : folder);
    platform::WindowShellOptions options;
    options.config = &*config;
    options.handler = &commands;
    options.plugins.push_back(platform::make_folder_dialog_plugin());
    options.storage_dir = storage;
    // The setup hook runs attach, which sends early-event before the page exists.
    options.setup_hook = [&commands](platform::WindowShell& shell) { commands.attach(shell); };
    options.on_running = [] { print_line("RUNNING"); };

    auto shell = platform::open_window_shell(std::move(options));
    if (!shell) {
        std::fprintf(stderr, "%s\n", std::string(platform::describe(shell.error())).c_str());
        return 1;
    }
    // The time limit is the only other way out of the main loop. In that case finished stays false
    // and the host exits 3.
    g_timeout_add_seconds(
        page_time_limit_seconds,
        [](gpointer data) -> gboolean {
            static_cast<platform::WindowShell*>(data)->quit();
            return G_SOURCE_REMOVE;
        },
        shell->get());
    (*shell)->run();
    // The workers hold a pointer to the shell, so they are joined before the shell is destroyed.
    const bool finished = commands.finished();
    commands.join_workers();
    shell->reset();
    return finished ? 0 : 3;
}
