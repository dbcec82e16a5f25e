#pragma once

// The GTK side of WebDriver automation (see platform/automation.hpp). The shell calls these only
// when take_automation_request answered true, which only a test build does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vextral::desktop::platform {

// Before any view of `context` exists: lets a driver start an automation session on it.
void allow_automation(WebKitWebContext* context);

// Hands `view` (built with "is-controlled-by-automation") to the first session's request for a
// browsing context, and destroys `window` when the session closes the view, so ending the session
// ends the program.
void attach_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

} // namespace vextral::desktop::platform
