#pragma once

#include <string>
#include <string_view>

namespace vextral::desktop {

// Where events for the page go: the window shell implements it by handing the event to every
// web view, the headless driver by writing a JSON line, tests by recording. `emit` may be called
// from any thread and must not block on the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is one complete JSON value.
    virtual void emit(std::string_view event_name, std::string payload_json) = 0;
};

} // namespace vextral::desktop
