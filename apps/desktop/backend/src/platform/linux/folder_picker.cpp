#include "platform/folder_picker.hpp"

#include "platform/linux/gtk_window_shell.hpp"
#include "shell/js_string.hpp"

#include <spdlog/spdlog.h>
#include <vextral/core/json.hpp>

namespace vextral::desktop::platform {
namespace {

constexpr std::string_view open_command = "plugin:dialog|open";

struct PendingChoice {
    CommandReply reply;
};

struct DialogHints {
    std::string title = "Select a folder";
    std::string default_path;
};

// The page's `title` and `defaultPath` are hints: a missing or non-text hint keeps the default,
// and unreadable arguments still open the dialog.
DialogHints read_hints(const std::string& args_json) {
    DialogHints hints;
    const auto args = core::parse_json_value(args_json);
    if (!args) {
        return hints;
    }
    if (const auto* title = args->find("title");
        title != nullptr && title->as_string() != nullptr && !title->as_string()->empty()) {
        hints.title = *title->as_string();
    }
    if (const auto* path = args->find("defaultPath"); path != nullptr && path->as_string() != nullptr) {
        hints.default_path = *path->as_string();
    }
    return hints;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (filename != nullptr) {
            pending->reply.resolve(js_string_literal(filename));
            g_free(filename);
        } else {
            pending->reply.resolve("null");
        }
    } else {
        pending->reply.resolve("null");
    }
    g_object_unref(dialog);
}

class FolderDialogPlugin final : public ShellPlugin {
public:
    [[nodiscard]] std::string_view name() const override { return "dialog"; }

    [[nodiscard]] std::expected<void, PlatformError> setup(WindowShell& shell) override {
        shell_ = &shell;
        return {};
    }

    // Always one folder, never files: the page's `directory` and `multiple` options are not read.
    bool invoke(std::string_view command, const std::string& args_json, CommandReply reply) override {
        if (command != open_command) {
            return false;
        }
        const auto hints = read_hints(args_json);
        GtkWindow* parent = shell_ == nullptr ? nullptr : gtk_window_of(*shell_);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            hints.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        if (!hints.default_path.empty()) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), hints.default_path.c_str());
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new PendingChoice{std::move(reply)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return true;
    }

private:
    WindowShell* shell_ = nullptr;
};

} // namespace

std::unique_ptr<ShellPlugin> make_folder_dialog_plugin() {
    return std::make_unique<FolderDialogPlugin>();
}

} // namespace vextral::desktop::platform
