/*
 * Opens the program's desktop window on Linux with GTK and WebKitGTK. A web view loads the
 * program's bundled page through its own URI scheme, injects a bridge script, and routes commands
 * posted by that page to plugins or the app's command handler; answers and events go back as
 * scripts run on the page. Work from other threads reaches the GTK main loop through post_to_loop.
 * Each posted task holds a shared Anchor that the destructor clears, so a late task does nothing.
 * open_window_shell initialises GTK and builds the shell, then run() enters gtk_main; free helpers
 * show a modal notice, decode the icon, probe for a GPU and save snapshots.
 */
#include "assets/content_type.hpp"
#include "platform/linux/gtk_window_shell.hpp"
#include "platform/linux/web_automation.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/page_origin.hpp"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fmt/format.h>
#include <glib-unix.h>
#include <memory>
#include <spdlog/spdlog.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <webkit2/webkit2.h>

namespace vextral::desktop::platform {
namespace {

// Declared ahead so Anchor can hold a pointer to it before the class body is seen.
class GtkWindowShell;

// Shared with every task posted to the loop. Read and cleared on the loop thread only, so a task
// that runs after the shell is gone finds nullptr instead of a dangling pointer.
struct Anchor {
    GtkWindowShell* shell = nullptr;
};

// Moves the task to the heap and hands it to GLib, which owns it from then on: the idle callback
// runs it once and the destroy notify deletes it afterwards.
void post_to_loop(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // g_idle_add_full is safe from any thread; the default main context is the one gtk_main runs.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source after one run makes GLib call the destroy notify, which frees
            // the heap copy of the task.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Finish callback for scripts whose result is not needed: it only logs a failure and drops the
// returned value; the user data is unused.
void log_script_failure(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
        spdlog::warn("bridge script failed: {}", error->message);
        g_error_free(error);
    }
    if (value != nullptr) {
        g_object_unref(value);
    }
}

// Methods meant for other threads (emit, dispatch, present, quit) post work to the loop instead of
// touching widgets; the rest runs on the loop thread.
class GtkWindowShell final : public WindowShell {
public:
    // Dereferences options.config and options.handler, so both must be non-null (open_window_shell
    // checks this) and must outlive the shell, since only references are kept.
    explicit GtkWindowShell(WindowShellOptions options)
        : config_(*options.config), handler_(*options.handler), plugins_(std::move(options.plugins)),
          storage_dir_(std::move(options.storage_dir)), setup_hook_(std::move(options.setup_hook)),
          automated_(options.automated), on_running_(std::move(options.on_running)),
          anchor_(std::make_shared<Anchor>()) {
        anchor_->shell = this;
    }

    GtkWindowShell(const GtkWindowShell&) = delete;
    GtkWindowShell& operator=(const GtkWindowShell&) = delete;

    // The anchor is cleared first so tasks still queued find no shell. Destroying the window fires
    // the destroy handler on this object; outside run() running_ is false, so it does not quit the
    // loop.
    ~GtkWindowShell() override {
        anchor_->shell = nullptr;
        if (window_ != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(window_));
        }
        if (context_ != nullptr) {
            g_object_unref(context_);
        }
    }

    // Plugins set up in order and the first failure returns its error at once, before any view
    // exists and before later plugins set up; the setup hook runs only after a full build.
    [[nodiscard]] std::expected<void, PlatformError> build() {
        for (auto& plugin : plugins_) {
            if (auto ready = plugin->setup(*this); !ready) {
                spdlog::error("plugin {} failed to set up: {}", plugin->name(), describe(ready.error()));
                return ready;
            }
        }
        if (auto built = build_web_view(); !built) {
            return built;
        }
        if (setup_hook_) {
            setup_hook_(*this);
        }
        return {};
    }

    // The event name is copied into a std::string because the caller's string_view need not
    // outlive the posted task.
    void emit(std::string_view event_name, std::string payload_json) override {
        post_to_loop([anchor = anchor_, event = std::string(event_name), payload = std::move(payload_json)] {
            if (anchor->shell != nullptr) {
                anchor->shell->run_on_own_page(event_script(event, payload));
            }
        });
    }

    // The task is dropped without running when the shell was destroyed before the loop reached it.
    void dispatch(std::function<void()> task) override {
        post_to_loop([anchor = anchor_, task = std::move(task)] {
            if (anchor->shell != nullptr) {
                task();
            }
        });
    }

    // Capturing this is guarded by dispatch, which runs the task only while the anchor still names
    // a shell.
    void present() override {
        dispatch([this] {
            if (window_ != nullptr) {
                gtk_window_present(window_);
            }
        });
    }

    void quit() override {
        dispatch([this] { stop_loop(); });
    }

    // running_ is true only while gtk_main runs, which is what lets stop_loop quit the loop.
    void run() override {
        running_ = true;
        // A polite end (the session logging out, a `kill`) leaves the loop as a closed window does,
        // so the program's own end runs: the Steam helpers and what they started are ended too.
        for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(signal_number, &GtkWindowShell::on_end_signal, this);
        }
        // Blocks until stop_loop is reached through quit, an end signal or the window's
        // destruction.
        gtk_main();
        running_ = false;
    }

    [[nodiscard]] const AppConfig& config() const override { return config_; }

    [[nodiscard]] GtkWindow* window() const { return window_; }
    [[nodiscard]] WebKitWebView* web_view() const { return view_; }

private:
    // Builds the context, scheme handler, bridge script and channel, view and window in this
    // order, and starts loading the page; a channel registration failure is the only error it
    // returns.
    [[nodiscard]] std::expected<void, PlatformError> build_web_view() {
        auto cache_dir = storage_dir_ / "cache";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", storage_dir_.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        // The context keeps its own reference to the data manager, so the local one is released
        // right after.
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        if (automated_) {
            allow_automation(context_);
        }

        const std::string scheme(page_scheme);
        // The handler gets this as user data with no destroy notify; each request is served
        // against the live shell.
        webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkWindowShell::serve_page_file,
                                               this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        // Secure: the page's origin counts as a secure context (local storage, module scripts).
        // CORS-enabled: module scripts are fetched in CORS mode and would fail otherwise.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // bridge_token_ is a member initialised before the constructor body, so the token is
        // already set when the script is built.
        const std::string script = bridge_script(bridge_token_);
        const std::string own_pages = std::string(page_origin) + "/*";
        // The allow list is a null-terminated array; only documents under the program's own origin
        // get the bridge script.
        const gchar* const allow_list[] = {own_pages.c_str(), nullptr};
        // Injected into the top frame at document start, so the bridge exists before any script of
        // the page runs.
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        // The signal is detailed with the channel name, so only messages posted on that channel
        // reach on_bridge_message.
        const std::string signal = fmt::format("script-message-received::{}", bridge_channel);
        g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkWindowShell::on_bridge_message), this);
        const std::string channel(bridge_channel);
        // On failure the content manager is released and the build stops; context_ stays set and
        // is released by the destructor.
        if (webkit_user_content_manager_register_script_message_handler(content, channel.c_str()) == FALSE) {
            g_object_unref(content);
            return std::unexpected(PlatformError::channel_registration_failed);
        }

        WebKitSettings* settings = webkit_settings_new();
        // Without a GPU, accelerated compositing renders every frame through software GL, which
        // delays the first painted frame by about a second; plain software painting is far faster.
        if (!has_gpu_render_node("/dev/dri")) {
            webkit_settings_set_hardware_acceleration_policy(settings,
                                                             WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        // A driver can only take a view built as controlled by automation.
        view_ = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, "user-content-manager",
            content, "is-controlled-by-automation", automated_ ? TRUE : FALSE, nullptr));
        // The view holds its own references to the settings and content manager, so the local ones
        // go.
        g_object_unref(settings);
        g_object_unref(content);
        // Load events drive page_generation_ and loaded_, which settle and note_running depend on.
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowShell::on_load_changed), this);

        const auto& window = config_.window;
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, window.title.c_str());
        gtk_window_set_default_size(window_, window.width, window.height);
        // Zero-initialised; only the minimum size is read, since GDK_HINT_MIN_SIZE is the only
        // hint passed.
        GdkGeometry limits{};
        limits.min_width = window.min_width;
        limits.min_height = window.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window_, window.resizable ? TRUE : FALSE);
        // load_window_icon hands back a new reference; the window keeps its own, so this one is
        // released. A missing icon only logs a warning.
        if (auto icon = load_window_icon(config_.window_icon_png)) {
            gtk_window_set_icon(window_, *icon);
            g_object_unref(*icon);
        } else {
            spdlog::warn("the window has no icon: {}", icon.error());
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Destroy clears the widget pointers and stops the loop; map-event marks the window as on
        // screen for note_running.
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowShell::on_window_destroyed), this);
        g_signal_connect(window_, "map-event", G_CALLBACK(&GtkWindowShell::on_mapped), this);
        if (automated_) {
            attach_automation(context_, view_, window_);
        }

        // Loading starts before the window is shown; load-changed reports the result.
        webkit_web_view_load_uri(view_, page_address(window.url).c_str());
        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_window_present(window_);
        return {};
    }

    // gtk_main_quit is only called while run() is inside gtk_main; otherwise the call does
    // nothing.
    void stop_loop() {
        if (running_) {
            gtk_main_quit();
        }
    }

    // Runs a script of the shell on the page, but only while the page of the program's own origin
    // is shown: answers and events must never reach another document.
    // `delivered`: the first answer's script, which tells the shell once the page has run it.
    void run_on_own_page(const std::string& script, bool delivered = false) {
        // view_ is null once the window was destroyed, so late answers and events are dropped.
        if (view_ == nullptr) {
            return;
        }
        const char* uri = webkit_web_view_get_uri(view_);
        if (uri == nullptr || !is_own_origin(uri)) {
            return;
        }
        // A delivered script carries a heap copy of the anchor, freed by on_answer_delivered;
        // other scripts carry no data.
        webkit_web_view_evaluate_javascript(
            view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            delivered ? &GtkWindowShell::on_answer_delivered : &log_script_failure,
            delivered ? new std::shared_ptr<Anchor>(anchor_) : nullptr);
    }

    // generation is the page generation when the call arrived; id is the page's own call id.
    void settle(std::uint64_t generation, std::uint64_t id, bool ok, const std::string& json_text) {
        // A page loaded since the call counts its ids afresh; the answer belongs to the old page.
        if (generation != page_generation_) {
            return;
        }
        // Every answer sent before one is confirmed asks for delivery notice, so the first that
        // the page runs sets answered_.
        run_on_own_page(settle_script(id, ok, json_text), !answered_);
    }

    // The program truly runs once its window is on the screen, its page loaded, and the page has
    // been handed the answer to a command: then on_running is told, once.
    void note_running() {
        // Each condition is set by its own callback in any order; running_told_ makes the report
        // happen once, even if a later load clears loaded_.
        if (mapped_ && loaded_ && answered_ && !running_told_ && on_running_) {
            running_told_ = true;
            spdlog::info("the window is shown and its page answers");
            on_running_();
        }
    }

    // The unique_ptr takes the heap anchor first so it is freed on every path; a failed script
    // leaves answered_ false so a later answer tries again.
    static void on_answer_delivered(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Anchor>> anchor(static_cast<std::shared_ptr<Anchor>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
            g_object_unref(value);
        }
        if (error != nullptr) {
            spdlog::warn("bridge script failed: {}", error->message);
            g_error_free(error);
            return;
        }
        if (auto* self = (*anchor)->shell; self != nullptr) {
            self->answered_ = true;
            self->note_running();
        }
    }

    static gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowShell*>(data);
        self->mapped_ = true;
        self->note_running();
        // FALSE lets the map event go on to other handlers.
        return FALSE;
    }

    // The reply may be completed from any thread; it posts back to the loop. Example: call 7
    // arrives at generation 3, the page reloads to generation 4, and settle drops the late answer.
    [[nodiscard]] CommandReply reply_for(const BridgeCall& call) {
        return CommandReply(call.command, [anchor = anchor_, generation = page_generation_,
                                           id = call.id](bool ok, std::string json_text) {
            post_to_loop([anchor, generation, id, ok, json_text = std::move(json_text)] {
                if (anchor->shell != nullptr) {
                    anchor->shell->settle(generation, id, ok, json_text);
                }
            });
        });
    }

    // Logs page readiness on the first call; the permission decides whether plugins or the app
    // handler are asked, and every path ends in exactly one reply.
    void handle_call(BridgeCall call) {
        if (!page_ready_logged_) {
            page_ready_logged_ = true;
            spdlog::info("page ready");
        }
        auto reply = reply_for(call);
        switch (check_permission(config_.capability, config_.window.label, call.command)) {
        case Permission::refused:
            spdlog::warn("refused command {} from the page", call.command);
            reply.reject(plain_error_json(refusal_text(call.command, config_.window.label)));
            return;
        case Permission::plugin_command:
            for (auto& plugin : plugins_) {
                // The first plugin that claims the command takes it; when none does, the switch
                // falls through to the not-found reply.
                if (plugin->invoke(call.command, call.args_json, reply)) {
                    return;
                }
            }
            break;
        case Permission::app_command:
            if (handler_.invoke(call.command, std::move(call.args_json), reply)) {
                return;
            }
            break;
        }
        // Reached when the command was permitted but nobody handled it.
        reply.reject(plain_error_json(fmt::format("Command {} not found", call.command)));
    }

    // Checks the view's origin, that the message is text, and that it parses with this shell's
    // token; any failure is logged and dropped without a reply.
    static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkWindowShell*>(data);
        // Any document shown in the view can post to the channel; only the program's own page may
        // call commands. The view's address alone is not enough while a navigation is pending (it
        // already names the next page), so each message must also carry the token that only the
        // bridge script injected into the program's own pages knows.
        const char* uri = self->view_ == nullptr ? nullptr : webkit_web_view_get_uri(self->view_);
        if (uri == nullptr || !is_own_origin(uri)) {
            spdlog::warn("refused a bridge message from foreign origin {}", uri == nullptr ? "(none)" : uri);
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) {
            spdlog::warn("dropped a bridge message that is not text");
            return;
        }
        // The size comes from the GBytes, and a null data pointer is treated as an empty message.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto call =
            parse_bridge_message(std::string_view(raw == nullptr ? "" : raw, size), self->bridge_token_);
        g_bytes_unref(bytes);
        if (!call) {
            spdlog::warn("dropped a bridge message: {}", describe(call.error()));
            return;
        }
        self->handle_call(std::move(*call));
    }

    // A commit means a new document, so the generation rises and answers for the old page are
    // dropped; a finished load counts as loaded only for the program's own origin.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWindowShell*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            ++self->page_generation_;
        }
        if (event == WEBKIT_LOAD_FINISHED) {
            const char* uri = webkit_web_view_get_uri(view);
            self->loaded_ = uri != nullptr && is_own_origin(uri);
            self->note_running();
        }
    }

    // Removing the source makes the handler act on the first delivery of each signal only.
    static gboolean on_end_signal(gpointer data) {
        static_cast<GtkWindowShell*>(data)->stop_loop();
        return G_SOURCE_REMOVE;
    }

    // Clearing the pointers first turns later presents, scripts and bridge lookups into no-ops,
    // and keeps the destructor from destroying the window a second time.
    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkWindowShell*>(data);
        self->window_ = nullptr;
        self->view_ = nullptr;
        self->stop_loop();
    }

    // The request path is looked up in the page assets: 404 when absent, 500 when it cannot be
    // decompressed, otherwise 200 with the decompressed bytes.
    static void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
        const auto* self = static_cast<const GtkWindowShell*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const EmbeddedAsset* asset = find_asset(self->config_.page, path == nullptr ? "" : path);
        if (asset == nullptr) {
            self->finish_with_status(request, 404, "Not Found");
            return;
        }
        auto bytes = decompress_asset(*asset);
        if (!bytes) {
            spdlog::error("cannot serve {}: {}", asset->path, describe(bytes.error()));
            self->finish_with_status(request, 500, "Internal Server Error");
            return;
        }
        // The body moves to the heap and is owned by the GBytes, whose free function deletes it
        // when the stream lets go.
        auto* body = new std::string(std::move(*bytes));
        GBytes* gbytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
        // The stream holds the bytes and the response holds the stream, so the local references
        // can be released.
        g_bytes_unref(gbytes);
        g_object_unref(stream);
        const std::string content_type(asset->content_type);
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        // nosniff makes the browser keep the declared type; the content security policy is sent
        // only with HTML documents.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        if (is_html_content_type(asset->content_type)) {
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        self->config_.content_security_policy.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // Finishes a request with an empty text/plain body and the given status and reason.
    void finish_with_status(WebKitURISchemeRequest* request, guint status, const char* reason) const {
        // Static storage keeps the data valid for the stream, which is given no free function.
        static constexpr char empty[] = "";
        GInputStream* stream = g_memory_input_stream_new_from_data(empty, 0, nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, status, reason);
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // A reference: the AppConfig must outlive the shell.
    const AppConfig& config_;
    CommandHandler& handler_;
    std::vector<std::unique_ptr<ShellPlugin>> plugins_;
    std::filesystem::path storage_dir_;
    std::function<void(WindowShell&)> setup_hook_;
    bool automated_ = false;
    // Told once the program truly runs (note_running); event-loop thread only.
    std::function<void()> on_running_;
    // Shared with posted tasks and pending delivery callbacks; its pointer is cleared in the
    // destructor.
    std::shared_ptr<Anchor> anchor_;
    // A fresh token per shell, known only to this shell and the injected bridge script.
    const std::string bridge_token_ = new_bridge_token();
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    // Rises on each committed load; replies remember the value they were made under.
    std::uint64_t page_generation_ = 0;
    bool page_ready_logged_ = false;
    bool running_ = false;
    // What on_running_ waits for.
    bool mapped_ = false;
    bool loaded_ = false;
    bool answered_ = false;
    bool running_told_ = false;
};

} // namespace

// The trailing return covers values outside the listed cases.
std::string_view describe(PlatformError error) {
    switch (error) {
    case PlatformError::no_display:
        return "No display is available for the window.";
    case PlatformError::scheme_registration_failed:
        return "The page's address scheme could not be registered.";
    case PlatformError::channel_registration_failed:
        return "The page's command channel could not be registered.";
    case PlatformError::plugin_setup_failed:
        return "A window plugin failed to set up.";
    }
    return "Unknown window error.";
}

// A null config or handler is reported as plugin_setup_failed; a GTK that cannot start, as
// no_display.
std::expected<std::unique_ptr<WindowShell>, PlatformError> open_window_shell(WindowShellOptions options) {
    if (options.config == nullptr || options.handler == nullptr) {
        return std::unexpected(PlatformError::plugin_setup_failed);
    }
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return std::unexpected(PlatformError::no_display);
    }
    auto shell = std::make_unique<GtkWindowShell>(std::move(options));
    if (auto built = shell->build(); !built) {
        return std::unexpected(built.error());
    }
    return shell;
}

// Shows a modal dialog that blocks until the user closes it or over() returns true, polled every
// 250 ms.
std::expected<void, PlatformError> show_notice(const Notice& notice, const std::function<bool()>& over) {
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        return std::unexpected(PlatformError::no_display);
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                               "%s", notice.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), notice.window_title.c_str());
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         spdlog::info("the notice is on the screen");
                         return FALSE;
                     }),
                     nullptr);
    // Lives on this stack frame and the timeout source points at it, so the source must be gone
    // before the function returns.
    struct Watch {
        const std::function<bool()>* over;
        GtkDialog* dialog;
        bool answered = false;
    } watch{&over, GTK_DIALOG(dialog)};
    const guint source = g_timeout_add(
        250,
        [](gpointer data) -> gboolean {
            auto* watching = static_cast<Watch*>(data);
            if (!(*watching->over)()) {
                return G_SOURCE_CONTINUE;
            }
            watching->answered = true;
            // Any response ends gtk_dialog_run, as if the user had closed the dialog.
            gtk_dialog_response(watching->dialog, GTK_RESPONSE_NONE);
            return G_SOURCE_REMOVE;
        },
        &watch);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    // When the timer fired it already removed its own source; only a still-pending timer is
    // removed here.
    if (!watch.answered) {
        g_source_remove(source);
    }
    gtk_widget_destroy(dialog);
    // Pending events are run so the dialog leaves the screen before returning.
    while (gtk_events_pending() != FALSE) {
        gtk_main_iteration();
    }
    return {};
}

// On success the caller owns the returned reference; an empty input or a decode failure gives an
// error text.
std::expected<GdkPixbuf*, std::string> load_window_icon(std::string_view png) {
    if (png.empty()) {
        return std::unexpected(std::string("the program holds no icon"));
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) {
        return std::unexpected(std::string("no PNG decoder is available"));
    }
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                 png.size(), &error) != FALSE;
    // The error pointer is passed to close only if write succeeded, since a failed write has
    // already set it.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    std::expected<GdkPixbuf*, std::string> result = std::unexpected(std::string("the icon did not decode"));
    if (written && closed) {
        if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader); image != nullptr) {
            // The loader owns its pixbuf; the extra reference keeps the image alive after the
            // loader is released.
            result = GDK_PIXBUF(g_object_ref(image));
        }
    } else if (error != nullptr) {
        result = std::unexpected(std::string(error->message));
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    g_object_unref(loader);
    return result;
}

// True at the first entry named renderD* that this process may read and write; a missing folder or
// an iteration error gives false. Example: /dev/dri holding only card0 gives false.
bool has_gpu_render_node(const std::filesystem::path& device_dir) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(device_dir, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Null when the shell is not a GTK shell or its window was destroyed.
GtkWindow* gtk_window_of(WindowShell& shell) {
    auto* gtk_shell = dynamic_cast<GtkWindowShell*>(&shell);
    return gtk_shell == nullptr ? nullptr : gtk_shell->window();
}

// done gets an empty string on success and an error text otherwise; without a view it is called at
// once, before returning.
void save_snapshot_png(WindowShell& shell, std::string path, std::function<void(std::string error)> done) {
    auto* gtk_shell = dynamic_cast<GtkWindowShell*>(&shell);
    if (gtk_shell == nullptr || gtk_shell->web_view() == nullptr) {
        done("the shell has no web view");
        return;
    }
    struct Pending {
        std::string path;
        std::function<void(std::string)> done;
    };
    auto* pending = new Pending{std::move(path), std::move(done)};
    webkit_web_view_get_snapshot(
        gtk_shell->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owning the pending data here frees it on every return path of the callback.
            std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface == nullptr) {
                std::string text = error != nullptr ? error->message : "no snapshot";
                if (error != nullptr) {
                    g_error_free(error);
                }
                owned->done(text);
                return;
            }
            const auto status = cairo_surface_write_to_png(surface, owned->path.c_str());
            cairo_surface_destroy(surface);
            // Success reports an empty string; any other cairo status reports its text.
            owned->done(status == CAIRO_STATUS_SUCCESS ? std::string() : cairo_status_to_string(status));
        },
        pending);
}

} // namespace vextral::desktop::platform
