#pragma once

#include "bridge/command_error.hpp"
#include "runtime/cancel_signal.hpp"
#include "runtime/watch.hpp"

#include <vextral/core/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop {

struct OperationProgress {
  std::string workshop_id;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// The published record of the current long operation.
struct OperationStatus {
  std::string operation_id;
  std::string kind;
  std::optional<std::string> server_id;
  std::vector<std::string> workshop_ids;
  std::string state;
  std::string stage;
  std::string message;
  bool cancellable = false;
  std::vector<OperationProgress> progress;
  std::optional<CommandError> error;
};

// null, or the status object with its members in record order.
void write_operation_status(core::JsonWriter& writer, const std::optional<OperationStatus>& status);
[[nodiscard]] std::string serialize_operation_status(const std::optional<OperationStatus>& status);

// The slot of the one long operation. Start-up creates it empty: no operation, id counter 0, a
// status channel holding none and a cancel flag that is not set. Only the sending sides live
// here; the forwarder and the operations subscribe to them.
class OperationRegistry {
public:
  OperationRegistry() = default;

  // A copy of the current status, taken under the registry's lock.
  [[nodiscard]] std::optional<OperationStatus> current() const;

  [[nodiscard]] WatchReceiver<std::optional<OperationStatus>> subscribe(asio::any_io_executor executor) const {
    return status_.subscribe(std::move(executor));
  }

private:
  mutable std::mutex mutex_;
  std::optional<OperationStatus> current_;
  std::uint64_t id_counter_ = 0;
  WatchSender<std::optional<OperationStatus>> status_{std::nullopt};
  CancelSignal cancel_;
};

}  // namespace vextral::desktop
