// The shipped build: no automation, whatever the arguments say.
#include "platform/automation.hpp"
#include "platform/linux/web_automation.hpp"

namespace vextral::desktop::platform {

bool take_automation_request(std::vector<std::string>&) {
    return false;
}

void allow_automation(WebKitWebContext*) {}

void attach_automation(WebKitWebContext*, WebKitWebView*, GtkWindow*) {}

} // namespace vextral::desktop::platform
