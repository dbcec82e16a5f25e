#pragma once

#include "bridge/event_sink.hpp"

#include <optional>
#include <string_view>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

// The payload records of the events, each defined beside the part that sends it, with its JSON
// table there.
struct CommandError;
struct DeepLinkJoin;
struct DownloadProgress;
struct EndedSession;
struct ModsUpdated;
struct OperationStatus;
struct SnapshotStatus;
struct SnapshotUpdated;
struct UpdateStatus;

namespace events {

// The nine events the page listens to; payloads are one JSON value each.
inline constexpr std::string_view update_status = "update-status";
inline constexpr std::string_view operation_status = "operation-status";
inline constexpr std::string_view mods_updated = "mods-updated";
inline constexpr std::string_view download_progress = "download-progress";
inline constexpr std::string_view session_ended = "session-ended";
inline constexpr std::string_view snapshot_updated = "snapshot-updated";
inline constexpr std::string_view snapshot_status = "snapshot-status";
inline constexpr std::string_view deep_link_join = "deep-link-join";
inline constexpr std::string_view storage_error = "storage-error";

// The record each event carries: EventSender::emit<Event> takes only that type and writes it
// through its JSON table, so an event's name and its payload cannot drift apart.
template <const std::string_view& Event> struct PayloadOf;
template <> struct PayloadOf<update_status> { using type = UpdateStatus; };
// null while no operation ever ran.
template <> struct PayloadOf<operation_status> { using type = std::optional<OperationStatus>; };
template <> struct PayloadOf<mods_updated> { using type = ModsUpdated; };
template <> struct PayloadOf<download_progress> { using type = DownloadProgress; };
template <> struct PayloadOf<session_ended> { using type = EndedSession; };
template <> struct PayloadOf<snapshot_updated> { using type = SnapshotUpdated; };
template <> struct PayloadOf<snapshot_status> { using type = SnapshotStatus; };
template <> struct PayloadOf<deep_link_join> { using type = DeepLinkJoin; };
template <> struct PayloadOf<storage_error> { using type = CommandError; };

template <const std::string_view& Event> using Payload = typename PayloadOf<Event>::type;

} // namespace events

// The way out to the page for the parts that send events: typed, so a part is handed this and
// not the whole application. Callable from any thread; it lives as long as the sink it wraps.
class EventSender {
public:
    explicit EventSender(EventSink& sink) : sink_(&sink) {}

    // Writes the payload through the JSON table of the record the event carries.
    template <const std::string_view& Event> void emit(const events::Payload<Event>& payload) const {
        sink_->emit(Event, core::write_json(payload));
    }

private:
    EventSink* sink_;
};
} // namespace vextral::desktop
