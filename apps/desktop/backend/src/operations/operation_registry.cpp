/*
 * Turns the registry's optional status into JSON text for the page and hands out copies of the
 * current status: serialize_operation_status fills a fresh writer through write_operation_status
 * and takes its text, while current() copies the record under the mutex that guards it.
 */
#include "operations/operation_registry.hpp"

namespace vextral::desktop {

void write_operation_status(core::JsonWriter& writer, const std::optional<OperationStatus>& status) {
  // An absent status is written as a bare null rather than an empty object, so a reader sees no
  // operation at all.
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
  // serverId and error are always written as keys, holding null when unset, so the object keeps
  // the same shape.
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

std::optional<OperationStatus> OperationRegistry::current() const {
  // The lock keeps the copy from mixing an old and a new status while another thread replaces the
  // record.
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace vextral::desktop
