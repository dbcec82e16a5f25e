/*
 * Provides a shell plugin named "dialog" that answers the page's "plugin:dialog|open" command with
 * a native GTK folder chooser. invoke reads the title and starting folder hints from the JSON
 * arguments, shows a modal dialog over the shell's window and returns at once. The reply travels
 * on the heap to on_response, which resolves it with the chosen folder as a JavaScript string
 * literal, or with "null". The parent window comes from the shell given to setup, and without
 * setup the dialog has no parent.
 */
#include "platform/folder_picker.hpp"

#include "platform/linux/gtk_window_shell.hpp"
#include "shell/js_string.hpp"

#include <spdlog/spdlog.h>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop::platform {
namespace {

constexpr std::string_view open_command = "plugin:dialog|open";

// Boxes the reply so it can pass through the C signal callback as a gpointer. on_response takes
// ownership of it and frees it.
struct PendingChoice {
    CommandReply reply;
};

constexpr std::string_view default_title = "Select a folder";

struct DialogHints {
    std::string title{default_title};
    std::string default_path;
};

// A hint is taken only when it is a text; a value of any other kind keeps the default.
struct TextHintCodec {
    // One value is always read, whatever its kind, so a non-text hint is stepped over without
    // failing the record. Only the reader's own errors are passed on.
    [[nodiscard]] static core::JsonResult<void> read(core::JsonReader& reader, std::string& out) {
        auto value = reader.read_value();
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        if (const auto* text = value->as_string()) {
            out = *text;
        }
        return {};
    }
    static void write(core::JsonWriter& writer, const std::string& text) { writer.string(text); }
};

} // namespace
} // namespace vextral::desktop::platform

// Maps the JSON keys "title" and "defaultPath" onto DialogHints. Both keys are optional and both
// are read through TextHintCodec.
template <> struct vextral::core::JsonRecord<vextral::desktop::platform::DialogHints> {
    using T = vextral::desktop::platform::DialogHints;
    using Hint = vextral::desktop::platform::TextHintCodec;
    static constexpr std::string_view name = "DialogHints";
    static constexpr auto fields = std::make_tuple(json_optional<&T::title, Hint>("title"),
                                                   json_optional<&T::default_path, Hint>("defaultPath"));
};

namespace vextral::desktop::platform {
namespace {

// The page's `title` and `defaultPath` are hints: a missing, empty or non-text title and a missing
// or non-text path keep the defaults, and unreadable arguments still open the dialog.
DialogHints read_hints(const std::string& args_json) {
    // Arguments that cannot be read give the defaults: the default title and no starting folder.
    auto hints = core::read_json<DialogHints>(args_json);
    if (!hints) {
        return {};
    }
    if (hints->title.empty()) {
        hints->title = default_title;
    }
    return std::move(*hints);
}

// The unique_ptr frees the box on every path, and the reply is resolved once per response. A
// cancel or close gives "null", and so does an accepted choice with no local file name.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (filename != nullptr) {
            // gtk_file_chooser_get_filename returns a new string, freed with g_free once it has
            // been quoted for the page.
            pending->reply.resolve(js_string_literal(filename));
            g_free(filename);
        } else {
            pending->reply.resolve("null");
        }
    } else {
        pending->reply.resolve("null");
    }
    // Releases the dialog made in invoke, which is not used again after its response.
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
        // The shell pointer is null when setup has not run, and the dialog then opens without a
        // parent window.
        GtkWindow* parent = shell_ == nullptr ? nullptr : gtk_window_of(*shell_);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            hints.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        // An empty starting folder leaves GTK to pick where the chooser opens.
        if (!hints.default_path.empty()) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), hints.default_path.c_str());
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // The reply moves into a heap box that on_response owns from then on.
        g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new PendingChoice{std::move(reply)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        // true only means the command was taken. The chosen folder reaches the page later through
        // the reply.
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
