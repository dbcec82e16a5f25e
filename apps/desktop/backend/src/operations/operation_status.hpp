#pragma once

#include "bridge/command_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json.hpp>

namespace vextral::desktop {

// Kind, state and stage travel as plain texts, compared byte for byte by the page; these are
// their only spellings.
namespace operation_kind {
inline constexpr std::string_view join = "join";
inline constexpr std::string_view verify = "verify";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view remove = "remove";
inline constexpr std::string_view repair = "repair";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view application_update = "applicationUpdate";
} // namespace operation_kind

namespace operation_state {
inline constexpr std::string_view running = "running";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view cancelled = "cancelled";
} // namespace operation_state

namespace operation_stage {
inline constexpr std::string_view checking = "checking";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view linking = "linking";
inline constexpr std::string_view launching = "launching";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view game_running = "gameRunning";
} // namespace operation_stage

struct OperationProgress {
    std::string workshop_id;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;

    bool operator==(const OperationProgress&) const = default;
};

// The published record of the current (or last) long operation.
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

    bool operator==(const OperationStatus&) const = default;
};

// null, or the status object with its members in record order.
void write_operation_status(core::JsonWriter& writer, const std::optional<OperationStatus>& status);
[[nodiscard]] std::string serialize_operation_status(const std::optional<OperationStatus>& status);

struct OperationFailure {
    std::string workshop_id;
    std::string message;
};

// The answer of the mod batch commands: which Workshop ids succeeded, which failed and why, and
// one summary sentence.
struct OperationOutcome {
    std::vector<std::string> done;
    std::vector<OperationFailure> failed;
    std::string message;
};

// {"done":[...],"failed":[{"workshopId","message"}...],"message"} in this order; consumes the record.
[[nodiscard]] std::string serialize_operation_outcome(OperationOutcome outcome);

} // namespace vextral::desktop
