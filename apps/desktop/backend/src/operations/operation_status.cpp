/*
 * Turns operation records into JSON text for the page. write_operation_status streams a status, or
 * null, into the caller's writer, so it can sit inside a larger document.
 * serialize_operation_status and serialize_operation_outcome each fill a fresh writer and take its
 * text. Keys follow the order of the record's members, and each member's key is written even when
 * its value is empty or unset.
 */
#include "operations/operation_status.hpp"

#include <utility>

namespace vextral::desktop {

void write_operation_status(core::JsonWriter& writer, const std::optional<OperationStatus>& status) {
    if (!status) {
        writer.null();
        return;
    }
    writer.begin_object();
    writer.key("operationId");
    writer.string(status->operation_id);
    writer.key("kind");
    writer.string(status->kind);
    writer.key("serverId");
    if (status->server_id) {
        writer.string(*status->server_id);
    } else {
        writer.null();
    }
    writer.key("workshopIds");
    writer.begin_array();
    for (const auto& id : status->workshop_ids) {
        writer.string(id);
    }
    writer.end_array();
    writer.key("state");
    writer.string(status->state);
    writer.key("stage");
    writer.string(status->stage);
    writer.key("message");
    writer.string(status->message);
    writer.key("cancellable");
    writer.boolean(status->cancellable);
    writer.key("progress");
    // Each progress entry becomes its own object; an empty list still writes an empty array, so a
    // status with no downloads gives "progress":[].
    writer.begin_array();
    for (const auto& item : status->progress) {
        writer.begin_object();
        writer.key("workshopId");
        writer.string(item.workshop_id);
        writer.key("bytesDone");
        writer.number(item.bytes_done);
        writer.key("bytesTotal");
        writer.number(item.bytes_total);
        writer.end_object();
    }
    writer.end_array();
    writer.key("error");
    if (status->error) {
        // write_command_error writes the error object through the same writer, so it nests as the
        // value of "error".
        write_command_error(writer, *status->error);
    } else {
        writer.null();
    }
    writer.end_object();
}

std::string serialize_operation_status(const std::optional<OperationStatus>& status) {
    core::JsonWriter writer;
    write_operation_status(writer, status);
    return writer.take();
}

std::string serialize_operation_outcome(OperationOutcome outcome) {
    core::JsonWriter writer;
    writer.begin_object();
    writer.key("done");
    writer.begin_array();
    for (const auto& id : outcome.done) {
        writer.string(id);
    }
    writer.end_array();
    writer.key("failed");
    writer.begin_array();
    // A failure pairs a Workshop id with its own message, apart from the summary written after
    // both arrays.
    for (const auto& failure : outcome.failed) {
        writer.begin_object();
        writer.key("workshopId");
        writer.string(failure.workshop_id);
        writer.key("message");
        writer.string(failure.message);
        writer.end_object();
    }
    writer.end_array();
    writer.key("message");
    writer.string(outcome.message);
    writer.end_object();
    return writer.take();
}

} // namespace vextral::desktop
