// Test builds only (VEXTRAL_TEST_AUTOMATION): WebKitWebDriver starts the program with
// "--automation" and drives the program's own view.
#include "platform/automation.hpp"
#include "platform/linux/web_automation.hpp"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace vextral::desktop::platform {
namespace {

struct AutomationTarget {
    WebKitWebView* view = nullptr;
    bool handed_out = false;
};

// The program has one window: the first session gets it, any later request gets nothing, which
// the driver reports as a failed "new window".
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* target = static_cast<AutomationTarget*>(data);
    if (target->handed_out) {
        return nullptr;
    }
    target->handed_out = true;
    return target->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    spdlog::info("automation session started");
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

} // namespace

bool take_automation_request(std::vector<std::string>& args) {
    if (args.empty()) {
        return false;
    }
    const auto found = std::find(args.begin() + 1, args.end(), "--automation");
    if (found == args.end()) {
        return false;
    }
    args.erase(found);
    return true;
}

void allow_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
}

void attach_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
    // Lives as long as the context, which outlives every session on it.
    auto* target = new AutomationTarget{view};
    g_object_set_data_full(G_OBJECT(context), "vextral-automation-target", target,
                           [](gpointer data) { delete static_cast<AutomationTarget*>(data); });
    g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), target);
    g_signal_connect(view, "close", G_CALLBACK(&on_view_close), window);
}

} // namespace vextral::desktop::platform
