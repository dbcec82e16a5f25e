#include "mods/helper_runner.hpp"

#include "base/app_state.hpp"
#include "bridge/events.hpp"
#include "platform/program_location.hpp"
#include "runtime/gcc_bug_109224.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <unordered_set>
#include <vector>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr auto as_values = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_buffer_bytes = 8192;

CommandError protocol_error(std::string_view message) {
    return command_error(helper_protocol_code, message);
}

CommandError timeout_error(std::string_view message) {
    return command_error(helper_timeout_code, message);
}

// Notes whether this run reached Steam, for the settings answer.
void note_helper_reach(RwLocked<HelperCheck>& helper_check, HelperCheck check) {
    *helper_check.write() = std::move(check);
}

std::unexpected<CommandError> failed_to_reach(RwLocked<HelperCheck>& helper_check, CommandError error) {
    note_helper_reach(helper_check, HelperCheck{HelperReach::failed, error.code, error.message});
    return std::unexpected(std::move(error));
}

using LineResult = std::expected<std::optional<std::string>, CommandError>;

// The child's output cut into lines; lives in read_helper_lines' frame.
class HelperStream {
public:
    explicit HelperStream(platform::ChildProcess& child) : child_(child), buffer_(read_buffer_bytes) {}

    // The next complete line, none at the end of output, or the reading error.
    Task<LineResult> next_line() {
        for (;;) {
            while (!pending_.empty()) {
                auto line = splitter_.feed(pending_);
                if (!line || *line) {
                    co_return line;
                }
            }
            if (ended_) {
                co_return splitter_.finish();
            }
            auto count = co_await child_.read_output(buffer_);
            if (!count) {
                co_return std::unexpected(protocol_error(count.error().message()));
            }
            if (*count == 0) {
                ended_ = true;
            } else {
                pending_ = std::string_view(buffer_.data(), *count);
            }
        }
    }

private:
    platform::ChildProcess& child_;
    std::vector<char> buffer_;
    std::string_view pending_;
    bool ended_ = false;
    HelperLineSplitter splitter_;
};

void send_progress(const EventSender& sender, const OperationGuard& guard, const ProgressLine& progress) {
    record_operation_progress(guard, progress.workshop_id, progress.bytes_done, progress.bytes_total);
    // Sent whether or not the registry still holds this operation; the page matches the id.
    sender.emit<events::download_progress>(DownloadProgress{progress.bytes_done, progress.bytes_total,
                                                            guard.operation_id(), progress.workshop_id});
}

// Every line from the first (already read) to the end of output, through the protocol checks.
Task<std::expected<void, CommandError>> read_line_phase(HelperStream& stream, HelperLineChecker& checker,
                                                        std::optional<std::string>& line,
                                                        const EventSender& sender,
                                                        const OperationGuard& guard) {
    while (line) {
        auto accepted = checker.accept(*line);
        if (!accepted) {
            co_return std::unexpected(std::move(accepted.error()));
        }
        if (*accepted) {
            send_progress(sender, guard, **accepted);
        }
        auto next = co_await stream.next_line();
        if (!next) {
            co_return std::unexpected(std::move(next.error()));
        }
        line = std::move(*next);
    }
    co_return checker.finish();
}

Task<std::expected<HelperOutput, CommandError>>
run_started_helper(RwLocked<HelperCheck>& helper_check, const EventSender& sender,
                   platform::ChildProcess& child, const HelperLimits& limits, bool download,
                   std::span<const std::uint64_t> ids, const OperationGuard& guard) {
    const auto deadline =
        std::chrono::steady_clock::now() + (download ? limits.download_run : limits.other_run);
    auto outcome =
        co_await (read_helper_lines(child, limits.startup, deadline, helper_check, sender, ids, guard) ||
                  wait_cancelled(guard));
    if (outcome.index() == 0) {
        auto& output = std::get<0>(outcome);
        if (output) {
            // The reading saw the exit; the child is reaped and only its handle remains.
            co_return std::move(*output);
        }
    }
    // An error or a cancel: the child may still be writing or silent. A failed kill (it has exited
    // meanwhile) and a failed wait change nothing for the caller.
    child.close_output();
    (void)child.kill();
    [[maybe_unused]] auto reaped = co_await child.wait();
    if (outcome.index() == 0) {
        co_return std::unexpected(std::move(std::get<0>(outcome).error()));
    }
    co_return std::unexpected(operation_cancelled_error());
}

} // namespace

std::vector<std::uint64_t> distinct_ids(std::span<const std::uint64_t> ids) {
    std::vector<std::uint64_t> distinct;
    distinct.reserve(ids.size());
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(ids.size());
    for (const auto id : ids) {
        if (seen.insert(id).second) {
            distinct.push_back(id);
        }
    }
    return distinct;
}

Task<std::expected<HelperOutput, CommandError>>
read_helper_lines(platform::ChildProcess& child, std::chrono::steady_clock::duration startup_limit,
                  std::chrono::steady_clock::time_point run_deadline, RwLocked<HelperCheck>& helper_check,
                  const EventSender& sender, std::span<const std::uint64_t> ids,
                  const OperationGuard& guard) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    HelperStream stream(child);

    // Start-up: one line under the start-up limit. It is checked below as the first line.
    timer.expires_after(startup_limit);
    auto first = co_await (stream.next_line() || timer.async_wait(as_values));
    if (first.index() == 1) {
        co_return failed_to_reach(helper_check, timeout_error("Steam helper did not start in time."));
    }
    auto& first_line = std::get<0>(first);
    if (!first_line) {
        co_return failed_to_reach(helper_check, std::move(first_line.error()));
    }
    if (!*first_line) {
        co_return failed_to_reach(helper_check, protocol_error(helper_exited_message));
    }

    HelperLineChecker checker(ids);
    std::optional<std::string> line = std::move(*first_line);
    timer.expires_at(run_deadline);
    auto lines =
        co_await (read_line_phase(stream, checker, line, sender, guard) || timer.async_wait(as_values));
    // The first line decided it: ready, or the error that kept the helper from Steam.
    const bool reached = checker.reached_steam();
    if (reached) {
        note_helper_reach(helper_check, HelperCheck{HelperReach::ready, {}, {}});
    }
    if (lines.index() == 1) {
        auto error = timeout_error("Steam helper exceeded its operation timeout.");
        if (!reached) {
            co_return failed_to_reach(helper_check, std::move(error));
        }
        co_return std::unexpected(std::move(error));
    }
    if (auto& read = std::get<0>(lines); !read) {
        if (!reached) {
            co_return failed_to_reach(helper_check, std::move(read.error()));
        }
        co_return std::unexpected(std::move(read.error()));
    }

    timer.expires_at(run_deadline);
    auto exit = co_await (child.wait() || timer.async_wait(as_values));
    if (exit.index() == 1) {
        co_return std::unexpected(timeout_error("Steam helper did not exit."));
    }
    const auto& status = std::get<0>(exit);
    if (!status) {
        co_return std::unexpected(protocol_error(status.error().message()));
    }
    HelperOutput output = checker.take_output();
    // Item errors explain a failing exit status; the caller decides what they mean.
    if (!status->success() && output.errors.empty()) {
        co_return std::unexpected(
            protocol_error(fmt::format("Steam helper failed ({})", platform::describe(*status))));
    }
    co_return output;
}

Task<std::expected<HelperOutput, CommandError>> run_helper(AppState& state, const EventSender& sender,
                                                           const Host& host, std::string command,
                                                           std::span<const std::uint64_t> ids,
                                                           const OperationGuard& guard) {
    if (auto live = check_cancelled(guard); !live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (auto closed = ensure_game_closed(host); !closed) {
        co_return std::unexpected(std::move(closed.error()));
    }
    const auto program = host.locate_helper();
    if (!program) {
        co_return failed_to_reach(
            state.helper_check,
            CommandError{"helper_missing", "Steam helper is missing. Reinstall Skelvane.", false});
    }
    // The helper loads Steam's library from its own folder and fails at its start without it: said
    // as that cause, the one the player can mend, instead of a loader's text after a start.
    const auto library = program->parent_path() / platform::steam_api_library_name();
    if (std::error_code error; !std::filesystem::is_regular_file(library, error)) {
        co_return failed_to_reach(
            state.helper_check,
            CommandError{
                std::string(helper_no_library_code),
                fmt::format("Steam's library is missing beside the Steam helper: {}", library.string()),
                false});
    }

    // A repeated id would be answered once and make the counts of states and errors disagree.
    const std::vector<std::uint64_t> requested = distinct_ids(ids);
    std::vector<std::string> arguments;
    arguments.reserve(requested.size() + 1);
    arguments.push_back(command);
    for (const auto id : requested) {
        arguments.push_back(std::to_string(id));
    }
    // The two sides of every race below are tasks of their own. On the runtime's worker pool they
    // could run on two threads at once, and the race's cancellation slots are not thread-safe, so
    // the whole run (child, reads, timers and the cancel wait) lives on one strand.
    const asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
    auto child = platform::start_child_process(strand, *program, arguments);
    if (!child) {
        co_return failed_to_reach(
            state.helper_check, command_error("helper_start", fmt::format("Could not start Steam helper: {}",
                                                                          child.error().message())));
    }
    co_return co_await asio::co_spawn(
        strand,
        run_started_helper(state.helper_check, sender, **child, host.helper_limits(),
                           command == helper_download_command, requested, guard),
        asio::use_awaitable);
}

} // namespace vextral::desktop
